// The single exit of every session.
#include "app/app_state.h"
#include "session/session.h"

void TearDownSession(const char* reason) {
  PostMessageA(appState.mainWindow, WM_APP_SESSION, SessionEnded, (LPARAM)reason);
}
