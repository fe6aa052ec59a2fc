// The viewer's input capture in the real window: mouse messages mapped onto
// the picture and clamped under capture, coalesced moves, the full queue,
// keys with the Alt+F4 rule, focus loss, and what is never forwarded.
#include "app/main_window.h"
#include "app/painting.h"
#include "app/viewer_input.h"
#include "session/app_state.h"
#include "tests/app/window_harness.h"
#include "tests/support/unix_command_from_wine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One queued event, read back from its eight bytes.
struct Queued {
  int type, action, x, y, value;
  bool operator==(const Queued& o) const {
    return type == o.type && action == o.action && x == o.x && y == o.y && value == o.value;
  }
};

void PrintTo(const Queued& q, std::ostream* out) {
  *out << "{type " << q.type << ", action " << q.action << ", x " << q.x << ", y " << q.y << ", value "
       << q.value << "}";
}

Queued Mouse(int action, int x, int y, int value = 0) { return Queued{MsgMouse, action, x, y, value}; }
Queued Key(int down, int virtualKey) { return Queued{MsgKey, down, 0, 0, virtualKey}; }

Queued ReadQueued(const InputEvent& e) {
  const unsigned char* b = e.bytes;
  return Queued{b[0], b[1], b[2] | b[3] << 8, b[4] | b[5] << 8, (int16_t)(b[6] | b[7] << 8)};
}

std::vector<Queued> QueuedEvents() {
  std::vector<Queued> events;
  for (int i = 0; i < appState.queueCount; i++)
    events.push_back(ReadQueued(appState.inputQueue[(appState.queueHead + i) % InputQueueSize]));
  return events;
}

// One window message as the window receives it. Mouse points are client
// coordinates (the wheel's are turned into screen ones on the way in); for key
// messages x is the virtual key and extra the lParam; extra is the wheel delta,
// and for the other mouse messages the buttons held (MK_*) when it is not 0.
struct Step {
  UINT message;
  int x, y;
  LPARAM extra = 0;
};

void Deliver(const Step& s) {
  HWND window = appState.mainWindow;
  switch (s.message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      SendMessageA(window, s.message, (WPARAM)s.x, s.extra);
      return;
    case WM_KILLFOCUS:
      SendMessageA(window, WM_KILLFOCUS, 0, 0);
      return;
    case WM_MOUSEWHEEL: {
      POINT screen = {s.x, s.y};
      ClientToScreen(window, &screen);
      SendMessageA(window, WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)(short)s.extra),
                   MAKELPARAM(screen.x, screen.y));
      return;
    }
  }
  WPARAM keys = s.message == WM_LBUTTONDOWN ? MK_LBUTTON : s.message == WM_RBUTTONDOWN ? MK_RBUTTON : 0;
  if (s.extra != 0) keys = (WPARAM)s.extra;
  SendMessageA(window, s.message, keys, MAKELPARAM(s.x, s.y));
}

void DeliverAll(const std::vector<Step>& steps) {
  for (const Step& s : steps) Deliver(s);
}

bool WindowHoldsCapture() { return GetCapture() == appState.mainWindow; }

// The picture drawn 1600 x 900 at client (100, 54). With no frame received the
// paints leave imageRect alone, so it stays where the test put it.
const RECT TestPicture = {100, 54, 1700, 954};
const int InsideX = 500, InsideY = 279;  // (16384, 16384) on the picture

class ViewerInputTest : public testing::Test {
 protected:
  void SetUp() override { OpenViewer(1); }
  void TearDown() override {
    ReleaseCapture();
    CloseMainWindow();
  }
  // The viewer's window after the grant; control as the host decided.
  void OpenViewer(int control) {
    OpenMainWindow();
    WalkTo(Viewing);
    appState.controlGranted = control;
    appState.statusText = control ? "Remote control" : "View only";
    PumpMessages();
  }
  void UseTestPicture() { appState.imageRect = TestPicture; }
};

struct MouseCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Queued> queued;
  bool capturedAfter;
};

