// The consent prompt's buttons under real X clicks: a click that lands on
// them right after the prompt came forward, or a press that began before it
// appeared, gives no consent; a click once the prompt has been shown a while does.
#include "session/app_state.h"
#include "app/main_window.h"
#include "tests/support/unix_command_from_wine.h"
#include "tests/app/window_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "Allow control" on the consent prompt, in client pixels; nothing lies there on InvitationShown.
const POINT AllowControlCentre = {379, 271};
const int PastArmingMilliseconds = 1000;

class ConsentArmingTest : public testing::Test {
 protected:
  void SetUp() override { OpenWithPointerOnAllowControl(); }
  void OpenWithPointerOnAllowControl() {
    OpenMainWindow();
    WalkTo(InvitationShown);
    unsigned long long xWindow =
        (unsigned long long)(ULONG_PTR)GetPropA(appState.mainWindow, "__wine_x11_whole_window");
    ASSERT_EQ(RunUnixCommand("xdotool windowactivate --sync " + std::to_string(xWindow)), 0);
    ASSERT_TRUE(PumpUntil([] { return GetForegroundWindow() == appState.mainWindow; }, 5000));
    POINT p = AllowControlCentre;
    ClientToScreen(appState.mainWindow, &p);
    Xdotool("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y));
    PumpFor(200);
  }
  void TearDown() override {
    RunUnixCommand("xdotool mouseup 1");
    CloseMainWindow();
  }
  static void Xdotool(const std::string& arguments) { ASSERT_EQ(RunUnixCommand("xdotool " + arguments), 0); }
};

// The click must reach the X server within the arming time, but xdotool is a process
// of its own that a busy machine may start late: a try whose click went out too late
// proves nothing, so it is made again on a fresh window.
TEST_F(ConsentArmingTest, ClickRightAfterThePromptCountsOnlyOnceArmed) {
  const DWORD clickedWithinMilliseconds = 600;
  for (int attempt = 1;; attempt++) {
    Notify(ConsentPrompt, "A viewer has your invitation");
    ASSERT_EQ(appState.buttonCount, 3);
    Xdotool("click 1");
    const DWORD clickedBy = GetTickCount() - appState.consentShownTime;
    PumpFor(200);
    if (clickedBy < clickedWithinMilliseconds) break;
    if (attempt == 5) GTEST_SKIP() << "xdotool never clicked within " << clickedWithinMilliseconds << " ms";
    CloseMainWindow();
    OpenWithPointerOnAllowControl();
  }
  EXPECT_EQ(appState.consentDecision, ConsentUndecided) << "a click on the prompt as it appears";
  EXPECT_EQ(appState.buttonCount, 3) << "the buttons stay for a later click";
  PumpFor(PastArmingMilliseconds);
  Xdotool("click 1");
  EXPECT_TRUE(PumpUntil([] { return appState.consentDecision == ConsentAllowControl; }, 5000));
}

// The press goes in while the window handles nothing; the prompt is then shown
// and painted, and the press is handled only after the arming time: its own
// time, from before the prompt, is what counts.
TEST_F(ConsentArmingTest, PressThatBeganBeforeThePromptNeverCounts) {
  Xdotool("mousedown 1");
  SendMessageA(appState.mainWindow, WM_APP_SESSION, ConsentPrompt, (LPARAM) "A viewer has your invitation");
  UpdateWindow(appState.mainWindow);
  ASSERT_EQ(appState.buttonCount, 3);
  Sleep(PastArmingMilliseconds);
  PumpFor(200);
  Xdotool("mouseup 1");
  PumpFor(200);
  EXPECT_EQ(appState.consentDecision, ConsentUndecided);
  Xdotool("click 1");
  EXPECT_TRUE(PumpUntil([] { return appState.consentDecision == ConsentAllowControl; }, 5000))
      << "a new press once armed counts";
}

}  // namespace
