// The test harness around the real main window.
#include "tests/app/window_harness.h"

#include "app/application.h"
#include "tests/support/unix_command_from_wine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

static bool quitSeen = false;

void ResetAppState() {
  HFONT fonts[5];
  memcpy(fonts, appState.fonts, sizeof(fonts));
  memset((void*)&appState, 0, sizeof(appState));
  appState.screenState = Home;
  appState.statusText = "Ready to connect";
  // Fonts live for the process; a second window in the same process reuses them.
  memcpy(appState.fonts, fonts, sizeof(fonts));
  appState.channel.socket = INVALID_SOCKET;
}

void OpenMainWindow() {
  ResetAppState();
  quitSeen = false;
  // The pointer waits in the screen's bottom left corner, away from every button.
  SetCursorPos(5, GetSystemMetrics(SM_CYSCREEN) - 5);
  ASSERT_EQ(StartUserInterface(GetModuleHandleA(nullptr)), 1);
  ASSERT_TRUE(PumpUntil([] { return IsWindowVisible(appState.mainWindow) != 0; }));
  PumpFor(100);
}

void CloseMainWindow() {
  if (appState.mainWindow != nullptr && IsWindow(appState.mainWindow)) DestroyWindow(appState.mainWindow);
  PumpMessages();
  appState.mainWindow = nullptr;
  appState.editWindow = nullptr;
}

static bool TakeMessage(MSG* message) {
  if (!PeekMessageA(message, nullptr, 0, 0, PM_REMOVE)) return false;
  if (message->message == WM_QUIT) {
    quitSeen = true;
    return true;
  }
  HandleLoopMessage(message);
  return true;
}

void PumpMessages() {
  MSG message;
  while (TakeMessage(&message)) {
  }
}

void PumpPostedMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE) && message.message != WM_PAINT)
    TakeMessage(&message);
}

bool PumpUntil(const std::function<bool()>& condition, int timeoutMilliseconds) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    PumpMessages();
    if (condition()) return true;
    if (GetTickCount64() - start > (ULONGLONG)timeoutMilliseconds) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

void PumpFor(int milliseconds) {
  PumpUntil([] { return false; }, milliseconds);
}

bool QuitSeen() { return quitSeen; }

bool WaitForWindowManager(const char* property, const char* text) {
  // Wine names the X window of every top-level window in this property.
  unsigned long long xWindow =
      (unsigned long long)(ULONG_PTR)GetPropA(appState.mainWindow, "__wine_x11_whole_window");
  std::string command = "xprop -id " + std::to_string(xWindow) + " " + property;
  return PumpUntil([&] {
    std::string output;
    return RunUnixCommand(command, &output) == 0 && output.find(text) != std::string::npos;
  });
}

void EnterConnecting(int role, const char* invitation) {
  memset((unsigned char*)&appState + SessionTailOffset, 0, SessionTailSize);
  appState.role = role;
  appState.channel.socket = INVALID_SOCKET;
  if (role == 1) memcpy(appState.invitationText, invitation, 27);
  ShowWindow(appState.editWindow, SW_HIDE);
  appState.screenState = Connecting;
  appState.statusText = "Connecting to relay...";
  appState.buttonCount = 0;
  RequestRepaint();
  PumpMessages();
}

void Notify(int notification, const char* statusText) {
  PostMessageA(appState.mainWindow, WM_APP_SESSION, (WPARAM)notification, (LPARAM)statusText);
  PumpMessages();
}

void WalkTo(int state) {
  if (state == Home) return;
  int host = state == InvitationShown || state == ConsentPrompt || state == Sharing;
  EnterConnecting(host ? 1 : 0);
  if (state == Connecting) return;
  if (host) {
    Notify(InvitationShown, "Invitation ready for 3 minutes");
    if (state == InvitationShown) return;
    Notify(ConsentPrompt, "A viewer has your invitation");
    if (state == ConsentPrompt) return;
    Notify(Sharing, "Screen sharing active");
    PumpFor(300);
    return;
  }
  Notify(AwaitingApproval, "Waiting for host approval");
  if (state == AwaitingApproval) return;
  Notify(Viewing, "View only");
  WaitForWindowManager("_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT");
  PumpFor(100);
}

void PostMouse(UINT message, int x, int y) {
  WPARAM keys = message == WM_LBUTTONDOWN ? MK_LBUTTON : 0;
  PostMessageA(appState.mainWindow, message, keys, MAKELPARAM(x, y));
}

void ClickAt(int x, int y) {
  PostMouse(WM_MOUSEMOVE, x, y);
  PostMouse(WM_LBUTTONDOWN, x, y);
  PostMouse(WM_LBUTTONUP, x, y);
  PumpPostedMessages();
}

POINT ButtonCentre(int id) {
  for (int i = 0; i < appState.buttonCount; i++) {
    const RECT& r = appState.buttons[i].rect;
    if (appState.buttons[i].id == id) return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  ADD_FAILURE() << "button " << id << " is not on the screen";
  return POINT{-1, -1};
}
