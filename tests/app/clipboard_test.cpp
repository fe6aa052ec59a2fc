// The invitation on Wine's real clipboard, read from the Windows side and from
// the X side (xclip): the copy, the exclusion format and the wipe.
#include "app/main_window.h"
#include "session/app_state.h"
#include "tests/app/window_harness.h"
#include "tests/support/unix_command_from_wine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const char* const Invitation = "K7QWZ3M9XH2TNP5RVC8YDFGJ4L";
const char* const OthersText = "copied by someone else";

void ClearClipboard() {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
}

std::string ClipboardText() {
  std::string text;
  if (!OpenClipboard(nullptr)) return "<clipboard busy>";
  HANDLE data = GetClipboardData(CF_TEXT);
  const char* bytes = data != nullptr ? (const char*)GlobalLock(data) : nullptr;
  if (bytes != nullptr) {
    text.assign(bytes, strnlen(bytes, GlobalSize(data)));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

UINT ExclusionFormat() { return RegisterClipboardFormatA("ExcludeClipboardContentFromMonitorProcessing"); }

std::string XClipboard(const char* target = nullptr) {
  std::string text;
  std::string command = "xclip -selection clipboard -o";
  if (target != nullptr) command += std::string(" -t ") + target;
  if (RunUnixCommand(command, &text) != 0) return "<nothing>";
  return text;
}

class ClipboardTest : public testing::Test {
 protected:
  void SetUp() override {
    OpenMainWindow();
    ClearClipboard();
    EnterConnecting(1, Invitation);
    Notify(InvitationShown, "Invitation ready for 3 minutes");
  }
  void TearDown() override {
    CloseMainWindow();
    ClearClipboard();
  }
  void ClickCopy() {
    POINT copy = ButtonCentre(BtnCopyInvitation);
    ClickAt(copy.x, copy.y);
    PumpMessages();
  }
};

TEST_F(ClipboardTest, CopyHoldsExactlyTheInvitationAndTheExclusionFormat) {
  ClickCopy();
  EXPECT_STREQ(appState.statusText, "Invitation copied");
  EXPECT_EQ(GetClipboardOwner(), appState.mainWindow);
  EXPECT_NE(appState.clipboardSeq, 0u);
  EXPECT_EQ(appState.clipboardSeq, GetClipboardSequenceNumber());
  EXPECT_EQ(ClipboardText(), Invitation);

  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE text = GetClipboardData(CF_TEXT);
  ASSERT_NE(text, nullptr);
  EXPECT_GE(GlobalSize(text), 27u);
  EXPECT_EQ(((const char*)GlobalLock(text))[26], 0);
  GlobalUnlock(text);
  HANDLE exclusion = GetClipboardData(ExclusionFormat());
  ASSERT_NE(exclusion, nullptr) << "the exclusion format travels with the text";
  ASSERT_GE(GlobalSize(exclusion), 4u);
  const unsigned char* flag = (const unsigned char*)GlobalLock(exclusion);
  EXPECT_EQ(flag[0] | flag[1] | flag[2] | flag[3], 0);
  GlobalUnlock(exclusion);
  CloseClipboard();

  EXPECT_EQ(XClipboard(), Invitation) << "X programs see the 26 characters and nothing more";
  EXPECT_NE(XClipboard("TARGETS").find("ExcludeClipboardContentFromMonitorProcessing"), std::string::npos);
}

class WipeTest : public ClipboardTest, public testing::WithParamInterface<int> {};

TEST_P(WipeTest, EmptiesTheClipboardThatStillHoldsOurCopy) {
  ClickCopy();
  ASSERT_EQ(XClipboard(), Invitation);
  Notify(GetParam(), GetParam() == ConsentPrompt ? "A viewer has your invitation" : "Session closed");
  EXPECT_EQ(appState.clipboardSeq, 0u);
  EXPECT_EQ(appState.invitationText[0], 0);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_NE(XClipboard(), Invitation);
}

INSTANTIATE_TEST_SUITE_P(WhenAViewerArrivesAndAtSessionEnd, WipeTest,
                         testing::Values(ConsentPrompt, SessionEnded));

TEST_F(ClipboardTest, TwoCopiesInARowAreStillWiped) {
  ClickCopy();
  uint32_t first = appState.clipboardSeq;
  ClickCopy();
  EXPECT_NE(appState.clipboardSeq, first);
  EXPECT_EQ(appState.clipboardSeq, GetClipboardSequenceNumber());
  Notify(SessionEnded, "Session closed");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_NE(XClipboard(), Invitation);
}

// An X program takes the clipboard the way a user's editor would: it owns the
// selection until it is killed.
struct XCopy {
  std::string pid;
};

XCopy CopyFromXProgram(const char* text) {
  XCopy copy;
  RunUnixCommand(std::string("printf '%s' '") + text +
                     "' | xclip -selection clipboard -i -quiet >/dev/null 2>&1 & echo $!",
                 &copy.pid);
  return copy;
}

void EndXCopy(const XCopy& copy) {
  if (!copy.pid.empty()) RunUnixCommand("kill " + copy.pid);
}

void CopyFromOtherWindow(const char* text) {
  HWND other =
      CreateWindowExA(0, "STATIC", "other program", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(OpenClipboard(other));
  EmptyClipboard();
  size_t length = strlen(text) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, length);
  memcpy(GlobalLock(block), text, length);
  GlobalUnlock(block);
  SetClipboardData(CF_TEXT, block);
  CloseClipboard();
  DestroyWindow(other);
}

TEST_F(ClipboardTest, LaterCopyByAnXProgramSurvivesTheWipe) {
  ClickCopy();
  uint32_t ours = appState.clipboardSeq;
  XCopy copy = CopyFromXProgram(OthersText);
  EXPECT_TRUE(PumpUntil([&] { return GetClipboardSequenceNumber() != ours; })) << "Wine sees the X copy";
  Notify(SessionEnded, "Session closed");
  EXPECT_EQ(appState.clipboardSeq, 0u);
  EXPECT_EQ(XClipboard(), OthersText);
  EXPECT_EQ(ClipboardText(), OthersText);
  EndXCopy(copy);
}

TEST_F(ClipboardTest, LaterCopyByAnotherWindowSurvivesTheWipe) {
  ClickCopy();
  CopyFromOtherWindow(OthersText);
  Notify(SessionEnded, "Session closed");
  EXPECT_EQ(appState.clipboardSeq, 0u);
  EXPECT_EQ(ClipboardText(), OthersText);
  EXPECT_EQ(XClipboard(), OthersText);
}

// Another thread keeps the clipboard open until told to let go.
struct ClipboardHolder {
  HANDLE opened;
  HANDLE release;
  HANDLE thread;
};

DWORD WINAPI HoldClipboard(LPVOID parameter) {
  ClipboardHolder* holder = (ClipboardHolder*)parameter;
  BOOL open = OpenClipboard(nullptr);
  SetEvent(holder->opened);
  WaitForSingleObject(holder->release, INFINITE);
  if (open) CloseClipboard();
  return open ? 0 : 1;
}

ClipboardHolder HoldClipboardElsewhere() {
  ClipboardHolder holder = {CreateEventA(nullptr, TRUE, FALSE, nullptr),
                            CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr};
  holder.thread = CreateThread(nullptr, 0, HoldClipboard, &holder, 0, nullptr);
  WaitForSingleObject(holder.opened, INFINITE);
  return holder;
}

void LetGo(ClipboardHolder& holder) {
  SetEvent(holder.release);
  WaitForSingleObject(holder.thread, INFINITE);
  DWORD held = 1;
  GetExitCodeThread(holder.thread, &held);
  EXPECT_EQ(held, 0u) << "the other thread held the clipboard";
  CloseHandle(holder.thread);
  CloseHandle(holder.opened);
  CloseHandle(holder.release);
}

TEST_F(ClipboardTest, BusyClipboardLeavesCopyUndoneAndWipePending) {
  CopyFromOtherWindow(OthersText);
  ClipboardHolder holder = HoldClipboardElsewhere();
  ClickCopy();
  EXPECT_STREQ(appState.statusText, "Invitation ready for 3 minutes")
      << "no message when the copy cannot start";
  EXPECT_EQ(appState.clipboardSeq, 0u);
  LetGo(holder);
  EXPECT_EQ(ClipboardText(), OthersText);

  ClickCopy();
  ASSERT_EQ(ClipboardText(), Invitation);
  uint32_t ours = appState.clipboardSeq;
  holder = HoldClipboardElsewhere();
  Notify(SessionEnded, "Session closed");
  EXPECT_EQ(appState.invitationText[0], 0) << "the text is wiped whatever the clipboard does";
  EXPECT_EQ(appState.clipboardSeq, ours) << "kept for the next attempt";
  LetGo(holder);
  EXPECT_EQ(ClipboardText(), Invitation);
  Notify(SessionEnded, "Session closed");
  EXPECT_EQ(appState.clipboardSeq, 0u);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
}

}  // namespace
