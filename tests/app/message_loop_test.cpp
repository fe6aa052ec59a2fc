// Start-up and the message loop: the window and edit box as created, the
// exit codes of RunApplication, the Enter rule, and the home screen's buttons
// starting real sessions.
#include "app/application.h"
#include "app/main_window.h"
#include "app/palette.h"
#include "session/app_state.h"
#include "session/relay_endpoint.h"
#include "tests/app/window_harness.h"
#include "tests/support/window_screenshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const ValidInvitation = "k7qw-z3m9-xh2t-np5r-vc8y-dfgj-4l";

std::string EditText() {
  char text[128] = {};
  GetWindowTextA(appState.editWindow, text, sizeof(text));
  return text;
}

class WindowTest : public testing::Test {
 protected:
  void SetUp() override { OpenMainWindow(); }
  void TearDown() override { CloseMainWindow(); }
};

TEST_F(WindowTest, MainWindowOpensAtCardSizeWithFixedFrameTitleClassStylesAndDpiAwareness) {
  HWND window = appState.mainWindow;
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 760);
  EXPECT_EQ(client.bottom, 476);
  DWORD style = (DWORD)GetWindowLongPtrA(window, GWL_STYLE) & ~(DWORD)WS_CLIPSIBLINGS;
  EXPECT_EQ(style, 0x12CA0000u) << "caption, close and minimise buttons, no sizing border, visible";
  EXPECT_EQ(GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  char title[32] = {};
  GetWindowTextA(window, title, sizeof(title));
  EXPECT_STREQ(title, "Lumavane");

  EXPECT_EQ(GetClassLongPtrA(window, GCL_STYLE), (ULONG_PTR)(CS_HREDRAW | CS_VREDRAW)) << "no CS_DBLCLKS";
  EXPECT_EQ(GetClassLongPtrA(window, GCLP_HBRBACKGROUND), 0u);
  EXPECT_EQ((HCURSOR)GetClassLongPtrA(window, GCLP_HCURSOR), LoadCursorA(nullptr, (LPCSTR)IDC_ARROW));
  EXPECT_TRUE(IsProcessDPIAware());
}

TEST_F(WindowTest, EditBoxLiesOnItsBackdropWithItsFontAndLimit) {
  HWND edit = appState.editWindow;
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(GetParent(edit), appState.mainWindow);
  RECT box;
  GetWindowRect(edit, &box);
  MapWindowPoints(nullptr, appState.mainWindow, (POINT*)&box, 2);
  RECT expected = {430, 255, 690, 279};
  EXPECT_TRUE(EqualRect(&box, &expected));
  EXPECT_EQ((DWORD)GetWindowLongPtrA(edit, GWL_STYLE), 0x50000080u) << "single line, scrolls, no border";
  EXPECT_EQ((HFONT)SendMessageA(edit, WM_GETFONT, 0, 0), appState.fonts[FontEdit]);
  EXPECT_EQ(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0), 80);
}

TEST_F(WindowTest, TypingStopsAtEightyCharacters) {
  for (int i = 0; i < 90; i++) PostMessageA(appState.editWindow, WM_CHAR, 'a', 1);
  PumpMessages();
  EXPECT_EQ(EditText(), std::string(80, 'a'));
}

TEST_F(WindowTest, EditBoxShowsNavyTextOnTheCanvasColour) {
  HDC dc = CreateCompatibleDC(nullptr);
  LRESULT brush = SendMessageA(appState.mainWindow, WM_CTLCOLOREDIT, (WPARAM)dc, (LPARAM)appState.editWindow);
  EXPECT_EQ(brush, (LRESULT)GetStockObject(DC_BRUSH));
  EXPECT_EQ(GetBkColor(dc), ColorCanvas);
  EXPECT_EQ(GetTextColor(dc), ColorNavy);
  EXPECT_EQ(GetDCBrushColor(dc), ColorCanvas);
  DeleteDC(dc);

  SetWindowTextA(appState.editWindow, "WWWWWWWW");
  PumpMessages();
  Screenshot shot = CaptureClientArea(appState.mainWindow);
  SaveScreenshot(shot, "screen-Home-typed");
  EXPECT_EQ(PixelAt(shot, 685, 275), ColorCanvas);
  EXPECT_TRUE(RegionHolds(shot, RECT{430, 255, 520, 279}, ColorNavy, 24)) << "navy text in the box";
}

