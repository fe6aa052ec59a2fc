// The process's state record and the one way to stop a session from outside it.
#include "app/app_state.h"

// Zero-filled apart from the first screen and its status sentence.
AppState appState;

void RequestStop() {
  AcquireSRWLockExclusive(&appState.stateLock);
  SOCKET s = appState.channel.socket;
  appState.stopRequested = 1;
  if (s != INVALID_SOCKET) {
    shutdown(s, SD_BOTH);
    // A recv or send already blocked in another thread is not always woken by
    // the shutdown (Wine lets it run to its time-out); cancelling the socket's
    // pending I/O ends it at once on every platform.
    CancelIoEx((HANDLE)s, NULL);
  }
  ReleaseSRWLockExclusive(&appState.stateLock);
}