const MouseCase mouseCases[] = {
    {"WorkedExample", {{WM_MOUSEMOVE, 500, 279}}, {Mouse(MouseMove, 16384, 16384)}, false},
    {"TopLeftPixelIsZero", {{WM_MOUSEMOVE, 100, 54}}, {Mouse(MouseMove, 0, 0)}, false},
    {"LastPixelInside", {{WM_MOUSEMOVE, 1699, 953}}, {Mouse(MouseMove, 65494, 65462)}, false},
    {"RightEdgeIsOutside", {{WM_MOUSEMOVE, 1700, 500}, {WM_LBUTTONDOWN, 1700, 500}}, {}, false},
    {"BottomEdgeIsOutside", {{WM_MOUSEMOVE, 500, 954}, {WM_RBUTTONDOWN, 500, 954}}, {}, false},
    {"LeftOfThePictureIsOutside", {{WM_MOUSEMOVE, 99, 500}, {WM_LBUTTONDOWN, 99, 500}}, {}, false},
    {"BarIsOutside", {{WM_LBUTTONDOWN, 500, 20}, {WM_LBUTTONUP, 500, 20}}, {}, false},
    {"ReleaseOutsideWithoutCapture", {{WM_LBUTTONUP, 1800, 500}, {WM_RBUTTONUP, 50, 500}}, {}, false},
    {"PressTakesTheCapture", {{WM_LBUTTONDOWN, 500, 279}}, {Mouse(MouseLeftDown, 16384, 16384)}, true},
    {"EdgesUnderCaptureAreTheMaximum",
     {{WM_LBUTTONDOWN, 500, 279}, {WM_MOUSEMOVE, 1700, 954}},
     {Mouse(MouseLeftDown, 16384, 16384), Mouse(MouseMove, 65535, 65535)},
     true},
    {"DragOutOfTheWindowUpAndLeftClampsToZero",
     {{WM_LBUTTONDOWN, 500, 279}, {WM_MOUSEMOVE, -300, -40}, {WM_LBUTTONUP, -300, -40}},
     {Mouse(MouseLeftDown, 16384, 16384), Mouse(MouseMove, 0, 0), Mouse(MouseLeftUp, 0, 0)},
     false},
    {"DragOutOfTheWindowDownAndRightClampsToTheMaximum",
     {{WM_LBUTTONDOWN, 500, 279}, {WM_MOUSEMOVE, 2500, 1500}, {WM_LBUTTONUP, 2500, 1500}},
     {Mouse(MouseLeftDown, 16384, 16384), Mouse(MouseMove, 65535, 65535), Mouse(MouseLeftUp, 65535, 65535)},
     false},
    {"DragThroughTheBarKeepsSending",
     {{WM_LBUTTONDOWN, 500, 279}, {WM_MOUSEMOVE, 500, 20}, {WM_LBUTTONUP, 500, 20}},
     {Mouse(MouseLeftDown, 16384, 16384), Mouse(MouseMove, 16384, 0), Mouse(MouseLeftUp, 16384, 0)},
     false},
    {"RightButtonCapturesToo",
     {{WM_RBUTTONDOWN, 500, 279}, {WM_MOUSEMOVE, 1800, 279}, {WM_RBUTTONUP, 1800, 279}},
     {Mouse(MouseRightDown, 16384, 16384), Mouse(MouseMove, 65535, 16384), Mouse(MouseRightUp, 65535, 16384)},
     false},
    // The left release must not end the capture while the right button is still down.
    {"ReleaseWithTheOtherButtonDownKeepsTheCapture",
     {{WM_RBUTTONDOWN, 500, 279},
      {WM_LBUTTONDOWN, 500, 279, MK_LBUTTON | MK_RBUTTON},
      {WM_LBUTTONUP, 500, 279, MK_RBUTTON},
      {WM_MOUSEMOVE, 2500, 1500, MK_RBUTTON},
      {WM_RBUTTONUP, 2500, 1500}},
     {Mouse(MouseRightDown, 16384, 16384), Mouse(MouseLeftDown, 16384, 16384),
      Mouse(MouseLeftUp, 16384, 16384), Mouse(MouseMove, 65535, 65535), Mouse(MouseRightUp, 65535, 65535)},
     false},
    // A press outside the picture was never sent, so neither is its release,
    // though the capture the right button took still holds when it comes.
    {"ReleaseOfAPressNeverSentStaysHere",
     {{WM_LBUTTONDOWN, 50, 500},
      {WM_RBUTTONDOWN, 500, 279, MK_LBUTTON | MK_RBUTTON},
      {WM_RBUTTONUP, 500, 279, MK_LBUTTON},
      {WM_LBUTTONUP, 600, 279}},
     {Mouse(MouseRightDown, 16384, 16384), Mouse(MouseRightUp, 16384, 16384)},
     false},
    {"ReleaseAfterFocusLossIsNotSentAgain",
     {{WM_LBUTTONDOWN, 500, 279}, {WM_KILLFOCUS, 0, 0}, {WM_LBUTTONUP, 500, 279}},
     {Mouse(MouseLeftDown, 16384, 16384), Queued{MsgReleaseAll, 0, 0, 0, 0}},
     false},
    {"WheelNotchTowardsTheUser",
     {{WM_MOUSEWHEEL, 500, 279, -120}},
     {Mouse(MouseWheel, 16384, 16384, -120)},
     false},
    {"WheelNotchAway", {{WM_MOUSEWHEEL, 1699, 54, 120}}, {Mouse(MouseWheel, 65494, 0, 120)}, false},
    {"WheelOutsideThePicture", {{WM_MOUSEWHEEL, 1750, 500, -120}}, {}, false},
    // Coalescing: only a move right after a move is replaced.
    {"MoveAfterMoveReplacesIt",
     {{WM_MOUSEMOVE, 500, 279}, {WM_MOUSEMOVE, 900, 504}},
     {Mouse(MouseMove, 32768, 32768)},
     false},
    {"MoveAfterPressIsAdded",
     {{WM_LBUTTONDOWN, 500, 279}, {WM_MOUSEMOVE, 900, 504}, {WM_MOUSEMOVE, 100, 54}},
     {Mouse(MouseLeftDown, 16384, 16384), Mouse(MouseMove, 0, 0)},
     true},
    {"MoveAfterWheelIsAdded",
     {{WM_MOUSEWHEEL, 500, 279, -120}, {WM_MOUSEMOVE, 900, 504}},
     {Mouse(MouseWheel, 16384, 16384, -120), Mouse(MouseMove, 32768, 32768)},
     false},
    {"MoveAfterKeyIsAdded",
     {{WM_MOUSEMOVE, 500, 279}, {WM_KEYDOWN, 'A', 0, 0x001E0001}, {WM_MOUSEMOVE, 900, 504}},
     {Mouse(MouseMove, 16384, 16384), Key(1, 'A'), Mouse(MouseMove, 32768, 32768)},
     false},
    {"MoveAfterReleaseIsAdded",
     {{WM_LBUTTONDOWN, 500, 279}, {WM_LBUTTONUP, 500, 279}, {WM_MOUSEMOVE, 900, 504}},
     {Mouse(MouseLeftDown, 16384, 16384), Mouse(MouseLeftUp, 16384, 16384), Mouse(MouseMove, 32768, 32768)},
     false},
};

