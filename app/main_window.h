// The main window's parts below its procedure: start-up, the message loop,
// session notifications and window shapes, buttons, clipboard and hot key.
#pragma once

#include "session/app_state.h"
#include "session/win32.h"

constexpr int CardClientWidth = 760;
constexpr int CardClientHeight = 476;
constexpr int BarWidth = 400;
constexpr int BarHeight = 54;
constexpr int EditTextLimit = 80;
constexpr int StopHotKeyId = 100;
constexpr int HitListSize = (int)(sizeof(AppState::buttons) / sizeof(HitButton));

// As created: a caption with close and minimise buttons, no sizing border.
constexpr DWORD MainWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// The card screens' style after a restore: the created style, visible.
constexpr DWORD CardWindowStyle = WS_VISIBLE | MainWindowStyle;
constexpr DWORD SharingBarStyle = WS_POPUP | WS_VISIBLE;
constexpr DWORD ViewerWindowStyle = WS_VISIBLE | WS_OVERLAPPEDWINDOW;

enum ButtonId {
  BtnCreateInvitation = 1,
  BtnConnect = 2,
  BtnCopyInvitation = 3,
  BtnCancel = 4,
  BtnViewOnly = 5,
  BtnAllowControl = 6,
};

// Start-up after Winsock: DPI awareness, the class, the fonts, the main window
// and its edit box, shown. 0 when the main window cannot be created.
int StartUserInterface(HINSTANCE instance);
void RegisterMainWindowClass(HINSTANCE instance);
void CreateFonts();
HWND CreateMainWindow(HINSTANCE instance);
void CreateEditBox(HINSTANCE instance);
// The invitation box's procedure: a paste keeps every line of the clipboard text.
LRESULT CALLBACK InvitationBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);

// One fetched message: Enter in the edit box starts a viewer session on Home
// and never reaches the box; everything else is translated and dispatched.
void HandleLoopMessage(const MSG* message);
void RunMessageLoop();

// The whole client area, erase flag 0.
void RequestRepaint();

// WM_APP_SESSION: the new screen (or SessionEnded) and its status sentence.
void HandleSessionNotification(int notification, const char* statusText);

// Window shapes for Sharing and Viewing, and the way back to the card window.
void SaveWindowShape();
void ShapeWindowAsSharingBar();
void ShapeWindowAsViewer();
void RestoreWindowShape();
// WM_SIZE, WM_MOVE: puts back the fixed shape of the card window and the sharing bar.
void KeepWindowShape(WPARAM sizeType);

// The six mouse messages: hover, then the click of a button, else viewer input.
LRESULT HandlePointerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Id of the first registered button containing the point, 0 for none.
int HitTestButtons(POINT point);
void ClickButton(int id);

// The invitation on the clipboard: the copy carries the exclusion format, and
// the wipe empties the clipboard only while it still holds that very copy.
void CopyInvitation();
void WipeInvitation();

// Ctrl+Alt+F12, registered to mainWindow while the host shares. 1 when registered.
int RegisterStopHotKey();
void UnregisterStopHotKey();
void HandleStopHotKey(WPARAM id);

// WM_CLOSE: destroys at once on Home, otherwise stops the session first.
void HandleCloseRequest();