// Records whether the Enter key ever reached the edit box.
WNDPROC editProcedure = nullptr;
int enterReachedBox = 0;

LRESULT CALLBACK WatchEditBox(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN && wParam == VK_RETURN) enterReachedBox++;
  if (message == WM_CHAR && (wParam == '\r' || wParam == '\n')) enterReachedBox++;
  return CallWindowProcA(editProcedure, window, message, wParam, lParam);
}

void WatchEditBoxForEnter() {
  enterReachedBox = 0;
  editProcedure = (WNDPROC)SetWindowLongPtrA(appState.editWindow, GWLP_WNDPROC, (LONG_PTR)WatchEditBox);
}

// A held Enter: the first key-down, then two auto-repeats (previous-state bit set).
void PressAndHoldEnter() {
  PostMessageA(appState.editWindow, WM_KEYDOWN, VK_RETURN, 0x001C0001);
  PostMessageA(appState.editWindow, WM_KEYDOWN, VK_RETURN, 0x401C0001);
  PostMessageA(appState.editWindow, WM_KEYDOWN, VK_RETURN, 0x401C0001);
  PostMessageA(appState.editWindow, WM_KEYUP, VK_RETURN, (LPARAM)0xC01C0001);
  MSG message;
  while (PeekMessageA(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) HandleLoopMessage(&message);
}

TEST_F(WindowTest, OtherKeysReachTheEditBox) {
  WatchEditBoxForEnter();
  PostMessageA(appState.editWindow, WM_KEYDOWN, 'X', 0x002D0001);
  PumpMessages();
  EXPECT_EQ(EditText(), "x");
  EXPECT_EQ(enterReachedBox, 0);
}

// A relay that takes the connection and never answers, so the session stays
// in its first stage (and keeps its key) until the listener closes.
struct SilentRelay {
  SOCKET listener = INVALID_SOCKET;
  char port[8] = {};
};

void OpenSilentRelay(SilentRelay* relay) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  relay->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(relay->listener, (sockaddr*)&address, sizeof address), 0);
  ASSERT_EQ(listen(relay->listener, 4), 0);
  int size = sizeof address;
  ASSERT_EQ(getsockname(relay->listener, (sockaddr*)&address, &size), 0);
  snprintf(relay->port, sizeof relay->port, "%u", (unsigned)ntohs(address.sin_port));
  RelayPort = relay->port;
}

void CloseSilentRelay(SilentRelay* relay) {
  closesocket(relay->listener);
  RelayPort = "1";
  WSACleanup();
}

TEST_F(WindowTest, EnterWithAnInvitationStartsOneViewerSession) {
  SilentRelay relay;
  OpenSilentRelay(&relay);
  SetWindowTextA(appState.editWindow, ValidInvitation);
  WatchEditBoxForEnter();
  PressAndHoldEnter();
  EXPECT_EQ(appState.screenState, Connecting);
  EXPECT_STREQ(appState.statusText, "Connecting to relay...") << "the repeats started no second session";
  EXPECT_EQ(appState.role, 0);
  EXPECT_EQ(memcmp(appState.invitationKey, "K7QWZ3M9XH2TNP5RVC8YDFGJ4L", 26), 0);
  EXPECT_EQ(EditText(), "");
  EXPECT_FALSE(IsWindowVisible(appState.editWindow));
  EXPECT_EQ(enterReachedBox, 0);
  // Closing the listener resets the waiting connection and ends the session.
  CloseSilentRelay(&relay);
  ASSERT_TRUE(PumpUntil([] { return appState.screenState == Home; }, 60000));
  EXPECT_TRUE(IsWindowVisible(appState.editWindow));
  EXPECT_EQ(enterReachedBox, 0);
}

struct RefusedEnterCase {
  const char* name;
  const char* text;
};