class MouseMappingTest : public ViewerInputTest, public testing::WithParamInterface<MouseCase> {};

TEST_P(MouseMappingTest, QueuesTheMappedEvents) {
  const MouseCase& c = GetParam();
  UseTestPicture();
  DeliverAll(c.steps);
  EXPECT_EQ(QueuedEvents(), c.queued);
  EXPECT_EQ(WindowHoldsCapture(), c.capturedAfter);
  EXPECT_EQ(appState.stopRequested, 0);
}

std::string MouseCaseName(const testing::TestParamInfo<MouseCase>& info) { return info.param.name; }
void PrintTo(const MouseCase& c, std::ostream* out) { *out << c.name; }
INSTANTIATE_TEST_SUITE_P(Table, MouseMappingTest, testing::ValuesIn(mouseCases), MouseCaseName);

TEST_F(ViewerInputTest, WheelNotchTowardsTheUserIsSentAsBytes88FF) {
  UseTestPicture();
  Deliver({WM_MOUSEWHEEL, InsideX, InsideY, -120});
  ASSERT_EQ(appState.queueCount, 1);
  const unsigned char expected[8] = {MsgMouse, MouseWheel, 0x00, 0x40, 0x00, 0x40, 0x88, 0xFF};
  EXPECT_EQ(memcmp(appState.inputQueue[appState.queueHead].bytes, expected, 8), 0);
}

struct KeyCase {
  const char* name;
  UINT message;
  WPARAM virtualKey;
  LPARAM lParam;
  bool queued;
  int down;
  bool closesWindow;
};

