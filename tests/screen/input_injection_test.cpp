// Remote input as the host's desktop receives it: messages sent by the viewer
// through the receiver, read back by a probe window in the foreground of this
// prefix (virtual key, extended bit, button, wheel delta, pointer position).
#include "session/message_catalog.h"
#include "tests/screen/input_probe.h"
#include "tests/screen/receiver_harness.h"

#include <cstdio>
#include <ostream>
#include <string>

namespace {

// Injected by the test itself after the receiver has ended: everything the
// receiver injected arrived before it.
constexpr int MarkerKey = VK_F13;

bool IsKeyUp(const ProbeMessage& m) { return m.message == WM_KEYUP || m.message == WM_SYSKEYUP; }
bool IsKeyMessage(const ProbeMessage& m) { return m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST; }

bool HasKeyUp(const std::vector<ProbeMessage>& messages, int virtualKey) {
  for (const ProbeMessage& m : messages)
    if (IsKeyUp(m) && m.virtualKey == virtualKey) return true;
  return false;
}

int CountOf(const std::vector<ProbeMessage>& messages, UINT message, int virtualKey = 0) {
  int count = 0;
  for (const ProbeMessage& m : messages)
    if (m.message == message && m.virtualKey == virtualKey) count++;
  return count;
}

bool IsDown(int virtualKey) { return (GetAsyncKeyState(virtualKey) & 0x8000) != 0; }

// Screen pixel of an absolute coordinate 0..65535 across a side of the screen.
int PixelOf(int absolute, int side) { return (int)(((long long)absolute * side) >> 16); }

Bytes MouseBytes(int action, uint16_t x, uint16_t y) { return EventBytes(MakeMouseEvent(action, x, y, 0)); }
Bytes KeyBytes(int down, int virtualKey) { return EventBytes(MakeKeyEvent(down, (uint16_t)virtualKey)); }

// " message/key/extended" for each, the message in hex.
std::string Describe(const std::vector<ProbeMessage>& messages) {
  std::string text;
  char one[48];
  for (const ProbeMessage& m : messages) {
    snprintf(one, sizeof(one), " %04X/%d/%d", m.message, m.virtualKey, m.extended);
    text += one;
  }
  return text;
}

// Key-ups of the key, as WM_KEYUP or, while Alt is down, WM_SYSKEYUP.
int KeyUpsOf(const std::vector<ProbeMessage>& messages, int virtualKey) {
  return CountOf(messages, WM_KEYUP, virtualKey) + CountOf(messages, WM_SYSKEYUP, virtualKey);
}

bool PointerAt(int x, int y) {
  POINT at;
  return GetCursorPos(&at) && at.x == x && at.y == y;
}

class InjectionTest : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    ASSERT_TRUE(OpenInputProbe()) << "the probe window did not become the foreground window";
  }

  void TearDown() override {
    ReceiverTest::TearDown();
    // Nothing stays down in this prefix for the tests that follow, whatever failed.
    const int keys[] = {'A', 'B', VK_LCONTROL, VK_LMENU, VK_INSERT, MarkerKey};
    for (int key : keys)
      if (IsDown(key)) keybd_event((BYTE)key, 0, KEYEVENTF_KEYUP, 0);
    if (IsDown(VK_RCONTROL)) keybd_event(VK_RCONTROL, 0, KEYEVENTF_KEYUP | KEYEVENTF_EXTENDEDKEY, 0);
    if (IsDown(VK_RMENU)) keybd_event(VK_RMENU, 0, KEYEVENTF_KEYUP | KEYEVENTF_EXTENDEDKEY, 0);
    if (IsDown(VK_LBUTTON)) mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    if (IsDown(VK_RBUTTON)) mouse_event(MOUSEEVENTF_RIGHTUP, 0, 0, 0, 0);
    CloseInputProbe();
  }

  void SendAndWake(const Bytes& message) {
    SendToStage(message);
    ASSERT_TRUE(Woken()) << (int)message[0];
  }

  // Moves the pointer to the point through the receiver. Wine may take a late
  // X event for its pointer and put it back where it was, so the move is
  // repeated until the pointer stays there. false if it never did.
  bool MovePointer(uint16_t x, uint16_t y) {
    const int px = PixelOf(x, GetSystemMetrics(SM_CXSCREEN)), py = PixelOf(y, GetSystemMetrics(SM_CYSCREEN));
    for (int attempt = 0; attempt < 20; attempt++) {
      SendToStage(MouseBytes(MouseMove, x, y));
      if (!Woken()) return false;
      for (int i = 0; i < 50 && !PointerAt(px, py); i++) Sleep(10);
      Sleep(50);
      if (PointerAt(px, py)) return true;
    }
    return false;
  }

  // The viewer's connection drops; the receiver ends; the marker goes in behind
  // whatever the receiver released. Returns the key and button messages before
  // it; *marker, when asked, is the marker's key-up as the probe saw it.
  std::vector<ProbeMessage> DropConnectionThenMark(ProbeMessage* marker = nullptr) {
    shutdown(pair.peer, SD_SEND);
    ExpectReceiverEnded();
    keybd_event(MarkerKey, 0, 0, 0);
    keybd_event(MarkerKey, 0, KEYEVENTF_KEYUP, 0);
    EXPECT_TRUE(WaitForProbe([](const std::vector<ProbeMessage>& m) { return HasKeyUp(m, MarkerKey); }));
    std::vector<ProbeMessage> before;
    bool marked = false;
    for (const ProbeMessage& m : KeyAndButtonMessages(ProbeMessages())) {
      if (IsKeyMessage(m) && m.virtualKey == MarkerKey) marked = true;
      if (!marked) before.push_back(m);
      if (marker != nullptr && IsKeyUp(m) && m.virtualKey == MarkerKey) *marker = m;
    }
    return before;
  }
};

