// Program start-up and the message loop with its one special rule: Enter in
// the invitation box connects instead of reaching the box.
#include "app/application.h"
#include "app/main_window.h"
#include "app/session_start.h"
#include "session/app_state.h"
#include "session/session.h"

void HandleLoopMessage(const MSG* message) {
  int enterInEditBox = message->message == WM_KEYDOWN && message->wParam == VK_RETURN &&
                       appState.editWindow != nullptr && message->hwnd == appState.editWindow;
  if (enterInEditBox) {
    // Auto-repeated key-downs find the screen no longer on Home and are dropped.
    if (appState.screenState == Home) StartSession(RoleViewer);
    return;
  }
  TranslateMessage(message);
  DispatchMessageA(message);
}

void RunMessageLoop() {
  MSG message;
  for (;;) {
    BOOL fetched = GetMessageA(&message, nullptr, 0, 0);
    if (fetched == 0 || fetched == -1) return;
    HandleLoopMessage(&message);
  }
}

int StartUserInterface(HINSTANCE instance) {
  SetProcessDPIAware();
  RegisterMainWindowClass(instance);
  CreateFonts();
  if (CreateMainWindow(instance) == nullptr) return 0;
  CreateEditBox(instance);
  ShowWindow(appState.mainWindow, SW_SHOW);
  return 1;
}

int RunApplication(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  WSADATA winsock;
  if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 1;
  if (!StartUserInterface(instance)) return 2;
  RunMessageLoop();
  WSACleanup();
  return 0;
}
