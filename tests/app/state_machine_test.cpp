// The screen state machine driven by posted WM_APP_SESSION messages: every
// transition with its window shape, the hit list emptied by notifications,
// the consent and stop buttons, and closing the window.
#include "app/main_window.h"
#include "session/app_state.h"
#include "tests/app/window_harness.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

enum Shape { CardWindow, SharingBar, ViewerWindow };

DWORD StyleOf(HWND window) { return (DWORD)GetWindowLongPtrA(window, GWL_STYLE) & ~(DWORD)WS_CLIPSIBLINGS; }
bool IsTopmost(HWND window) { return (GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

struct ShapeFacts {
  DWORD style;
  RECT client, outer;
  bool topmost, zoomed;
};

ShapeFacts ReadShape() {
  ShapeFacts facts = {};
  HWND window = appState.mainWindow;
  facts.style = StyleOf(window);
  GetClientRect(window, &facts.client);
  GetWindowRect(window, &facts.outer);
  facts.topmost = IsTopmost(window);
  facts.zoomed = IsZoomed(window) != 0;
  return facts;
}

bool HasShape(const ShapeFacts& f, Shape shape) {
  int barX = (GetSystemMetrics(SM_CXSCREEN) - BarWidth) / 2;
  switch (shape) {
    case CardWindow:
      return f.style == CardWindowStyle && f.client.right == CardClientWidth &&
             f.client.bottom == CardClientHeight && !f.topmost;
    case SharingBar:
      return f.style == SharingBarStyle && f.outer.left == barX && f.outer.top == 0 &&
             f.outer.right - f.outer.left == BarWidth && f.outer.bottom - f.outer.top == BarHeight &&
             f.topmost;
    case ViewerWindow:
      return (f.style & ViewerWindowStyle) == ViewerWindowStyle && f.zoomed && !f.topmost;
  }
  return false;
}

// The window manager answers in its own time, through X events that may pass
// through a transient shape: waits for the shape, then reports what is there.
void ExpectShape(Shape shape) {
  PumpUntil([&] { return HasShape(ReadShape(), shape); }, 5000);
  ShapeFacts f = ReadShape();
  EXPECT_TRUE(HasShape(f, shape)) << "shape " << shape << ": style 0x" << std::hex << f.style << std::dec
                                  << ", window (" << f.outer.left << ", " << f.outer.top << ", "
                                  << f.outer.right << ", " << f.outer.bottom << "), client " << f.client.right
                                  << " x " << f.client.bottom << (f.topmost ? ", topmost" : "")
                                  << (f.zoomed ? ", maximised" : "");
}

std::string RectText(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

// The window manager may answer a move a little later; waits for the rectangle and returns the last one seen.
RECT WaitForWindowAt(const RECT& expected) {
  RECT now = {};
  PumpUntil(
      [&] {
        GetWindowRect(appState.mainWindow, &now);
        return EqualRect(&now, &expected) != 0;
      },
      5000);
  return now;
}

class SessionWindowTest : public testing::Test {
 protected:
  void SetUp() override { OpenMainWindow(); }
  void TearDown() override { CloseMainWindow(); }
};

struct TransitionCase {
  const char* name;
  int from;
  int consentDecision;
  int notification;
  const char* posted;
  int to;
  Shape shape;
  const char* shown;
};

const TransitionCase transitionCases[] = {
    {"HostRoomHeld", Connecting, 0, InvitationShown, "Invitation ready for 3 minutes", InvitationShown,
     CardWindow, "Invitation ready for 3 minutes"},
    {"ViewerRequestSent", Connecting, 0, AwaitingApproval, "Waiting for host approval", AwaitingApproval,
     CardWindow, "Waiting for host approval"},
    {"ViewerArrived", InvitationShown, 0, ConsentPrompt, "A viewer has your invitation", ConsentPrompt,
     CardWindow, "A viewer has your invitation"},
    {"ViewOnlyGranted", ConsentPrompt, 1, Sharing, "Screen sharing active", Sharing, SharingBar,
     "Sharing  /  Ctrl+Alt+F12"},
    {"ControlGranted", ConsentPrompt, 2, Sharing, "Remote control active", Sharing, SharingBar,
     "Control  /  Ctrl+Alt+F12"},
    {"ViewerViewOnly", AwaitingApproval, 0, Viewing, "View only", Viewing, ViewerWindow, "View only"},
    {"ViewerControl", AwaitingApproval, 0, Viewing, "Remote control", Viewing, ViewerWindow,
     "Remote control"},
    {"EndedWhileConnecting", Connecting, 0, SessionEnded, "Relay unreachable", Home, CardWindow,
     "Relay unreachable"},
    {"EndedWithInvitationShown", InvitationShown, 0, SessionEnded, "Invitation expired", Home, CardWindow,
     "Invitation expired"},
    {"EndedAwaitingApproval", AwaitingApproval, 0, SessionEnded, "Declined", Home, CardWindow, "Declined"},
    {"EndedAtConsentPrompt", ConsentPrompt, 0, SessionEnded, "Session closed", Home, CardWindow,
     "Session closed"},
    {"EndedWhileSharing", Sharing, 1, SessionEnded, "Session closed", Home, CardWindow, "Session closed"},
    {"EndedWhileViewing", Viewing, 0, SessionEnded, "Connection lost", Home, CardWindow, "Connection lost"},
};

class TransitionTest : public testing::TestWithParam<TransitionCase> {
 protected:
  void SetUp() override { OpenMainWindow(); }
  void TearDown() override { CloseMainWindow(); }
};

TEST_P(TransitionTest, ChangesScreenStatusAndWindowShape) {
  const TransitionCase& c = GetParam();
  RECT cardRect;
  GetWindowRect(appState.mainWindow, &cardRect);
  WalkTo(c.from);
  appState.consentDecision = c.consentDecision;
  appState.frameBuffer[0] = 0x1234;
  appState.frameBuffer[MaxFrameWidth * MaxFrameHeight - 1] = 0x4321;
  // Handled here and now: nothing else, no paint and no window manager's answer, comes in between.
  SendMessageA(appState.mainWindow, WM_APP_SESSION, (WPARAM)c.notification, (LPARAM)c.posted);
  EXPECT_EQ(appState.screenState, c.to) << "never SessionEnded itself";
  EXPECT_STREQ(appState.statusText, c.shown);
  EXPECT_EQ(appState.buttonCount, 0) << "the hit list is emptied until the next paint";
  EXPECT_EQ(appState.hoverButton, 0);
  if (c.notification == ConsentPrompt || c.notification == SessionEnded) {
    EXPECT_EQ(appState.invitationText[0], 0) << "wiped when a viewer arrives and at the end";
  }
  if (c.to == Home) {
    RECT placed;
    GetWindowRect(appState.mainWindow, &placed);
    EXPECT_TRUE(EqualRect(&placed, &cardRect)) << "back at " << RectText(placed);
    EXPECT_TRUE(IsWindowVisible(appState.editWindow));
    EXPECT_EQ(appState.windowRestyled, 0);
    EXPECT_EQ(appState.frameBuffer[0], 0);
    EXPECT_EQ(appState.frameBuffer[MaxFrameWidth * MaxFrameHeight - 1], 0);
  }
  PumpMessages();
  ExpectShape(c.shape);
  EXPECT_EQ(appState.buttonCount, c.to == Home || c.to == InvitationShown ? 2
                                  : c.to == ConsentPrompt                 ? 3
                                                                          : 1)
      << "the next paint registers the new screen's buttons";
}

std::string TransitionName(const testing::TestParamInfo<TransitionCase>& info) { return info.param.name; }
void PrintTo(const TransitionCase& c, std::ostream* out) { *out << c.name; }
INSTANTIATE_TEST_SUITE_P(Table, TransitionTest, testing::ValuesIn(transitionCases), TransitionName);

struct PlacementCase {
  const char* name;
  int restyledState;
  int showCommand;  // applied to the card window before it is restyled; 0 for none
};

const PlacementCase placementCases[] = {
    {"SharingFromNormal", Sharing, 0},
    {"SharingFromMinimised", Sharing, SW_MINIMIZE},
    {"SharingFromMaximised", Sharing, SW_MAXIMIZE},
    {"ViewingFromNormal", Viewing, 0},
    {"ViewingFromMinimised", Viewing, SW_MINIMIZE},
    {"ViewingFromMaximised", Viewing, SW_MAXIMIZE},
};

class PlacementTest : public testing::TestWithParam<PlacementCase> {
 protected:
  void SetUp() override { OpenMainWindow(); }
  void TearDown() override { CloseMainWindow(); }
};

// The rectangle is taken after a restore, so a minimised or maximised window
// comes back in its normal placement.
TEST_P(PlacementTest, SessionEndPutsTheWindowBackWhereItWas) {
  const PlacementCase& c = GetParam();
  SetWindowPos(appState.mainWindow, nullptr, 150, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  PumpFor(300);
  RECT normal;
  GetWindowRect(appState.mainWindow, &normal);
  int host = c.restyledState == Sharing;
  WalkTo(host ? ConsentPrompt : AwaitingApproval);
  if (c.showCommand == SW_MINIMIZE) {
    ShowWindow(appState.mainWindow, SW_MINIMIZE);
    ASSERT_TRUE(WaitForWindowManager("WM_STATE", "Iconic"));
  }
  if (c.showCommand == SW_MAXIMIZE) {
    // Without a maximise box the window manager is not asked; only Windows' side changes.
    ShowWindow(appState.mainWindow, SW_MAXIMIZE);
    ASSERT_TRUE(PumpUntil([] { return IsZoomed(appState.mainWindow) != 0; }));
    PumpFor(300);
  }
  Notify(c.restyledState, host ? "Screen sharing active" : "View only");
  ExpectShape(host ? SharingBar : ViewerWindow);
  EXPECT_TRUE(EqualRect(&appState.savedWindowRect, &normal));
  // Handled here and now, before any answer of the window manager is taken in.
  SendMessageA(appState.mainWindow, WM_APP_SESSION, SessionEnded, (LPARAM) "Session closed");
  RECT placed;
  GetWindowRect(appState.mainWindow, &placed);
  EXPECT_TRUE(EqualRect(&placed, &normal)) << RectText(placed);
  ExpectShape(CardWindow);
  // Openbox puts a window it unmaximises back where it last placed the window
  // itself, whatever the program asks after; only the bar, never maximised,
  // stays where the program put it. The size is the program's in both cases.
  RECT now = WaitForWindowAt(normal);
  if (host) {
    EXPECT_TRUE(EqualRect(&now, &normal)) << RectText(now);
  }
  EXPECT_FALSE(IsIconic(appState.mainWindow));
  EXPECT_FALSE(IsZoomed(appState.mainWindow));
  ExpectShape(CardWindow);
}

std::string PlacementName(const testing::TestParamInfo<PlacementCase>& info) { return info.param.name; }
void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }
INSTANTIATE_TEST_SUITE_P(Table, PlacementTest, testing::ValuesIn(placementCases), PlacementName);

// A window manager that carries out the viewer's unmaximise late moves the card
// window after it was put back; shortly after a session that move is undone,
// later a move is the user's and stays.
TEST_F(SessionWindowTest, LateMoveAfterTheViewerSessionIsUndoneButALaterMoveStays) {
  SetWindowPos(appState.mainWindow, nullptr, 150, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  PumpFor(300);
  RECT normal;
  GetWindowRect(appState.mainWindow, &normal);
  WalkTo(AwaitingApproval);
  Notify(Viewing, "View only");
  SendMessageA(appState.mainWindow, WM_APP_SESSION, SessionEnded, (LPARAM) "Session ended");
  SetWindowPos(appState.mainWindow, nullptr, normal.left - 2, normal.top - 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  RECT now;
  GetWindowRect(appState.mainWindow, &now);
  EXPECT_TRUE(EqualRect(&now, &normal)) << RectText(now);

  PumpFor(3500);
  SetWindowPos(appState.mainWindow, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  GetWindowRect(appState.mainWindow, &now);
  EXPECT_EQ(now.left, 300);
  EXPECT_EQ(now.top, 200);
}

TEST_F(SessionWindowTest, MinimisedHostIsRestoredAndBroughtForwardForConsent) {
  WalkTo(InvitationShown);
  ShowWindow(appState.mainWindow, SW_MINIMIZE);
  ASSERT_TRUE(PumpUntil([] { return IsIconic(appState.mainWindow) != 0; }));
  // Openbox must have iconified the X window too, or it does so after the restore.
  ASSERT_TRUE(WaitForWindowManager("WM_STATE", "Iconic"));
  Notify(ConsentPrompt, "A viewer has your invitation");
  EXPECT_TRUE(PumpUntil(
      [] { return !IsIconic(appState.mainWindow) && GetForegroundWindow() == appState.mainWindow; }));
  EXPECT_EQ(appState.screenState, ConsentPrompt);
}

// A click that arrives after a notification and before the next paint hits nothing.
TEST_F(SessionWindowTest, NotificationEmptiesTheHitListUntilTheNextPaint) {
  WalkTo(Connecting);
  POINT cancel = ButtonCentre(BtnCancel);
  PostMouse(WM_MOUSEMOVE, cancel.x, cancel.y);
  PumpPostedMessages();
  ASSERT_EQ(appState.hoverButton, BtnCancel);
  PostMessageA(appState.mainWindow, WM_APP_SESSION, AwaitingApproval, (LPARAM) "Waiting for host approval");
  PostMouse(WM_LBUTTONDOWN, cancel.x, cancel.y);
  PumpPostedMessages();
  EXPECT_EQ(appState.hoverButton, 0);
  EXPECT_EQ(appState.buttonCount, 0);
  EXPECT_EQ(appState.stopRequested, 0);
  PumpMessages();
  ASSERT_EQ(appState.buttonCount, 1) << "AwaitingApproval paints its Cancel button";
  ClickAt(cancel.x, cancel.y);
  EXPECT_EQ(appState.stopRequested, 1);
}

struct ConsentCase {
  int button;
  int decision;
};

TEST_F(SessionWindowTest, ConsentIsTakenOnceAndEmptiesTheHitListWithoutRepaint) {
  const ConsentCase cases[] = {{BtnViewOnly, 1}, {BtnAllowControl, 2}};
  for (const ConsentCase& c : cases) {
    SCOPED_TRACE("button " + std::to_string(c.button));
    WalkTo(ConsentPrompt);
    PumpFor(800);  // the consent buttons arm 700 ms after the prompt is shown
    ASSERT_EQ(appState.buttonCount, 3);
    POINT chosen = ButtonCentre(c.button),
          other = ButtonCentre(c.button == BtnViewOnly ? BtnAllowControl : BtnViewOnly);
    POINT decline = ButtonCentre(BtnCancel);
    ClickAt(chosen.x, chosen.y);
    EXPECT_EQ(appState.consentDecision, c.decision);
    EXPECT_EQ(appState.buttonCount, 0);
    ClickAt(other.x, other.y);
    ClickAt(decline.x, decline.y);
    EXPECT_EQ(appState.consentDecision, c.decision) << "a second click before the next paint does nothing";
    EXPECT_EQ(appState.stopRequested, 0);
    EXPECT_EQ(appState.screenState, ConsentPrompt);
    Notify(SessionEnded, "Session closed");
  }
}

struct StopCase {
  int state;
  const char* label;
};

// "Cancel", "Decline" and "Stop" only ask the session to stop; the screen waits for SessionEnded.
TEST_F(SessionWindowTest, StopButtonsRequestStopAndChangeNothingElse) {
  const StopCase cases[] = {
      {Connecting, "Cancel"},     {InvitationShown, "Cancel"}, {AwaitingApproval, "Cancel"},
      {ConsentPrompt, "Decline"}, {Sharing, "Stop"},           {Viewing, "Stop"}};
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.label);
    WalkTo(c.state);
    POINT stop = ButtonCentre(BtnCancel);
    DWORD style = StyleOf(appState.mainWindow);
    PostMouse(WM_LBUTTONUP, stop.x, stop.y);
    PostMouse(WM_RBUTTONDOWN, stop.x, stop.y);
    PostMouse(WM_RBUTTONUP, stop.x, stop.y);
    PumpPostedMessages();
    EXPECT_EQ(appState.stopRequested, 0) << "only the left button's press clicks";
    ClickAt(stop.x, stop.y);
    PumpMessages();
    EXPECT_EQ(appState.stopRequested, 1);
    EXPECT_EQ(appState.screenState, c.state);
    EXPECT_EQ(StyleOf(appState.mainWindow), style);
    EXPECT_EQ(appState.closeRequested, 0);
    Notify(SessionEnded, "Session closed");
    EXPECT_EQ(appState.screenState, Home);
  }
}

TEST_F(SessionWindowTest, ClosingOnHomeDestroysAtOnce) {
  PostMessageA(appState.mainWindow, WM_CLOSE, 0, 0);
  PumpMessages();
  EXPECT_FALSE(IsWindow(appState.mainWindow));
  EXPECT_TRUE(QuitSeen());
  EXPECT_EQ(appState.stopRequested, 0);
}

class CloseDuringSessionTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { OpenMainWindow(); }
  void TearDown() override { CloseMainWindow(); }
};

TEST_P(CloseDuringSessionTest, StopsFirstAndDestroysAtSessionEnded) {
  WalkTo(GetParam());
  PostMessageA(appState.mainWindow, WM_CLOSE, 0, 0);
  PumpMessages();
  ASSERT_TRUE(IsWindow(appState.mainWindow));
  EXPECT_EQ(appState.closeRequested, 1);
  EXPECT_EQ(appState.stopRequested, 1);
  EXPECT_EQ(appState.screenState, GetParam());
  EXPECT_FALSE(QuitSeen());
  Notify(SessionEnded, "Session closed");
  EXPECT_FALSE(IsWindow(appState.mainWindow));
  EXPECT_TRUE(QuitSeen());
}

std::string StateName(const testing::TestParamInfo<int>& info) {
  const char* names[] = {"Connecting",    "Home",    "InvitationShown", "AwaitingApproval",
                         "ConsentPrompt", "Sharing", "Viewing"};
  return names[info.param];
}
INSTANTIATE_TEST_SUITE_P(EverySessionScreen, CloseDuringSessionTest,
                         testing::Values(Connecting, InvitationShown, AwaitingApproval, ConsentPrompt,
                                         Sharing, Viewing),
                         StateName);

struct OutsideResizeCase {
  const char* name;
  int state;
  Shape shape;
};

// What a window manager does when it answers an old request late: the card
// window and the sharing bar take their fixed size back; the viewer keeps any size.
TEST_F(SessionWindowTest, FixedShapesComeBackAfterAnOutsideResize) {
  const OutsideResizeCase cases[] = {{"home", Home, CardWindow},
                                     {"consent prompt", ConsentPrompt, CardWindow},
                                     {"sharing bar", Sharing, SharingBar}};
  for (const OutsideResizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    WalkTo(c.state);
    RECT before;
    GetWindowRect(appState.mainWindow, &before);
    SetWindowPos(appState.mainWindow, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT after;
    GetWindowRect(appState.mainWindow, &after);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
    ExpectShape(c.shape);
    if (c.state != Home) Notify(SessionEnded, "Session closed");
  }
  WalkTo(Viewing);
  ShowWindow(appState.mainWindow, SW_RESTORE);
  SetWindowPos(appState.mainWindow, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT viewer;
  GetWindowRect(appState.mainWindow, &viewer);
  EXPECT_EQ(viewer.right - viewer.left, 1000) << "the viewer's window is the user's to size";
}

}  // namespace
