// The single exit of every session. The socket is closed and reset under
// stateLock, the lock RequestStop shuts it down under, so a stop never meets a
// closed handle; the stop flag is read after the close, so a stop that came
// first always reports "Session closed".
#include "session/app_state.h"
#include "session/end_reasons.h"
#include "session/session.h"

#include <cstdlib>

static void ReleaseChannel(SecureChannel* channel) {
  if (channel->plainBuffer != nullptr) SecureZeroMemory(channel->plainBuffer, MaxMessageLength);
  free(channel->plainBuffer);
  // Only headers, ciphertext and tags ever land here.
  free(channel->wireBuffer);
  SecureZeroMemory(channel, sizeof(*channel));
  channel->socket = INVALID_SOCKET;
}

void TearDownSession(const char* reason) {
  AcquireSRWLockExclusive(&appState.stateLock);
  if (appState.channel.socket != INVALID_SOCKET) closesocket(appState.channel.socket);
  int stopped = appState.stopRequested;
  ReleaseChannel(&appState.channel);
  SecureZeroMemory(appState.invitationKey, sizeof(appState.invitationKey));
  ReleaseSRWLockExclusive(&appState.stateLock);
  // The last act of the session thread: after it nothing of appState is touched.
  PostSessionState(SessionEnded, stopped ? EndSessionClosed : reason);
}