TEST_F(WindowTest, EnterWithABadInvitationOnlyReports) {
  const RefusedEnterCase cases[] = {{"empty box", ""},
                                    {"too short", "K7QWZ3M9XH2TNP5RVC8YDFGJ4"},
                                    {"look-alike", "K7QWZ3M9XH2TNP5RVC8YDFGJ4O"}};
  for (const RefusedEnterCase& c : cases) {
    SCOPED_TRACE(c.name);
    appState.statusText = "Ready to connect";
    SetWindowTextA(appState.editWindow, c.text);
    WatchEditBoxForEnter();
    PressAndHoldEnter();
    EXPECT_EQ(appState.screenState, Home);
    EXPECT_STREQ(appState.statusText, "Enter a valid 26-character invitation");
    EXPECT_EQ(EditText(), c.text);
    EXPECT_TRUE(IsWindowVisible(appState.editWindow));
    EXPECT_EQ(enterReachedBox, 0);
    SetWindowLongPtrA(appState.editWindow, GWLP_WNDPROC, (LONG_PTR)editProcedure);
  }
}

TEST_F(WindowTest, EnterOutsideHomeIsDropped) {
  WalkTo(InvitationShown);
  SetWindowTextA(appState.editWindow, ValidInvitation);
  WatchEditBoxForEnter();
  PressAndHoldEnter();
  EXPECT_EQ(appState.screenState, InvitationShown);
  EXPECT_STREQ(appState.statusText, "Invitation ready for 3 minutes");
  EXPECT_EQ(EditText(), ValidInvitation);
  EXPECT_EQ(enterReachedBox, 0);
}

TEST_F(WindowTest, CreateInvitationStartsAHostSessionAndItsEndWipesTheCode) {
  POINT create = ButtonCentre(BtnCreateInvitation);
  ClickAt(create.x, create.y);
  EXPECT_EQ(appState.screenState, Connecting);
  EXPECT_EQ(appState.role, 1);
  EXPECT_EQ(strlen(appState.invitationText), 26u);
  EXPECT_EQ(strspn(appState.invitationText, "23456789ABCDEFGHJKLMNPQRSTUVWXYZ"), 26u);
  EXPECT_FALSE(IsWindowVisible(appState.editWindow));
  ASSERT_TRUE(PumpUntil([] { return appState.screenState == Home; }, 60000));
  EXPECT_EQ(appState.invitationText[0], 0);
  EXPECT_TRUE(IsWindowVisible(appState.editWindow));
}

TEST_F(WindowTest, ConnectWithAnEmptyBoxStaysHome) {
  POINT connect = ButtonCentre(BtnConnect);
  ClickAt(connect.x, connect.y);
  PumpMessages();
  EXPECT_EQ(appState.screenState, Home);
  EXPECT_STREQ(appState.statusText, "Enter a valid 26-character invitation");
  EXPECT_TRUE(IsWindowVisible(appState.editWindow));
  ASSERT_EQ(appState.buttonCount, 2) << "still the home screen's buttons";
}

DWORD WINAPI RunApplicationThread(LPVOID) {
  return (DWORD)RunApplication(GetModuleHandleA(nullptr), nullptr, nullptr, 0);
}

TEST(RunApplication, ReturnsZeroAfterTheWindowClosesOnHome) {
  ResetAppState();
  HANDLE thread = CreateThread(nullptr, 0, RunApplicationThread, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ULONGLONG start = GetTickCount64();
  while (appState.mainWindow == nullptr || !IsWindowVisible(appState.mainWindow)) {
    ASSERT_LT(GetTickCount64() - start, 30000u) << "the window never appeared";
    Sleep(20);
  }
  PostMessageA(appState.mainWindow, WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(IsWindow(appState.mainWindow));
}

LRESULT CALLBACK RefuseCreation(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) return FALSE;
  return DefWindowProcA(window, message, wParam, lParam);
}

// A class of the same name already registered with a procedure that refuses creation.
TEST(RunApplication, ReturnsTwoWhenTheMainWindowCannotBeCreated) {
  ResetAppState();
  HINSTANCE instance = GetModuleHandleA(nullptr);
  UnregisterClassA("Lumavane", instance);
  WNDCLASSA refusing = {};
  refusing.lpfnWndProc = RefuseCreation;
  refusing.hInstance = instance;
  refusing.lpszClassName = "Lumavane";
  ASSERT_NE(RegisterClassA(&refusing), 0);
  EXPECT_EQ(RunApplication(instance, nullptr, nullptr, 0), 2);
  EXPECT_EQ(appState.mainWindow, nullptr);
  UnregisterClassA("Lumavane", instance);
}

}  // namespace