const LPARAM AltContext = 0x20000000;
const KeyCase keyCases[] = {
    {"LetterDown", WM_KEYDOWN, 'A', 0x001E0001, true, 1, false},
    {"LetterUp", WM_KEYUP, 'A', (LPARAM)0xC01E0001, true, 0, false},
    {"AutoRepeatedDown", WM_KEYDOWN, 'A', 0x401E0001, true, 1, false},
    {"EnterDown", WM_KEYDOWN, VK_RETURN, 0x001C0001, true, 1, false},
    {"ArrowDown", WM_KEYDOWN, VK_LEFT, 0x014B0001, true, 1, false},
    {"AltItself", WM_SYSKEYDOWN, VK_MENU, AltContext | 0x00380001, true, 1, false},
    {"AltLetterDown", WM_SYSKEYDOWN, 'T', AltContext | 0x00140001, true, 1, false},
    {"AltLetterUp", WM_SYSKEYUP, 'T', AltContext | (LPARAM)0xC0140001, true, 0, false},
    {"CtrlAltLetter", WM_KEYDOWN, 'T', AltContext | 0x00140001, true, 1, false},
    {"F10AloneOpensNoMenu", WM_SYSKEYDOWN, VK_F10, 0x00440001, true, 1, false},
    {"F4Down", WM_KEYDOWN, VK_F4, 0x003E0001, true, 1, false},
    {"F4Up", WM_KEYUP, VK_F4, (LPARAM)0xC03E0001, true, 0, false},
    {"AltF4DownClosesTheWindow", WM_SYSKEYDOWN, VK_F4, AltContext | 0x003E0001, false, 0, true},
    {"AltF4UpStaysLocal", WM_SYSKEYUP, VK_F4, AltContext | (LPARAM)0xC03E0001, false, 0, false},
    {"CtrlAltF4StaysLocal", WM_KEYDOWN, VK_F4, AltContext | 0x003E0001, false, 0, false},
    // Codes the host refuses (it injects 8..254 only) would end the session there.
    {"UnmappedKeyFFStaysLocal", WM_KEYDOWN, 0xFF, 0x00000001, false, 0, false},
    {"UnmappedKeyFFUpStaysLocal", WM_KEYUP, 0xFF, (LPARAM)0xC0000001, false, 0, false},
    {"CodeBelowTheRangeStaysLocal", WM_KEYDOWN, 0x07, 0x00000001, false, 0, false},
    {"LowestCodeSent", WM_KEYDOWN, VK_BACK, 0x000E0001, true, 1, false},
    {"HighestCodeSent", WM_KEYDOWN, 0xFE, 0x00000001, true, 1, false},
};

class KeyCaptureTest : public ViewerInputTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeyCaptureTest, QueuesEveryKeyButAltF4) {
  const KeyCase& c = GetParam();
  SendMessageA(appState.mainWindow, c.message, c.virtualKey, c.lParam);
  // Alt+F4 closes through a posted WM_SYSCOMMAND.
  PumpMessages();
  std::vector<Queued> expected;
  if (c.queued) expected.push_back(Key(c.down, (int)c.virtualKey));
  EXPECT_EQ(QueuedEvents(), expected);
  EXPECT_EQ(appState.closeRequested, c.closesWindow ? 1 : 0);
  EXPECT_EQ(appState.stopRequested, c.closesWindow ? 1 : 0) << "closing the viewer window stops the session";
  EXPECT_TRUE(IsWindow(appState.mainWindow)) << "the window goes only at SessionEnded";
}

std::string KeyCaseName(const testing::TestParamInfo<KeyCase>& info) { return info.param.name; }
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }
INSTANTIATE_TEST_SUITE_P(Table, KeyCaptureTest, testing::ValuesIn(keyCases), KeyCaseName);

TEST_F(ViewerInputTest, LosingTheFocusQueuesOneReleaseAll) {
  SetFocus(appState.mainWindow);
  ASSERT_EQ(GetFocus(), appState.mainWindow);
  SetFocus(nullptr);
  PumpMessages();
  EXPECT_EQ(QueuedEvents(), (std::vector<Queued>{Queued{MsgReleaseAll, 0, 0, 0, 0}}));
  const unsigned char expected[8] = {MsgReleaseAll, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(appState.inputQueue[appState.queueHead].bytes, expected, 8), 0);
}

