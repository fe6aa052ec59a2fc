// The session probes' common set-up.
#include "tests/support/probe_setup.h"

#include "session/app_state.h"
#include "session/session.h"
#include "tests/support/message_window.h"

#include <cstdio>

// Creates the windows and gets the invitation ready; the windows must come first, because the
// viewer's path puts its code into the edit box kept in appState.
int CreateProbeWindows() {
  appState.mainWindow = CreateMessageWindow();
  if (appState.mainWindow == nullptr) return 0;
  appState.editWindow =
      CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 0, 260, 24, appState.mainWindow, nullptr, nullptr, nullptr);
  return appState.editWindow != nullptr;
}

int PrepareInvitation(int role, const char* code) {
  if (role == RoleHost) {
    if (!MintInvitation()) return 0;
    printf("invitation %s\n", appState.invitationText);
    fflush(stdout);
    return 1;
  }
  SetWindowTextA(appState.editWindow, code);
  char pasted[PastedTextSize];
  int ok = ParseInvitation(pasted);
  // Wiped whether or not parsing succeeded; SecureZeroMemory is not optimised away as a plain
  // memset could be.
  SecureZeroMemory(pasted, sizeof(pasted));
  return ok;
}
