// A real paste into the invitation box: an invitation wrapped over several
// lines by a chat program, put on the clipboard by a Windows program or an X
// program and pasted with Ctrl+V through the X server, reaches the parser whole.
#include "app/main_window.h"
#include "session/app_state.h"
#include "session/invitation_text.h"
#include "tests/app/window_harness.h"
#include "tests/support/unix_command_from_wine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

std::string EditText() {
  char text[128] = {};
  GetWindowTextA(appState.editWindow, text, sizeof(text));
  return text;
}

void CopyFromWindowsProgram(const std::string& text) {
  HWND other =
      CreateWindowExA(0, "STATIC", "chat program", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(OpenClipboard(other));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
  GlobalUnlock(block);
  SetClipboardData(CF_TEXT, block);
  CloseClipboard();
  DestroyWindow(other);
}

// xclip owns the X selection until it is killed, as a user's editor would.
std::string CopyFromXProgram(const std::string& text) {
  std::string file = "/tmp/lumavane-paste-" + std::to_string(GetCurrentProcessId());
  FILE* out = fopen(WindowsPathOf(file).c_str(), "wb");
  if (out == nullptr) return "";
  fwrite(text.data(), 1, text.size(), out);
  fclose(out);
  std::string pid;
  RunUnixCommand("xclip -selection clipboard -i -quiet " + file + " >/dev/null 2>&1 & echo $!", &pid);
  // Wine reads the X clipboard when the paste asks for it; wait until xclip holds it.
  RunUnixCommand(
      "for i in $(seq 50); do xclip -selection clipboard -o >/dev/null 2>&1 && break; sleep 0.1; done");
  RunUnixCommand("rm -f " + file);
  return pid;
}

enum Source { WindowsProgram, XProgram };

struct PasteCase {
  const char* name;
  Source source;
  const char* typedBefore;  // already in the box, the caret after it
  std::string clipboard;
  std::string shown;  // the box afterwards
  bool accepted;      // the parser takes the box's text
};

const std::string Wrapped = "K7QW-Z3M9-XH2T-NP5R-\r\nVC8Y-DFGJ-4L";
const std::string ThreeLines = "k7qw z3m9 xh2t\nnp5r vc8y\ndfgj 4l\n";

const PasteCase pasteCases[] = {
    {"TwoLinesFromAWindowsProgram", WindowsProgram, "", Wrapped, "K7QW-Z3M9-XH2T-NP5R-VC8Y-DFGJ-4L", true},
    {"TwoLinesFromAnXProgram", XProgram, "", Wrapped, "K7QW-Z3M9-XH2T-NP5R-VC8Y-DFGJ-4L", true},
    {"ThreeLinesFromAnXProgram", XProgram, "", ThreeLines, "k7qw z3m9 xh2tnp5r vc8ydfgj 4l", true},
    {"BlankLinesAround", WindowsProgram, "", "\r\n\r\nK7QWZ3M9XH2TN\r\n\r\nP5RVC8YDFGJ4L\r\n",
     "K7QWZ3M9XH2TNP5RVC8YDFGJ4L", true},
    {"AfterTypedText", WindowsProgram, "K7QW-Z3M9-", "XH2T-NP5R-\r\nVC8Y-DFGJ-4L",
     "K7QW-Z3M9-XH2T-NP5R-VC8Y-DFGJ-4L", true},
    // The limit counts the characters kept: 80 letters, not 78 and a line break.
    {"LimitAppliesAfterTheLineBreaksGo", WindowsProgram, "",
     std::string(40, 'A') + "\r\n" + std::string(40, 'B') + "\r\n" + "CCCC",
     std::string(40, 'A') + std::string(40, 'B'), false},
    {"LimitCountsTheTypedText", WindowsProgram, "K7QW-Z3M9-XH2T-NP5R-VC8Y-DFGJ-4L",
     std::string(30, 'A') + "\n" + std::string(30, 'B'),
     "K7QW-Z3M9-XH2T-NP5R-VC8Y-DFGJ-4L" + std::string(30, 'A') + std::string(18, 'B'), false},
    {"OtherBytesStay", WindowsProgram, "", "K7QW\tZ3M9XH2TNP5R\r\nVC8YDFGJ4L", "K7QW\tZ3M9XH2TNP5RVC8YDFGJ4L",
     false},
};

class PasteTest : public testing::Test {
 protected:
  void SetUp() override { OpenMainWindow(); }
  void TearDown() override {
    if (!xclipPid.empty()) RunUnixCommand("kill " + xclipPid);
    CloseMainWindow();
  }
  // The box focused the way a click on it would, with the X focus on the window.
  void FocusEditBox() {
    unsigned long long xWindow =
        (unsigned long long)(ULONG_PTR)GetPropA(appState.mainWindow, "__wine_x11_whole_window");
    ASSERT_EQ(RunUnixCommand("xdotool windowactivate --sync " + std::to_string(xWindow)), 0);
    ASSERT_TRUE(PumpUntil([] { return GetForegroundWindow() == appState.mainWindow; }, 5000));
    SetFocus(appState.editWindow);
    PumpFor(100);
    ASSERT_EQ(GetFocus(), appState.editWindow);
  }
  std::string xclipPid;
};

class InvitationPasteTest : public PasteTest, public testing::WithParamInterface<PasteCase> {};

TEST_P(InvitationPasteTest, CtrlVKeepsEveryLine) {
  const PasteCase& c = GetParam();
  SetWindowTextA(appState.editWindow, c.typedBefore);
  int end = (int)strlen(c.typedBefore);
  SendMessageA(appState.editWindow, EM_SETSEL, end, end);
  if (c.source == WindowsProgram) {
    CopyFromWindowsProgram(c.clipboard);
  } else {
    xclipPid = CopyFromXProgram(c.clipboard);
    ASSERT_FALSE(xclipPid.empty());
  }
  FocusEditBox();
  ASSERT_EQ(RunUnixCommand("xdotool key --clearmodifiers ctrl+v"), 0);
  EXPECT_TRUE(PumpUntil([&] { return EditText() != c.typedBefore; }, 5000)) << "the paste never arrived";
  PumpFor(100);
  EXPECT_EQ(EditText(), c.shown);
  char parsed[InvitationLength + 1] = {};
  EXPECT_EQ(ParseInvitationText(EditText().c_str(), parsed), c.accepted ? 1 : 0);
  if (c.accepted) {
    EXPECT_STREQ(parsed, "K7QWZ3M9XH2TNP5RVC8YDFGJ4L");
  }
}

std::string PasteCaseName(const testing::TestParamInfo<PasteCase>& info) { return info.param.name; }
void PrintTo(const PasteCase& c, std::ostream* out) { *out << c.name; }
INSTANTIATE_TEST_SUITE_P(Table, InvitationPasteTest, testing::ValuesIn(pasteCases), PasteCaseName);

// The pasted text goes on to StartSession: Enter connects with it.
TEST_F(PasteTest, EnterAfterAWrappedPasteConnects) {
  CopyFromWindowsProgram(Wrapped);
  FocusEditBox();
  ASSERT_EQ(RunUnixCommand("xdotool key --clearmodifiers ctrl+v"), 0);
  ASSERT_TRUE(PumpUntil([] { return !EditText().empty(); }, 5000));
  PumpFor(100);
  ASSERT_EQ(RunUnixCommand("xdotool key --clearmodifiers Return"), 0);
  const char* before = appState.statusText;
  ASSERT_TRUE(PumpUntil([&] { return appState.statusText != before; }, 5000)) << "Enter did nothing";
  // The test relay endpoint refuses the connection, which soon ends the session.
  EXPECT_TRUE(
      PumpUntil([] { return appState.screenState == Home && IsWindowVisible(appState.editWindow); }, 60000));
  EXPECT_STRNE(appState.statusText, "Enter a valid 26-character invitation");
  EXPECT_EQ(EditText(), "") << "the session took the text";
}

}  // namespace