TEST_F(ViewerInputTest, NothingIsSentBeforeTheFirstPicture) {
  ASSERT_TRUE(IsRectEmpty(&appState.imageRect)) << "emptied when the viewer window opened";
  RECT client;
  GetClientRect(appState.mainWindow, &client);
  int cx = client.right / 2, cy = (client.bottom + BarHeight) / 2;
  DeliverAll({{WM_MOUSEMOVE, cx, cy},
              {WM_LBUTTONDOWN, cx, cy},
              {WM_MOUSEMOVE, cx + 5, cy},
              {WM_LBUTTONUP, cx, cy},
              {WM_MOUSEWHEEL, cx, cy, -120}});
  EXPECT_EQ(appState.queueCount, 0);
  EXPECT_FALSE(WindowHoldsCapture());
  // Not even while the window holds the mouse capture.
  SetCapture(appState.mainWindow);
  DeliverAll({{WM_MOUSEMOVE, cx, cy}, {WM_LBUTTONUP, cx, cy}});
  EXPECT_EQ(appState.queueCount, 0);
  ReleaseCapture();

  AcquireSRWLockExclusive(&appState.frameLock);
  appState.frameWidth = 1600;
  appState.frameHeight = 900;
  ReleaseSRWLockExclusive(&appState.frameLock);
  PostMessageA(appState.mainWindow, WM_APP_FRAME, 0, 0);
  ASSERT_TRUE(PumpUntil([] { return !IsRectEmpty(&appState.imageRect); })) << "the paint places the picture";
  RECT image = appState.imageRect;
  RECT laidOut;
  ASSERT_TRUE(LayoutViewerPicture(client.right, client.bottom, 1600, 900, &laidOut));
  EXPECT_TRUE(EqualRect(&image, &laidOut));
  Deliver({WM_MOUSEMOVE, image.left, image.bottom - 1});
  int y = MulDiv(image.bottom - 1 - image.top, 65535, image.bottom - image.top);
  EXPECT_EQ(QueuedEvents(), (std::vector<Queued>{Mouse(MouseMove, 0, y)}));
}

TEST_F(ViewerInputTest, StopPressIsNeverForwarded) {
  UseTestPicture();
  PumpMessages();
  POINT stop = ButtonCentre(BtnCancel);
  ClickAt(stop.x, stop.y);
  PumpMessages();
  EXPECT_EQ(appState.stopRequested, 1);
  EXPECT_EQ(appState.queueCount, 0);
  EXPECT_FALSE(WindowHoldsCapture());
  EXPECT_EQ(appState.screenState, Viewing) << "the screen waits for SessionEnded";
}

// A button held when the session ends: the card screens get their mouse back at the release.
TEST_F(ViewerInputTest, CaptureHeldAtSessionEndIsLetGoAtTheRelease) {
  UseTestPicture();
  Deliver({WM_LBUTTONDOWN, InsideX, InsideY});
  ASSERT_TRUE(WindowHoldsCapture());
  Notify(SessionEnded, "Session ended");
  ASSERT_EQ(appState.screenState, Home);
  Deliver({WM_LBUTTONUP, 5, 5});
  EXPECT_FALSE(WindowHoldsCapture());
}

// Outside Viewing with control every message goes to DefWindowProcA: no
// event, no capture, no release-all.
struct UncapturedCase {
  const char* name;
  int state;
  int control;
};

const UncapturedCase uncapturedCases[] = {
    {"ViewOnly", Viewing, 0},
    {"AwaitingApproval", AwaitingApproval, 1},
    {"Connecting", Connecting, 1},
};

class UncapturedTest : public ViewerInputTest, public testing::WithParamInterface<UncapturedCase> {
 protected:
  void SetUp() override {
    const UncapturedCase& c = GetParam();
    if (c.state == Viewing) {
      OpenViewer(c.control);
    } else {
      OpenMainWindow();
      WalkTo(c.state);
      appState.controlGranted = c.control;
    }
  }
};

TEST_P(UncapturedTest, CapturesNothing) {
  UseTestPicture();
  PumpMessages();
  ASSERT_EQ(HitTestButtons(POINT{InsideX, InsideY}), 0) << "the point must miss every button";
  DeliverAll({{WM_MOUSEMOVE, InsideX, InsideY},
              {WM_LBUTTONDOWN, InsideX, InsideY},
              {WM_MOUSEMOVE, 900, 504},
              {WM_LBUTTONUP, InsideX, InsideY},
              {WM_RBUTTONDOWN, InsideX, InsideY},
              {WM_RBUTTONUP, InsideX, InsideY},
              {WM_MOUSEWHEEL, InsideX, InsideY, -120},
              {WM_KEYDOWN, 'A', 0, 0x001E0001},
              {WM_KEYUP, 'A', 0, (LPARAM)0xC01E0001},
              {WM_SYSKEYDOWN, 'T', 0, AltContext | 0x00140001},
              {WM_SYSKEYUP, 'T', 0, AltContext | (LPARAM)0xC0140001}});
  EXPECT_FALSE(WindowHoldsCapture());
  SetFocus(appState.mainWindow);
  SetFocus(nullptr);
  PumpMessages();
  EXPECT_EQ(appState.queueCount, 0);
  EXPECT_EQ(appState.stopRequested, 0);
}