struct KeyCase {
  int code;       // as the viewer sends it
  int delivered;  // wParam of the window message
  int extended;   // bit 24 of its lParam
};

// Names the case in test listings.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << "code " << c.code; }

const KeyCase KeyCases[] = {
    {163, VK_CONTROL, 1},  // right Ctrl
    {162, VK_CONTROL, 0},  // left Ctrl
    {165, VK_MENU, 1},     // right Alt
    {45, VK_INSERT, 1},   {44, VK_SNAPSHOT, 0}, {46, VK_DELETE, 1},
    {33, VK_PRIOR, 1},    {40, VK_DOWN, 1},     {'A', 'A', 0},
};

class KeyDeliveryTest : public InjectionTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyDeliveryTest, ArrivesWithTheExtendedBitOfItsKey) {
  const KeyCase& c = GetParam();
  StartReceiver(1, 0);
  SendAndWake(KeyBytes(1, c.code));
  SendAndWake(KeyBytes(0, c.code));
  ASSERT_TRUE(WaitForProbe([&c](const std::vector<ProbeMessage>& m) { return HasKeyUp(m, c.delivered); }))
      << Describe(ProbeMessages());
  for (const ProbeMessage& m : ProbeMessages()) {
    if (!IsKeyMessage(m)) continue;
    EXPECT_EQ(m.virtualKey, c.delivered);
    EXPECT_EQ(m.extended, c.extended) << "message 0x" << std::hex << m.message;
  }
  EXPECT_FALSE(IsDown(c.code));
}

INSTANTIATE_TEST_SUITE_P(Codes, KeyDeliveryTest, ::testing::ValuesIn(KeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                           return "Code" + std::to_string(info.param.code);
                         });

struct MouseCase {
  const char* name;
  Bytes message;
  UINT delivered;
  int wheelDelta;
};

void PrintTo(const MouseCase& c, std::ostream* out) { *out << c.name; }

// x 16384 and y 49152: a quarter across and three quarters down the screen.
const MouseCase MouseCases[] = {
    {"WheelTowardsTheUser", {MsgMouse, MouseWheel, 0x00, 0x40, 0x00, 0xC0, 0x88, 0xFF}, WM_MOUSEWHEEL, -120},
    {"WheelAway", {MsgMouse, MouseWheel, 0x00, 0x40, 0x00, 0xC0, 0x78, 0x00}, WM_MOUSEWHEEL, 120},
    {"LeftDown", {MsgMouse, MouseLeftDown, 0x00, 0x40, 0x00, 0xC0, 0, 0}, WM_LBUTTONDOWN, 0},
    {"LeftUp", {MsgMouse, MouseLeftUp, 0x00, 0x40, 0x00, 0xC0, 0, 0}, WM_LBUTTONUP, 0},
    {"RightDown", {MsgMouse, MouseRightDown, 0x00, 0x40, 0x00, 0xC0, 0, 0}, WM_RBUTTONDOWN, 0},
    {"RightUp", {MsgMouse, MouseRightUp, 0x00, 0x40, 0x00, 0xC0, 0, 0}, WM_RBUTTONUP, 0},
    // Bytes 6-7 are read for the wheel only.
    {"MoveWithAValue", {MsgMouse, MouseMove, 0x00, 0x40, 0x00, 0xC0, 0x88, 0xFF}, WM_MOUSEMOVE, 0},
};

class MouseDeliveryTest : public InjectionTest, public ::testing::WithParamInterface<MouseCase> {};

// Each event first moves the pointer to its own coordinates: the probe, whose
// client area is the screen, finds it there.
TEST_P(MouseDeliveryTest, ArrivesAtItsCoordinates) {
  const MouseCase& c = GetParam();
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  const int x = PixelOf(16384, cx), y = PixelOf(49152, cy);
  StartReceiver(1, 0);
  // Moved away first, so that only the event's own move can bring the pointer there.
  ASSERT_TRUE(MovePointer(60000, 3000));
  SendAndWake(c.message);
  ASSERT_TRUE(WaitForProbe([&](const std::vector<ProbeMessage>& m) {
    for (const ProbeMessage& one : m)
      if (one.message == c.delivered && one.point.x == x) return true;
    return false;
  })) << Describe(ProbeMessages());
  for (const ProbeMessage& m : ProbeMessages()) {
    if (m.message != c.delivered || m.point.x != x) continue;
    EXPECT_EQ(m.point.y, y);
    EXPECT_EQ(m.wheelDelta, c.wheelDelta);
  }
}

