// The invitation on the UI thread: minted from the system's random generator on
// the host, read from the edit box on the viewer. A refusal only changes the status.
#include "session/app_state.h"
#include "session/invitation_text.h"
#include "session/session.h"

#include <cstring>

static void ShowHomeStatus(const char* sentence) {
  appState.statusText = sentence;
  InvalidateRect(appState.mainWindow, nullptr, FALSE);
}

int MintInvitation() {
  unsigned char random[InvitationLength];
  int ok = BCryptGenRandom(nullptr, random, sizeof(random), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
  if (ok) MapInvitationSymbols(random, appState.invitationText);
  SecureZeroMemory(random, sizeof(random));
  if (!ok) ShowHomeStatus("Random generator unavailable");
  return ok;
}

int ParseInvitation(char text[PastedTextSize]) {
  text[0] = 0;
  GetWindowTextA(appState.editWindow, text, PastedTextSize);
  text[PastedTextSize - 1] = 0;
  // Read into a scratch copy so that a refused text leaves no symbols behind.
  char parsed[InvitationLength + 1];
  int ok = ParseInvitationText(text, parsed);
  if (ok) memcpy(appState.invitationText, parsed, sizeof(parsed));
  if (text[0] == 0) appState.invitationText[0] = 0;
  SecureZeroMemory(parsed, sizeof(parsed));
  if (!ok) ShowHomeStatus("Enter a valid 26-character invitation");
  return ok;
}
