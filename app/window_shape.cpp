// The three window shapes: the card window, the host's slim topmost bar and
// the viewer's maximised window, and the saved rectangle that leads back.
#include "app/main_window.h"
#include "session/app_state.h"

// When the card window was last given back its saved rectangle (see KeepCardWindow).
constexpr ULONGLONG LateUnmaximiseMilliseconds = 3000;
static ULONGLONG restoredAt;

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
  restoredAt = GetTickCount64();
}

static void KeepSharingBar(const RECT& now) {
  RECT bar;
  int x = (GetSystemMetrics(SM_CXSCREEN) - BarWidth) / 2;
  SetRect(&bar, x, 0, x + BarWidth, BarHeight);
  if (!EqualRect(&now, &bar))
    SetWindowPos(appState.mainWindow, HWND_TOPMOST, x, 0, BarWidth, BarHeight, SWP_NOACTIVATE);
}

// The window manager's late unmaximise also moves the window, to where it last
// placed the maximised one, and may leave the size alone. For a short while
// after a session's shape was undone, the card window goes back to the saved
// rectangle; afterwards a move is the user's.
static void KeepCardWindow(const RECT& now) {
  RECT card = {0, 0, CardClientWidth, CardClientHeight};
  AdjustWindowRect(&card, MainWindowStyle, FALSE);
  int width = card.right - card.left, height = card.bottom - card.top;
  const RECT& saved = appState.savedWindowRect;
  int justRestored = restoredAt != 0 && GetTickCount64() - restoredAt < LateUnmaximiseMilliseconds;
  if (justRestored && !IsRectEmpty(&saved)) {
    if (now.left != saved.left || now.top != saved.top || now.right - now.left != width ||
        now.bottom - now.top != height)
      SetWindowPos(appState.mainWindow, nullptr, saved.left, saved.top, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  if (now.right - now.left != width || now.bottom - now.top != height)
    SetWindowPos(appState.mainWindow, nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A window manager may carry out an earlier request after a later one: under
// Wine, openbox answers the viewer's unmaximise with the maximised size once
// the card window is back. The card window and the sharing bar have fixed
// shapes, so a size that differs is put back; the viewer's window is the
// user's to size, and a shape being saved or restored is left alone.
void KeepWindowShape(WPARAM sizeType) {
  if (sizeType != SIZE_RESTORED) return;
  RECT now;
  GetWindowRect(appState.mainWindow, &now);
  int state = appState.screenState;
  if (state == Sharing && appState.windowRestyled) {
    KeepSharingBar(now);
    return;
  }
  if (state != Sharing && state != Viewing && !appState.windowRestyled) KeepCardWindow(now);
}
