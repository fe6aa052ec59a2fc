// The stop hot key Ctrl+Alt+F12: held only while the host shares, answered
// only there, and pressed for real through the X server.
#include "app/main_window.h"
#include "session/app_state.h"
#include "tests/app/window_harness.h"
#include "tests/support/unix_command_from_wine.h"

#include <gtest/gtest.h>

namespace {

const int ProbeHotKeyId = 0x0BFF;

// Whether some window of this desktop holds Ctrl+Alt+F12: a second registration is refused.
bool StopHotKeyTaken() {
  if (RegisterHotKey(nullptr, ProbeHotKeyId, MOD_CONTROL | MOD_ALT, VK_F12)) {
    UnregisterHotKey(nullptr, ProbeHotKeyId);
    return false;
  }
  return GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED;
}

class HotKeyTest : public testing::Test {
 protected:
  void SetUp() override { OpenMainWindow(); }
  void TearDown() override { CloseMainWindow(); }
};

TEST_F(HotKeyTest, IsHeldOnlyWhileTheHostShares) {
  EXPECT_FALSE(StopHotKeyTaken()) << "Home";
  EnterConnecting(1);
  EXPECT_FALSE(StopHotKeyTaken()) << "Connecting";
  Notify(InvitationShown, "Invitation ready for 3 minutes");
  EXPECT_FALSE(StopHotKeyTaken()) << "InvitationShown";
  Notify(ConsentPrompt, "A viewer has your invitation");
  EXPECT_FALSE(StopHotKeyTaken()) << "ConsentPrompt";
  Notify(Sharing, "Screen sharing active");
  EXPECT_TRUE(StopHotKeyTaken()) << "Sharing";
  Notify(SessionEnded, "Session closed");
  EXPECT_FALSE(StopHotKeyTaken()) << "after SessionEnded";

  WalkTo(Viewing);
  EXPECT_FALSE(StopHotKeyTaken()) << "Viewing";
}

TEST_F(HotKeyTest, TakenByAnotherProgramLeavesThePostedTextAndTheStopButton) {
  ASSERT_TRUE(RegisterHotKey(nullptr, ProbeHotKeyId, MOD_CONTROL | MOD_ALT, VK_F12));
  WalkTo(Sharing);
  UnregisterHotKey(nullptr, ProbeHotKeyId);
  EXPECT_EQ(appState.screenState, Sharing);
  EXPECT_STREQ(appState.statusText, "Screen sharing active");
  ASSERT_EQ(appState.buttonCount, 1);
  EXPECT_EQ(appState.buttons[0].id, BtnCancel);
}

struct HotKeyCase {
  int state;
  int id;
  int stops;
};

TEST_F(HotKeyTest, OnlyItsOwnIdentifierWhileSharingStops) {
  const HotKeyCase cases[] = {{Sharing, StopHotKeyId, 1},
                              {Sharing, StopHotKeyId + 1, 0},
                              {Home, StopHotKeyId, 0},
                              {Connecting, StopHotKeyId, 0},
                              {InvitationShown, StopHotKeyId, 0},
                              {ConsentPrompt, StopHotKeyId, 0},
                              {AwaitingApproval, StopHotKeyId, 0},
                              {Viewing, StopHotKeyId, 0}};
  for (const HotKeyCase& c : cases) {
    SCOPED_TRACE("screen " + std::to_string(c.state) + ", id " + std::to_string(c.id));
    WalkTo(c.state);
    appState.stopRequested = 0;
    PostMessageA(appState.mainWindow, WM_HOTKEY, (WPARAM)c.id, MAKELPARAM(MOD_CONTROL | MOD_ALT, VK_F12));
    PumpMessages();
    EXPECT_EQ(appState.stopRequested, c.stops);
    EXPECT_EQ(appState.screenState, c.state) << "the screen waits for SessionEnded";
    if (c.state != Home) Notify(SessionEnded, "Session closed");
  }
}

// Needs the display's keyboard map to let Ctrl+Alt+Fn through (srvrkeys:none).
TEST_F(HotKeyTest, RealKeyPressStopsTheSharingHost) {
  WalkTo(Sharing);
  ASSERT_STREQ(appState.statusText, "Sharing  /  Ctrl+Alt+F12");
  ASSERT_EQ(RunUnixCommand("xdotool key ctrl+alt+F12"), 0);
  EXPECT_TRUE(PumpUntil([] { return appState.stopRequested != 0; }))
      << "no WM_HOTKEY: the display's keyboard map must let Ctrl+Alt+Fn through (setxkbmap -option "
         "srvrkeys:none)";
  EXPECT_EQ(appState.screenState, Sharing);
}

}  // namespace
