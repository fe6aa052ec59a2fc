// The three window shapes: the card window, the host's slim topmost bar and
// the viewer's maximised window, and the saved rectangle that leads back.
#include "app/app_state.h"
#include "app/main_window.h"

void SaveWindowShape() {
  // Taken after a restore, so a minimised or maximised window is saved in its normal placement.
  ShowWindow(appState.mainWindow, SW_RESTORE);
  GetWindowRect(appState.mainWindow, &appState.savedWindowRect);
  appState.windowRestyled = 1;
}

void ShapeWindowAsSharingBar() {
  int x = (GetSystemMetrics(SM_CXSCREEN) - BarWidth) / 2;
  SetWindowLongPtrA(appState.mainWindow, GWL_STYLE, (LONG_PTR)SharingBarStyle);
  SetWindowPos(appState.mainWindow, HWND_TOPMOST, x, 0, BarWidth, BarHeight, SWP_FRAMECHANGED);
}

void ShapeWindowAsViewer() {
  // Input capture waits for the first picture drawn in this window.
  SetRectEmpty(&appState.imageRect);
  SetWindowLongPtrA(appState.mainWindow, GWL_STYLE, (LONG_PTR)ViewerWindowStyle);
  ShowWindow(appState.mainWindow, SW_SHOWMAXIMIZED);
}

void RestoreWindowShape() {
  const RECT& saved = appState.savedWindowRect;
  ShowWindow(appState.mainWindow, SW_RESTORE);
  SetWindowLongPtrA(appState.mainWindow, GWL_STYLE, (LONG_PTR)CardWindowStyle);
  SetWindowPos(appState.mainWindow, HWND_NOTOPMOST, saved.left, saved.top, saved.right - saved.left,
               saved.bottom - saved.top, SWP_FRAMECHANGED);
}
