// Creating the window class, the main window and the invitation edit box.
#include "app/application.h"
#include "app/main_window.h"
#include "session/app_state.h"

void RegisterMainWindowClass(HINSTANCE instance) {
  WNDCLASSA windowClass = {};
  // No CS_DBLCLKS: viewer input relies on never seeing double-click messages.
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
  // No background brush: every paint covers the whole client area.
  windowClass.lpszClassName = "Lumavane";
  RegisterClassA(&windowClass);
}

HWND CreateMainWindow(HINSTANCE instance) {
  RECT outer = {0, 0, CardClientWidth, CardClientHeight};
  AdjustWindowRect(&outer, MainWindowStyle, FALSE);
  appState.mainWindow = CreateWindowExA(0, "Lumavane", "Lumavane", MainWindowStyle, CW_USEDEFAULT,
                                        CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top,
                                        nullptr, nullptr, instance, nullptr);
  return appState.mainWindow;
}

void CreateEditBox(HINSTANCE instance) {
  // Sits on the rounded backdrop that the home screen paints at (418, 241).
  appState.editWindow = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 430, 255, 260,
                                        24, appState.mainWindow, nullptr, instance, nullptr);
  if (appState.editWindow == nullptr) return;
  SendMessageA(appState.editWindow, WM_SETFONT, (WPARAM)appState.fonts[FontEdit], 1);
  SendMessageA(appState.editWindow, EM_LIMITTEXT, EditTextLimit, 0);
  SetWindowLongPtrA(appState.editWindow, GWLP_WNDPROC, (LONG_PTR)InvitationBoxProc);
}
