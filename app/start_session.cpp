// Starting a session on the UI thread: the invitation stands, the session part
// of appState is reset, the window shows Connecting and the session thread runs.
#include "app/session_start.h"
#include "session/app_state.h"
#include "session/session.h"

static void ShowConnecting() {
  SetWindowTextA(appState.editWindow, "");
  ShowWindow(appState.editWindow, SW_HIDE);
  appState.screenState = Connecting;
  appState.statusText = "Connecting to relay...";
  appState.buttonCount = 0;
  SetFocus(appState.mainWindow);
  InvalidateRect(appState.mainWindow, nullptr, FALSE);
}

static void LaunchSessionThread() {
  HANDLE thread = CreateThread(nullptr, 0, SessionThread, nullptr, 0, nullptr);
  if (thread != nullptr) {
    CloseHandle(thread);
    return;
  }
  SecureZeroMemory(appState.invitationKey, sizeof(appState.invitationKey));
  PostMessageA(appState.mainWindow, WM_APP_SESSION, SessionEnded, (LPARAM) "Could not start connection");
}

static void BeginSession(int role, char pasted[PastedTextSize]) {
  ResetSessionState(role);
  SecureZeroMemory(pasted, PastedTextSize);
  // From here on the viewer holds the invitation only in invitationKey.
  if (role == RoleViewer) SecureZeroMemory(appState.invitationText, sizeof(appState.invitationText));
  ShowConnecting();
  LaunchSessionThread();
}

void StartSession(int role) {
  char pasted[PastedTextSize] = {};
  int ready = role == RoleHost ? MintInvitation() : ParseInvitation(pasted);
  if (ready) BeginSession(role, pasted);
  // A refused paste is a secret too.
  SecureZeroMemory(pasted, sizeof(pasted));
}
