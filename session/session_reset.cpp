// The session reset: the session-scoped tail of appState is zeroed before every
// session, so nothing of a finished session (decision, queue, frame size, keys,
// counters) survives into the next.
#include "session/app_state.h"
#include "session/invitation_text.h"
#include "session/session.h"

#include <cstring>

void ResetSessionState(int role) {
  memset((unsigned char*)&appState + SessionTailOffset, 0, SessionTailSize);
  memcpy(appState.invitationKey, appState.invitationText, InvitationLength);
  appState.role = role;
  appState.channel.socket = INVALID_SOCKET;
}
