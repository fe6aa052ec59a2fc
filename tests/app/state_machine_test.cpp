// The screen state machine driven by posted WM_APP_SESSION messages: every
// transition with its window shape, the hit list emptied by notifications,
// the consent and stop buttons, and closing the window.
#include "app/app_state.h"
#include "app/main_window.h"
#include "tests/app/window_harness.h"

#include <gtest/gtest.h>

namespace {

enum Shape { CardWindow, SharingBar, ViewerWindow };

DWORD StyleOf(HWND window) { return (DWORD)GetWindowLongPtrA(window, GWL_STYLE) & ~(DWORD)WS_CLIPSIBLINGS; }
bool IsTopmost(HWND window) { return (GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

void ExpectShape(Shape shape) {
  HWND window = appState.mainWindow;
  RECT client, outer;
  GetClientRect(window, &client);
  GetWindowRect(window, &outer);
  switch (shape) {
    case CardWindow:
      EXPECT_EQ(StyleOf(window), CardWindowStyle);
      EXPECT_EQ(client.right, CardClientWidth);
      EXPECT_EQ(client.bottom, CardClientHeight);
      EXPECT_FALSE(IsTopmost(window));
      break;
    case SharingBar:
      EXPECT_EQ(StyleOf(window), SharingBarStyle);
      EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - BarWidth) / 2);
      EXPECT_EQ(outer.top, 0);
      EXPECT_EQ(outer.right - outer.left, BarWidth);
      EXPECT_EQ(outer.bottom - outer.top, BarHeight);
      EXPECT_TRUE(IsTopmost(window));
      break;
    case ViewerWindow:
      EXPECT_EQ(StyleOf(window) & ViewerWindowStyle, ViewerWindowStyle);
      EXPECT_TRUE(IsZoomed(window));
      EXPECT_FALSE(IsTopmost(window));
      break;
  }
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
  PostMessageA(appState.mainWindow, WM_APP_SESSION, (WPARAM)c.notification, (LPARAM)c.posted);
  PumpPostedMessages();
  EXPECT_EQ(appState.buttonCount, 0) << "the hit list is emptied before the next paint";
  EXPECT_EQ(appState.hoverButton, 0);
  PumpMessages();
  if (c.shape == ViewerWindow) PumpUntil([] { return IsZoomed(appState.mainWindow) != 0; });
  if (c.to == Home) WaitForWindowAt(cardRect);

  EXPECT_EQ(appState.screenState, c.to);
  EXPECT_STREQ(appState.statusText, c.shown);
  ExpectShape(c.shape);
  if (c.notification == ConsentPrompt) {
    EXPECT_EQ(appState.invitationText[0], 0) << "wiped when a viewer arrives";
  }
  if (c.to != Home) return;
  RECT now;
  GetWindowRect(appState.mainWindow, &now);
  EXPECT_TRUE(EqualRect(&now, &cardRect)) << "back at the rectangle it had before";
  EXPECT_TRUE(IsWindowVisible(appState.editWindow));
  EXPECT_EQ(appState.windowRestyled, 0);
  EXPECT_EQ(appState.frameBuffer[0], 0);
  EXPECT_EQ(appState.frameBuffer[MaxFrameWidth * MaxFrameHeight - 1], 0);
  EXPECT_EQ(appState.invitationText[0], 0);
}

std::string TransitionName(const testing::TestParamInfo<TransitionCase>& info) { return info.param.name; }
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
  if (c.showCommand != 0) {
    ShowWindow(appState.mainWindow, c.showCommand);
    PumpFor(300);
  }
  Notify(c.restyledState, host ? "Screen sharing active" : "View only");
  PumpFor(300);
  EXPECT_TRUE(EqualRect(&appState.savedWindowRect, &normal));
  Notify(SessionEnded, "Session closed");
  RECT now = WaitForWindowAt(normal);
  EXPECT_TRUE(EqualRect(&now, &normal))
      << "(" << now.left << ", " << now.top << ", " << now.right << ", " << now.bottom << ")";
  EXPECT_FALSE(IsIconic(appState.mainWindow));
  EXPECT_FALSE(IsZoomed(appState.mainWindow));
  ExpectShape(CardWindow);
}

std::string PlacementName(const testing::TestParamInfo<PlacementCase>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Table, PlacementTest, testing::ValuesIn(placementCases), PlacementName);

TEST_F(SessionWindowTest, MinimisedHostIsRestoredAndBroughtForwardForConsent) {
  WalkTo(InvitationShown);
  ShowWindow(appState.mainWindow, SW_MINIMIZE);
  ASSERT_TRUE(PumpUntil([] { return IsIconic(appState.mainWindow) != 0; }));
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

}  // namespace