INSTANTIATE_TEST_SUITE_P(Actions, MouseDeliveryTest, ::testing::ValuesIn(MouseCases),
                         [](const ::testing::TestParamInfo<MouseCase>& info) { return info.param.name; });

TEST_F(InjectionTest, DroppedConnectionReleasesTheHeldButtonInPlaceAndTheHeldKeys) {
  StartReceiver(1, 0);
  // The pointer rests where the button goes down, so that the release finds it there.
  ASSERT_TRUE(MovePointer(16384, 49152));
  ClearProbeMessages();
  SendAndWake(MouseBytes(MouseLeftDown, 16384, 49152));
  SendAndWake(KeyBytes(1, 'A'));
  SendAndWake(KeyBytes(1, 163));
  ASSERT_TRUE(IsDown(VK_LBUTTON) && IsDown('A') && IsDown(VK_RCONTROL));

  ProbeMessage marker = {};
  std::vector<ProbeMessage> seen = DropConnectionThenMark(&marker);
  ASSERT_EQ(seen.size(), 6u) << Describe(seen);
  EXPECT_EQ(KeyUpsOf(seen, 'A'), 1) << Describe(seen);
  ASSERT_EQ(KeyUpsOf(seen, VK_CONTROL), 1) << Describe(seen);
  ASSERT_EQ(CountOf(seen, WM_LBUTTONUP), 1) << Describe(seen);
  for (const ProbeMessage& m : seen) {
    // The release of right Ctrl is a release of right Ctrl, as its press was.
    if (m.virtualKey == VK_CONTROL) {
      EXPECT_EQ(m.extended, 1) << Describe(seen);
    }
    if (m.message != WM_LBUTTONUP) continue;
    EXPECT_EQ(m.point.x, PixelOf(16384, GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(m.point.y, PixelOf(49152, GetSystemMetrics(SM_CYSCREEN)));
  }
  // What the focused application and the desktop hold: nothing, right Ctrl included.
  EXPECT_FALSE(marker.rightControlHeld);
  EXPECT_FALSE(marker.leftButtonHeld);
  EXPECT_FALSE(IsDown(VK_LBUTTON));
  EXPECT_FALSE(IsDown('A'));
  EXPECT_FALSE(IsDown(VK_RCONTROL));
  EXPECT_FALSE(IsDown(VK_LCONTROL));
}

TEST_F(InjectionTest, KeyAndButtonPressedAndLetGoLeaveNothingToRelease) {
  StartReceiver(1, 0);
  const Bytes messages[] = {KeyBytes(1, 'B'), KeyBytes(0, 'B'), MouseBytes(MouseRightDown, 100, 100),
                            MouseBytes(MouseRightUp, 100, 100)};
  for (const Bytes& message : messages) SendAndWake(message);

  std::vector<ProbeMessage> seen = DropConnectionThenMark();
  EXPECT_EQ(seen.size(), 4u) << Describe(seen);
  EXPECT_EQ(KeyUpsOf(seen, 'B'), 1);
  EXPECT_EQ(CountOf(seen, WM_RBUTTONUP), 1);
}

TEST_F(InjectionTest, ReleaseAllWithNothingHeldInjectsNothingButWakesTheSendLoop) {
  StartReceiver(1, 0);
  SendAndWake(EventBytes(MakeReleaseAllEvent()));
  EXPECT_TRUE(DropConnectionThenMark().empty());
}

TEST_F(InjectionTest, ReleaseAllReleasesEachHeldInputOnce) {
  StartReceiver(1, 0);
  const Bytes held[] = {MouseBytes(MouseLeftDown, 200, 200), MouseBytes(MouseRightDown, 200, 200),
                        KeyBytes(1, 'A'), KeyBytes(1, 165)};
  for (const Bytes& message : held) SendAndWake(message);
  SendAndWake(EventBytes(MakeReleaseAllEvent()));
  EXPECT_FALSE(IsDown(VK_LBUTTON));
  EXPECT_FALSE(IsDown(VK_RBUTTON));
  EXPECT_FALSE(IsDown('A'));
  EXPECT_FALSE(IsDown(VK_RMENU));
  EXPECT_FALSE(IsDown(VK_LMENU));

  // Released once: the end of the receiver finds the table empty.
  ProbeMessage marker = {};
  std::vector<ProbeMessage> seen = DropConnectionThenMark(&marker);
  EXPECT_EQ(seen.size(), 8u) << Describe(seen);
  EXPECT_EQ(CountOf(seen, WM_LBUTTONUP), 1) << Describe(seen);
  EXPECT_EQ(CountOf(seen, WM_RBUTTONUP), 1) << Describe(seen);
  EXPECT_EQ(KeyUpsOf(seen, 'A'), 1) << Describe(seen);
  EXPECT_EQ(KeyUpsOf(seen, VK_MENU), 1) << Describe(seen);
  EXPECT_FALSE(marker.rightAltHeld);
}

}  // namespace
