// The session thread's second stage: nothing but the request and the grant
// crosses the channel until the host's user has chosen an access level.
#include "session/app_state.h"
#include "session/end_reasons.h"
#include "session/message_catalog.h"
#include "session/session.h"

constexpr int GrantWaitMilliseconds = 55000;
constexpr int ChannelMilliseconds = 10000;
constexpr int ConsentWaitPasses = 450;  // of 100 ms: 45 seconds
constexpr int ConsentWaitMilliseconds = 100;

const char* RunViewerApproval() {
  const unsigned char request[ConnectRequestLength] = {MsgConnectRequest};
  if (!SendSealed(request, sizeof(request))) return EndInvitationRefused;
  PostSessionState(AwaitingApproval, "Waiting for host approval");
  SetSocketTimeouts(appState.channel.socket, GrantWaitMilliseconds);
  // A refusal or a silent host shows as the connection closing or the time-out running out.
  uint32_t length = ReceiveSealed(&appState.channel, GrantReceiveLimit);
  int level = ReadAccessGrant(appState.channel.plainBuffer, length);
  if (level < 0) return EndInvitationRefused;
  // Written before Viewing is posted: that notification hands it to the UI.
  appState.controlGranted = level;
  SetSocketTimeouts(appState.channel.socket, ChannelMilliseconds);
  PostSessionState(Viewing, level == 1 ? "Remote control" : "View only");
  return nullptr;
}

// The viewer sends nothing while it waits for the grant, so any readiness of
// the socket means it left (or the connection failed).
static const char* AwaitConsentDecision(int* decision) {
  for (int pass = 0; pass < ConsentWaitPasses; pass++) {
    if (IsStopRequested()) return EndRequestExpired;
    *decision = ReadConsentDecision();
    if (*decision != ConsentUndecided) return nullptr;
    if (WaitSocket(appState.channel.socket, 0, ConsentWaitMilliseconds) != 0) return EndViewerDisconnected;
  }
  return EndRequestExpired;
}

const char* RunHostApproval(int* controlAllowed) {
  uint32_t length = ReceiveSealed(&appState.channel, RequestReceiveLimit);
  if (!IsConnectRequest(appState.channel.plainBuffer, length)) return EndInvitationRefused;
  PostSessionState(ConsentPrompt, "A viewer has your invitation");
  int decision = 0;
  const char* reason = AwaitConsentDecision(&decision);
  if (reason != nullptr) return reason;
  // A stop that came with or after the decision sends no grant.
  if (IsStopRequested()) return EndRequestExpired;
  unsigned char grant[AccessGrantLength];
  WriteAccessGrant(decision == ConsentAllowControl, grant);
  if (!SendSealed(grant, sizeof(grant))) return EndViewerDisconnected;
  PostSessionState(Sharing, grant[1] == 1 ? "Remote control active" : "Screen sharing active");
  *controlAllowed = grant[1];
  return nullptr;
}
