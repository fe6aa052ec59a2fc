// The process's state record and the one way to stop a session from outside it.
#include "session/app_state.h"

// Zero-filled apart from the first screen and its status sentence.
AppState appState;

void RequestStop() {
  AcquireSRWLockExclusive(&appState.stateLock);
  SOCKET s = appState.channel.socket;
  appState.stopRequested = 1;
  // Also ends a recv or send the session thread is blocked in on it.
  if (s != INVALID_SOCKET) ShutDownSharedSocket(s);
  if (appState.inputEvent != nullptr) SetEvent(appState.inputEvent);
  ReleaseSRWLockExclusive(&appState.stateLock);
}
