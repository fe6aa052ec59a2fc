// The host's reading of remote input: every mouse action and its flags, the
// extended keys, the ranges that end the session, and the table of what
// remote input holds down with the releases planned from it.
#include "screen/input_translation.h"
#include "session/message_catalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

namespace {

using Message = std::vector<unsigned char>;

constexpr uint32_t MoveAbsolute = 0x0001 | 0x8000;

struct Decision {
  ReceiverStep step;
  InjectedInput injection;
};

Decision Decide(const Message& message, HeldInput* held, int controlAllowed = 1) {
  Decision d = {ReceiverEnds, {}};
  memset(&d.injection, 0xA5, sizeof(d.injection));  // what is not filled in shows
  d.step = DecideViewerMessage(message.data(), (uint32_t)message.size(), controlAllowed, held, &d.injection);
  return d;
}

Message Mouse(unsigned char action, unsigned char valueLow, unsigned char valueHigh) {
  // x 0x1234, y 0xFFFF: unsigned, never read as negative.
  return {MsgMouse, action, 0x34, 0x12, 0xFF, 0xFF, valueLow, valueHigh};
}

Message Key(unsigned char state, uint16_t code) {
  return {MsgKey, state, 0, 0, 0, 0, (unsigned char)(code & 0xFF), (unsigned char)(code >> 8)};
}

struct MouseCase {
  const char* name;
  Message message;
  uint32_t flags;
  uint32_t mouseData;
  int heldBefore;  // left and right buttons held before (1 left, 2 right, 3 both)
  int heldAfter;
};

void PrintTo(const MouseCase& c, std::ostream* out) { *out << c.name; }

const MouseCase MouseCases[] = {
    {"Move", Mouse(MouseMove, 0, 0), MoveAbsolute, 0, 3, 3},
    {"MoveIgnoresTheValue", Mouse(MouseMove, 0x88, 0xFF), MoveAbsolute, 0, 0, 0},
    {"LeftDown", Mouse(MouseLeftDown, 0, 0), MoveAbsolute | 0x0002, 0, 2, 3},
    {"LeftUp", Mouse(MouseLeftUp, 0, 0), MoveAbsolute | 0x0004, 0, 3, 2},
    {"RightDown", Mouse(MouseRightDown, 0, 0), MoveAbsolute | 0x0008, 0, 1, 3},
    {"RightUp", Mouse(MouseRightUp, 0, 0), MoveAbsolute | 0x0010, 0, 3, 1},
    {"ButtonIgnoresTheValue", Mouse(MouseRightDown, 0x88, 0xFF), MoveAbsolute | 0x0008, 0, 0, 2},
    {"WheelTowardsTheUser", Mouse(MouseWheel, 0x88, 0xFF), MoveAbsolute | 0x0800, 0xFFFFFF88u, 3, 3},
    {"WheelAway", Mouse(MouseWheel, 0x78, 0x00), MoveAbsolute | 0x0800, 120, 0, 0},
    {"WheelMostNegative", Mouse(MouseWheel, 0x00, 0x80), MoveAbsolute | 0x0800, 0xFFFF8000u, 0, 0},
    {"WheelMostPositive", Mouse(MouseWheel, 0xFF, 0x7F), MoveAbsolute | 0x0800, 0x7FFF, 0, 0},
};

class MouseTranslationTest : public ::testing::TestWithParam<MouseCase> {};

TEST_P(MouseTranslationTest, InjectsAMoveWithTheActionsFlagAndUpdatesTheButtons) {
  const MouseCase& c = GetParam();
  HeldInput held = {};
  held.entries[HeldLeftButton] = (c.heldBefore & 1) != 0;
  held.entries[HeldRightButton] = (c.heldBefore & 2) != 0;

  Decision d = Decide(c.message, &held);
  ASSERT_EQ(d.step, ReceiverInjects);
  EXPECT_EQ(d.injection.kind, InjectedMouse);
  EXPECT_EQ(d.injection.dx, 0x1234);
  EXPECT_EQ(d.injection.dy, 65535);
  EXPECT_EQ(d.injection.dwFlags, c.flags);
  EXPECT_EQ(d.injection.mouseData, c.mouseData);
  EXPECT_EQ(held.entries[HeldLeftButton], (c.heldAfter & 1) != 0);
  EXPECT_EQ(held.entries[HeldRightButton], (c.heldAfter & 2) != 0);
  for (int k = 0; k < HeldLeftButton; k++) ASSERT_EQ(held.entries[k], 0) << k;
}

INSTANTIATE_TEST_SUITE_P(Actions, MouseTranslationTest, ::testing::ValuesIn(MouseCases),
                         [](const ::testing::TestParamInfo<MouseCase>& info) { return info.param.name; });

TEST(MouseActionFlagTest, FollowsTheActionTable) {
  const uint32_t expected[] = {0, 0x0002, 0x0004, 0x0008, 0x0010, 0x0800};
  for (int action = 0; action <= 5; action++) EXPECT_EQ(MouseActionFlag(action), expected[action]) << action;
}

struct KeyCase {
  int code;
  int extended;
};

const KeyCase KeyCases[] = {
    {163, 1}, {162, 0}, {165, 1}, {164, 0}, {45, 1}, {44, 0},  {46, 1},  {47, 0},
    {33, 1},  {32, 0},  {40, 1},  {41, 0},  {8, 0},  {254, 0}, {'A', 0},
};

TEST(KeyTranslationTest, InjectsTheKeyWithTheExtendedFlagOfItsCodeAndRecordsItsState) {
  for (const KeyCase& c : KeyCases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    HeldInput held = {};
    Decision down = Decide(Key(1, (uint16_t)c.code), &held);
    ASSERT_EQ(down.step, ReceiverInjects);
    EXPECT_EQ(down.injection.kind, InjectedKeyboard);
    EXPECT_EQ(down.injection.wVk, c.code);
    EXPECT_EQ(down.injection.wScan, 0);
    EXPECT_EQ(down.injection.dwFlags, c.extended ? 0x0001u : 0u);
    EXPECT_EQ(held.entries[c.code], 1);

    Decision up = Decide(Key(0, (uint16_t)c.code), &held);
    ASSERT_EQ(up.step, ReceiverInjects);
    EXPECT_EQ(up.injection.wVk, c.code);
    EXPECT_EQ(up.injection.dwFlags, 0x0002u | (c.extended ? 0x0001u : 0u));
    EXPECT_EQ(held.entries[c.code], 0);
  }
}

TEST(KeyTranslationTest, OnlyTwelveKeysAreExtended) {
  int count = 0;
  for (int code = 0; code < 256; code++) count += IsExtendedKey(code);
  EXPECT_EQ(count, 12);
}

TEST(KeyTranslationTest, BytesTwoToFiveAreNotRead) {
  HeldInput held = {};
  Decision d = Decide({MsgKey, 1, 0xFF, 0xFF, 0xFF, 0xFF, 'A', 0}, &held);
  ASSERT_EQ(d.step, ReceiverInjects);
  EXPECT_EQ(d.injection.wVk, 'A');
  EXPECT_EQ(d.injection.dwFlags, 0u);
}

struct RefusedCase {
  const char* name;
  Message message;
  int controlAllowed;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

const RefusedCase RefusedCases[] = {
    {"KeyStateTwo", Key(2, 'A'), 1},
    {"KeyState255", Key(255, 'A'), 1},
    {"KeyCodeSeven", Key(1, 7), 1},
    {"KeyCodeZero", Key(0, 0), 1},
    {"KeyCode255", Key(1, 255), 1},
    {"KeyCode256", Key(1, 256), 1},
    {"KeyCodeMinusOne", Key(0, 0xFFFF), 1},
    {"KeyCodeMostNegative", Key(1, 0x8000), 1},
    {"KeyCodeWithAHighByte", Key(1, 0x0141), 1},
    {"MouseActionSix", Mouse(6, 0, 0), 1},
    {"MouseAction255", Mouse(255, 0, 0), 1},
    {"ViewOnlyMouse", Mouse(MouseMove, 0, 0), 0},
    {"ViewOnlyKey", Key(1, 'A'), 0},
    {"ViewOnlyReleaseAll", {MsgReleaseAll, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"EightBytesOfAnotherType", {MsgScreenFrame, 0, 0, 0, 0, 0, 0, 0}, 1},
    {"EightBytesOfAcknowledgement", {MsgFrameAck, 0, 0, 0, 0, 0, 0, 0}, 1},
    {"OneByteConnectRequest", {MsgConnectRequest}, 1},
    {"OneByteMouse", {MsgMouse}, 1},
    {"NothingReceived", {}, 1},
    {"TwoBytes", {MsgFrameAck, 0}, 1},
    {"SevenBytesOfAKey", {MsgKey, 1, 0, 0, 0, 0, 'A'}, 1},
    {"NineBytesOfAKey", {MsgKey, 1, 0, 0, 0, 0, 'A', 0, 0}, 1},
};

class RefusedMessageTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedMessageTest, EndsTheReceiverWithoutTouchingTheTable) {
  const RefusedCase& c = GetParam();
  HeldInput held = {};
  held.entries[(int)'B'] = 1;
  HeldInput before = held;
  EXPECT_EQ(Decide(c.message, &held, c.controlAllowed).step, ReceiverEnds);
  EXPECT_EQ(memcmp(&held, &before, sizeof(held)), 0);
}

INSTANTIATE_TEST_SUITE_P(Messages, RefusedMessageTest, ::testing::ValuesIn(RefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(ReceiverStepTest, SignalsAndReleaseAllAreTakenWithoutInjecting) {
  struct Case {
    Message message;
    int controlAllowed;
    ReceiverStep step;
  };
  const Case cases[] = {
      {{MsgKeepAlive}, 0, ReceiverTakesKeepAlive},
      {{MsgKeepAlive}, 1, ReceiverTakesKeepAlive},
      {{MsgFrameAck}, 0, ReceiverTakesFrameAck},
      {{MsgFrameAck}, 1, ReceiverTakesFrameAck},
      {{MsgReleaseAll, 0, 0, 0, 0, 0, 0, 0}, 1, ReceiverReleasesAll},
      // Bytes 1-7 of a release are not read.
      {{MsgReleaseAll, 1, 2, 3, 4, 5, 6, 7}, 1, ReceiverReleasesAll},
  };
  for (const Case& c : cases) {
    HeldInput held = {};
    held.entries[HeldLeftButton] = 1;
    EXPECT_EQ(Decide(c.message, &held, c.controlAllowed).step, c.step) << (int)c.message[0];
    EXPECT_EQ(held.entries[HeldLeftButton], 1) << "only the release plan clears the table";
  }
}

TEST(HeldInputTest, KeyDownThenUpLeavesNothingToRelease) {
  HeldInput held = {};
  const Message messages[] = {
      Key(1, 'A'), Key(1, 163), Mouse(MouseLeftDown, 0, 0), Mouse(MouseRightDown, 0, 0),
      Key(0, 'A'), Key(0, 163), Mouse(MouseLeftUp, 0, 0),   Mouse(MouseRightUp, 0, 0)};
  for (const Message& m : messages) ASSERT_EQ(Decide(m, &held).step, ReceiverInjects);
  HeldRelease releases[MaxHeldReleases];
  EXPECT_EQ(PlanHeldInputRelease(&held, releases), 0);
}

TEST(HeldInputTest, RepeatedDownIsReleasedOnce) {
  HeldInput held = {};
  for (int i = 0; i < 3; i++) ASSERT_EQ(Decide(Key(1, 'A'), &held).step, ReceiverInjects);
  HeldRelease releases[MaxHeldReleases];
  ASSERT_EQ(PlanHeldInputRelease(&held, releases), 1);
  EXPECT_EQ(releases[0].wVk, 'A');
}

TEST(HeldInputTest, ReleasesKeysByCodeThenLeftThenRightAndEmptiesTheTable) {
  HeldInput held = {};
  const Message messages[] = {Mouse(MouseRightDown, 0, 0),
                              Key(1, 163),
                              Mouse(MouseLeftDown, 0, 0),
                              Key(1, 'A'),
                              Key(1, 8),
                              Key(1, 254)};
  for (const Message& m : messages) ASSERT_EQ(Decide(m, &held).step, ReceiverInjects);

  HeldRelease releases[MaxHeldReleases];
  ASSERT_EQ(PlanHeldInputRelease(&held, releases), 6);
  const HeldRelease expected[] = {
      {InjectedKeyboard, 8, 0x0002},   {InjectedKeyboard, 'A', 0x0002}, {InjectedKeyboard, 163, 0x0003},
      {InjectedKeyboard, 254, 0x0002}, {InjectedMouse, 0, 0x0004},      {InjectedMouse, 0, 0x0010},
  };
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(releases[i].kind, expected[i].kind) << i;
    EXPECT_EQ(releases[i].wVk, expected[i].wVk) << i;
    EXPECT_EQ(releases[i].dwFlags, expected[i].dwFlags) << i;
  }
  const HeldInput empty = {};
  EXPECT_EQ(memcmp(&held, &empty, sizeof(held)), 0);
  EXPECT_EQ(PlanHeldInputRelease(&held, releases), 0) << "released twice";
}

TEST(HeldInputTest, EveryKeyAndBothButtonsHeldFitTheReleaseList) {
  HeldInput held = {};
  for (int code = MinKeyCode; code <= MaxKeyCode; code++)
    ASSERT_EQ(Decide(Key(1, (uint16_t)code), &held).step, ReceiverInjects);
  ASSERT_EQ(Decide(Mouse(MouseLeftDown, 0, 0), &held).step, ReceiverInjects);
  ASSERT_EQ(Decide(Mouse(MouseRightDown, 0, 0), &held).step, ReceiverInjects);
  for (int k : {0, 7, 255}) EXPECT_EQ(held.entries[k], 0) << k;
  HeldRelease releases[MaxHeldReleases];
  EXPECT_EQ(PlanHeldInputRelease(&held, releases), MaxHeldReleases);
}

}  // namespace
