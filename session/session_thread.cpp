// The session thread: every stage of one session, in order, then the teardown.
#include "app/app_state.h"
#include "session/session.h"

DWORD WINAPI SessionThread(LPVOID) {
  TearDownSession("Session closed");
  return 0;
}
