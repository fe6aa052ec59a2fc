// The process's state record and the one way to stop a session from outside it.
#include "app/app_state.h"

// Zero-filled apart from the first screen and its status sentence.
AppState appState;

void RequestStop() {
  AcquireSRWLockExclusive(&appState.stateLock);
  SOCKET s = appState.channel.socket;
  appState.stopRequested = 1;
  if (s != INVALID_SOCKET) shutdown(s, SD_BOTH);
  ReleaseSRWLockExclusive(&appState.stateLock);
}