std::string UncapturedName(const testing::TestParamInfo<UncapturedCase>& info) { return info.param.name; }
void PrintTo(const UncapturedCase& c, std::ostream* out) { *out << c.name; }
INSTANTIATE_TEST_SUITE_P(Table, UncapturedTest, testing::ValuesIn(uncapturedCases), UncapturedName);

// Ends the process if the UI thread hangs, as it would by stopping the
// session while still holding stateLock.
struct HangWatch {
  HANDLE done = nullptr;
  HANDLE thread = nullptr;
};

DWORD WINAPI WatchForHang(LPVOID done) {
  if (WaitForSingleObject((HANDLE)done, 10000) == WAIT_TIMEOUT) {
    fprintf(stderr, "the UI thread hung in EnqueueInput (stateLock held into RequestStop?)\n");
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  return 0;
}

HangWatch StartHangWatch() {
  HangWatch watch;
  watch.done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  watch.thread = CreateThread(nullptr, 0, WatchForHang, watch.done, 0, nullptr);
  return watch;
}

void EndHangWatch(HangWatch* watch) {
  SetEvent(watch->done);
  WaitForSingleObject(watch->thread, INFINITE);
  CloseHandle(watch->thread);
  CloseHandle(watch->done);
}

enum FullQueueOutcome { StopsTheSession, ReplacesTheNewestMove, DroppedAlone };

struct FullQueueCase {
  const char* name;
  bool newestIsMove;
  std::vector<Step> steps;
  FullQueueOutcome outcome;
};

const FullQueueCase fullQueueCases[] = {
    {"MovesReplaceTheNewestMove",
     true,
     {{WM_MOUSEMOVE, 500, 279}, {WM_MOUSEMOVE, 600, 300}, {WM_MOUSEMOVE, 900, 504}},
     ReplacesTheNewestMove},
    {"KeyStops", true, {{WM_KEYDOWN, 'A', 0, 0x001E0001}}, StopsTheSession},
    // A held key on a link that is behind: its repeats go, the session stays.
    {"AutoRepeatsAreDropped",
     false,
     {{WM_KEYDOWN, 'A', 0, 0x401E0001},
      {WM_KEYDOWN, 'A', 0, 0x401E0001},
      {WM_SYSKEYDOWN, 'T', 0, 0x60140001}},
     DroppedAlone},
    // The previous-state bit is set on every key-up: a release is no repeat.
    {"KeyUpStops", false, {{WM_KEYUP, 'A', 0, (LPARAM)0xC01E0001}}, StopsTheSession},
    {"PressStops", true, {{WM_LBUTTONDOWN, 500, 279}}, StopsTheSession},
    {"WheelStops", true, {{WM_MOUSEWHEEL, 500, 279, -120}}, StopsTheSession},
    {"ReleaseAllStops", true, {{WM_KILLFOCUS, 0, 0}}, StopsTheSession},
    {"MoveAfterAKeyStops", false, {{WM_MOUSEMOVE, 500, 279}}, StopsTheSession},
};

class FullQueueTest : public ViewerInputTest, public testing::WithParamInterface<FullQueueCase> {};

// The ring wraps: the oldest entry sits at slot 200, the newest at slot 199.
TEST_P(FullQueueTest, TakesOnlyMovesOntoAMove) {
  const FullQueueCase& c = GetParam();
  UseTestPicture();
  appState.queueHead = 200;
  appState.queueCount = InputQueueSize;
  for (int i = 0; i < InputQueueSize; i++)
    appState.inputQueue[i] = MakeKeyEvent(1, (uint16_t)(0x41 + i % 26));
  const int newest = 199;
  if (c.newestIsMove) appState.inputQueue[newest] = MakeMouseEvent(MouseMove, 1, 2, 0);
  std::vector<Queued> before = QueuedEvents();

  HangWatch watch = StartHangWatch();
  DeliverAll(c.steps);
  EndHangWatch(&watch);

  EXPECT_EQ(appState.stopRequested, c.outcome == StopsTheSession ? 1 : 0);
  EXPECT_EQ(appState.queueCount, InputQueueSize);
  EXPECT_EQ(appState.queueHead, 200);
  std::vector<Queued> after = QueuedEvents();
  if (c.outcome != ReplacesTheNewestMove) {
    EXPECT_EQ(after, before) << "the new event is dropped";
  } else {
    EXPECT_EQ(std::vector<Queued>(after.begin(), after.end() - 1),
              std::vector<Queued>(before.begin(), before.end() - 1));
    EXPECT_EQ(after.back(), Mouse(MouseMove, 32768, 32768)) << "the newest move holds the last position";
  }
}

std::string FullQueueName(const testing::TestParamInfo<FullQueueCase>& info) { return info.param.name; }
void PrintTo(const FullQueueCase& c, std::ostream* out) { *out << c.name; }
INSTANTIATE_TEST_SUITE_P(Table, FullQueueTest, testing::ValuesIn(fullQueueCases), FullQueueName);

TEST_F(ViewerInputTest, QueueWrapsAroundTheRing) {
  UseTestPicture();
  appState.queueHead = 255;
  appState.queueCount = 1;
  appState.inputQueue[255] = MakeMouseEvent(MouseMove, 1, 2, 0);
  DeliverAll({{WM_MOUSEMOVE, 900, 504}, {WM_KEYDOWN, 'B', 0, 0x00300001}});
  EXPECT_EQ(QueuedEvents(), (std::vector<Queued>{Mouse(MouseMove, 32768, 32768), Key(1, 'B')}));
  EXPECT_EQ(ReadQueued(appState.inputQueue[0]), Key(1, 'B')) << "the slot after 255 is 0";
}

// Real input through the X server: xdotool's pointer and keys reach the window
// as they would from a person at the viewer.
class RealInputTest : public ViewerInputTest {
 protected:
  void SetUp() override {
    ViewerInputTest::SetUp();
    AcquireSRWLockExclusive(&appState.frameLock);
    appState.frameWidth = 1600;
    appState.frameHeight = 900;
    ReleaseSRWLockExclusive(&appState.frameLock);
    PostMessageA(appState.mainWindow, WM_APP_FRAME, 0, 0);
    ASSERT_TRUE(PumpUntil([] { return !IsRectEmpty(&appState.imageRect); }));
    unsigned long long xWindow =
        (unsigned long long)(ULONG_PTR)GetPropA(appState.mainWindow, "__wine_x11_whole_window");
    ASSERT_EQ(RunUnixCommand("xdotool windowactivate --sync " + std::to_string(xWindow)), 0);
    ASSERT_TRUE(PumpUntil([] { return GetForegroundWindow() == appState.mainWindow; }, 5000));
    SetFocus(appState.mainWindow);
    PumpFor(100);
    ClearQueue();
  }
  // A test that failed half-way must not leave the X server's button held for the next one.
  void TearDown() override {
    RunUnixCommand("xdotool mouseup 1");
    RunUnixCommand("xdotool mouseup 3");
    ViewerInputTest::TearDown();
  }
  void ClearQueue() {
    appState.queueHead = 0;
    appState.queueCount = 0;
  }
  // The screen point of a client point.
  static POINT OnScreen(int x, int y) {
    POINT p = {x, y};
    ClientToScreen(appState.mainWindow, &p);
    return p;
  }
  static void Xdotool(const std::string& arguments) { ASSERT_EQ(RunUnixCommand("xdotool " + arguments), 0); }
  static bool WaitForQueued(int count) {
    return PumpUntil([=] { return appState.queueCount >= count; }, 5000);
  }
  static int MapX(int clientX) {
    const RECT& r = appState.imageRect;
    return MulDiv(clientX - r.left, 65535, r.right - r.left);
  }
  static int MapY(int clientY) {
    const RECT& r = appState.imageRect;
    return MulDiv(clientY - r.top, 65535, r.bottom - r.top);
  }
  // Puts the pointer on the picture's centre and waits for its move to be queued; the
  // centre's client point, and its screen point in *onScreen.
  static POINT PointAtPictureCentre(POINT* onScreen) {
    const RECT& image = appState.imageRect;
    POINT centre = {(image.left + image.right) / 2, (image.top + image.bottom) / 2};
    *onScreen = OnScreen(centre.x, centre.y);
    Xdotool("mousemove " + std::to_string(onScreen->x) + " " + std::to_string(onScreen->y));
    EXPECT_TRUE(WaitForQueued(1)) << "the move to the picture's centre was not queued";
    return centre;
  }
};

TEST_F(RealInputTest, PointerDragOutOfTheWindowAndWheel) {
  POINT centre;
  POINT client = PointAtPictureCentre(&centre);
  ASSERT_FALSE(HasFailure());
  int cx = client.x, cy = client.y;
  Xdotool("mousedown 1");
  ASSERT_TRUE(WaitForQueued(2));
  EXPECT_TRUE(WindowHoldsCapture());
  // The screen's corner lies on the window's title bar, above and left of the client area.
  Xdotool("mousemove 0 0");
  ASSERT_TRUE(WaitForQueued(3));
  PumpFor(200);
  Xdotool("mouseup 1");
  ASSERT_TRUE(WaitForQueued(4));
  EXPECT_FALSE(WindowHoldsCapture());
  Xdotool("mousemove " + std::to_string(centre.x) + " " + std::to_string(centre.y) + " click 5");
  ASSERT_TRUE(WaitForQueued(6));
  PumpFor(200);
  std::vector<Queued> expected = {Mouse(MouseMove, MapX(cx), MapY(cy)),
                                  Mouse(MouseLeftDown, MapX(cx), MapY(cy)),
                                  Mouse(MouseMove, 0, 0),
                                  Mouse(MouseLeftUp, 0, 0),
                                  Mouse(MouseMove, MapX(cx), MapY(cy)),
                                  Mouse(MouseWheel, MapX(cx), MapY(cy), -120)};
  EXPECT_EQ(QueuedEvents(), expected);
}

// Right pressed, left pressed and released, pointer out, right released: the
// right release is sent too, so the host is never left holding the button.
TEST_F(RealInputTest, EveryPressSentHasItsRelease) {
  POINT centre;
  PointAtPictureCentre(&centre);
  ASSERT_FALSE(HasFailure());
  Xdotool("mousedown 3");
  ASSERT_TRUE(WaitForQueued(2));
  Xdotool("mousedown 1");
  ASSERT_TRUE(WaitForQueued(3));
  Xdotool("mouseup 1");
  ASSERT_TRUE(WaitForQueued(4));
  EXPECT_TRUE(WindowHoldsCapture()) << "the right button is still down";
  Xdotool("mousemove 0 0");
  PumpFor(200);
  Xdotool("mouseup 3");
  PumpFor(300);
  EXPECT_FALSE(WindowHoldsCapture());
  std::vector<Queued> queued = QueuedEvents();
  int rightDowns = 0, rightUps = 0, leftDowns = 0, leftUps = 0;
  for (const Queued& q : queued) {
    ASSERT_EQ(q.type, MsgMouse);
    rightDowns += q.action == MouseRightDown;
    rightUps += q.action == MouseRightUp;
    leftDowns += q.action == MouseLeftDown;
    leftUps += q.action == MouseLeftUp;
  }
  EXPECT_EQ(rightDowns, 1);
  EXPECT_EQ(rightUps, 1) << "the right release is sent";
  EXPECT_EQ(leftDowns, 1);
  EXPECT_EQ(leftUps, 1);
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(queued.back(), Mouse(MouseRightUp, 0, 0)) << "sent last, clamped to the corner";
}

TEST_F(RealInputTest, TypedKeysArriveInOrder) {
  Xdotool("key a Return Left ctrl+alt+t");
  ASSERT_TRUE(WaitForQueued(12));
  PumpFor(200);
  std::vector<Queued> queued = QueuedEvents();
  std::vector<int> downs, ups;
  for (const Queued& q : queued) {
    ASSERT_EQ(q.type, MsgKey);
    (q.action ? downs : ups).push_back(q.value);
  }
  EXPECT_EQ(downs, (std::vector<int>{'A', VK_RETURN, VK_LEFT, VK_CONTROL, VK_MENU, 'T'}));
  EXPECT_EQ(ups.size(), 6u) << "every key let go again";
  EXPECT_EQ(queued[0], Key(1, 'A'));
  EXPECT_EQ(queued[1], Key(0, 'A'));
}

}  // namespace
