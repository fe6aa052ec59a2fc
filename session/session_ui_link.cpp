// The session thread's side of its link with the UI: the fields the UI steers,
// read under stateLock one at a time, and the notifications posted back.
#include "session/app_state.h"
#include "session/session.h"

int IsStopRequested() {
  AcquireSRWLockExclusive(&appState.stateLock);
  int stop = appState.stopRequested;
  ReleaseSRWLockExclusive(&appState.stateLock);
  return stop;
}

int ReadConsentDecision() {
  AcquireSRWLockExclusive(&appState.stateLock);
  int decision = appState.consentDecision;
  ReleaseSRWLockExclusive(&appState.stateLock);
  return decision;
}

void PublishChannelSocket(SOCKET socket) {
  AcquireSRWLockExclusive(&appState.stateLock);
  appState.channel.socket = socket;
  ReleaseSRWLockExclusive(&appState.stateLock);
}

void PostSessionState(int screenState, const char* sentence) {
  PostMessageA(appState.mainWindow, WM_APP_SESSION, (WPARAM)screenState, (LPARAM)sentence);
}
