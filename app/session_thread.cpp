// The session thread: the relay handshake, the approval, then the host's
// sharing stage or the viewer's receive loop, and always the teardown last.
#include "app/session_start.h"
#include "screen/sharing_stages.h"
#include "session/app_state.h"
#include "session/session.h"

static const char* RunHostSession() {
  int controlAllowed = 0;
  const char* reason = RunHostApproval(&controlAllowed);
  if (reason != nullptr) return reason;
  return RunHostSharingStage(controlAllowed);
}

static const char* RunViewerSession() {
  const char* reason = RunViewerApproval();
  if (reason != nullptr) return reason;
  return RunViewerReceiveStage();
}

DWORD WINAPI SessionThread(LPVOID) {
  const char* reason = RunRelayHandshake();
  if (reason == nullptr) reason = appState.role == RoleHost ? RunHostSession() : RunViewerSession();
  TearDownSession(reason);
  return 0;
}
