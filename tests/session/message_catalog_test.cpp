// The session message set: the InputEvent byte layout and what each receiver accepts.
#include "session/message_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes BytesOf(const InputEvent& event) { return Bytes(event.bytes, event.bytes + InputEventLength); }

TEST(InputEventLayout, BuildersWriteLittleEndianFields) {
  struct Case {
    const char* name;
    InputEvent event;
    Bytes bytes;
  } cases[] = {
      {"Move", MakeMouseEvent(MouseMove, 0x1234, 0xFFFF, 0), {5, 0, 0x34, 0x12, 0xFF, 0xFF, 0, 0}},
      {"WheelDown", MakeMouseEvent(MouseWheel, 1, 2, -120), {5, 5, 1, 0, 2, 0, 0x88, 0xFF}},
      {"WheelUp", MakeMouseEvent(MouseWheel, 0, 0, 120), {5, 5, 0, 0, 0, 0, 0x78, 0x00}},
      // A delta means nothing to a button: the value field stays 0.
      {"ButtonIgnoresDelta", MakeMouseEvent(MouseRightUp, 0, 0, 99), {5, 4, 0, 0, 0, 0, 0, 0}},
      {"KeyDown", MakeKeyEvent(1, 0x41), {6, 1, 0, 0, 0, 0, 0x41, 0}},
      {"KeyUp", MakeKeyEvent(0, 254), {6, 0, 0, 0, 0, 0, 254, 0}},
      {"ReleaseAll", MakeReleaseAllEvent(), {8, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(BytesOf(c.event), c.bytes) << c.name;
}

TEST(InputEventLayout, ReadersUndoTheBuilders) {
  InputEvent wheel = MakeMouseEvent(MouseWheel, 65535, 32768, -120);
  EXPECT_EQ(InputEventAction(wheel.bytes), MouseWheel);
  EXPECT_EQ(InputEventX(wheel.bytes), 65535);
  EXPECT_EQ(InputEventY(wheel.bytes), 32768);
  EXPECT_EQ(InputEventWheelDelta(wheel.bytes), -120);
  InputEvent key = MakeKeyEvent(1, 0x7B);
  EXPECT_EQ(InputEventAction(key.bytes), 1);
  EXPECT_EQ(InputEventKeyCode(key.bytes), 0x7B);
}

struct Message {
  const char* name;
  Bytes bytes;
  int expected;
};

TEST(ApprovalMessages, GrantLevelOrRefusal) {
  unsigned char grant[AccessGrantLength];
  WriteAccessGrant(1, grant);
  EXPECT_EQ(Bytes(grant, grant + 2), Bytes({2, 1}));
  WriteAccessGrant(0, grant);
  EXPECT_EQ(Bytes(grant, grant + 2), Bytes({2, 0}));

  const Message grants[] = {
      {"ControlAllowed", {2, 1}, 1}, {"ViewOnly", {2, 0}, 0},     {"LevelTwo", {2, 2}, -1},
      {"LevelHigh", {2, 0xFF}, -1},  {"OneByte", {2}, -1},        {"ThreeBytes", {2, 1, 0}, -1},
      {"WrongType", {3, 1}, -1},     {"RequestType", {1, 0}, -1},
  };
  for (const Message& m : grants)
    EXPECT_EQ(ReadAccessGrant(m.bytes.data(), (uint32_t)m.bytes.size()), m.expected) << m.name;
  EXPECT_EQ(ReadAccessGrant(nullptr, 0), -1) << "a failed receive has length 0";
}

TEST(ApprovalMessages, RequestIsExactlyOneByteOfTypeOne) {
  const Message requests[] = {
      {"Request", {1}, 1},
      {"TwoBytes", {1, 0}, 0},
      {"FrameAck", {4}, 0},
      {"KeepAlive", {7}, 0},
  };
  for (const Message& m : requests)
    EXPECT_EQ(IsConnectRequest(m.bytes.data(), (uint32_t)m.bytes.size()), m.expected) << m.name;
  EXPECT_EQ(IsConnectRequest(nullptr, 0), 0);
}

Bytes ScreenFrame(size_t length) {
  Bytes frame(length, 0);
  frame[0] = MsgScreenFrame;
  return frame;
}

TEST(MessagesToViewer, KeepAliveOrAFrameWithTiles) {
  const Message messages[] = {
      {"KeepAlive", {7}, ViewerGetsKeepAlive},
      {"OtherOneByteType", {4}, ViewerRefuses},
      {"FrameOfTwoBytes", ScreenFrame(2), ViewerRefuses},
      {"FrameWithoutTiles", ScreenFrame(4), ViewerRefuses},
      {"SmallestFrame", ScreenFrame(MinScreenFrameLength), ViewerGetsScreenFrame},
      {"FiveBytesOfAnotherType", {7, 0, 0, 0, 0}, ViewerRefuses},
      {"InputEvent", BytesOf(MakeMouseEvent(MouseMove, 1, 1, 0)), ViewerRefuses},
      {"Grant", {2, 1}, ViewerRefuses},
  };
  for (const Message& m : messages)
    EXPECT_EQ(ClassifyMessageToViewer(m.bytes.data(), (uint32_t)m.bytes.size()), m.expected) << m.name;
  EXPECT_EQ(ClassifyMessageToViewer(nullptr, 0), ViewerRefuses);
  Bytes largest = ScreenFrame(MaxMessageLength + 1);
  EXPECT_EQ(ClassifyMessageToViewer(largest.data(), MaxMessageLength), ViewerGetsScreenFrame);
  EXPECT_EQ(ClassifyMessageToViewer(largest.data(), MaxMessageLength + 1), ViewerRefuses);
}

Bytes Input(unsigned char type, unsigned char action, uint16_t value) {
  return {type, action, 0, 0, 0, 0, (unsigned char)value, (unsigned char)(value >> 8)};
}

TEST(MessagesToHost, InputOnlyWhenControlledAndInRange) {
  const Message messages[] = {
      {"KeepAlive", {7}, HostGetsKeepAlive},
      {"FrameAck", {4}, HostGetsFrameAck},
      {"OtherOneByteType", {1}, HostRefuses},
      {"TwoBytes", {4, 0}, HostRefuses},
      {"Move", Input(MsgMouse, MouseMove, 0), HostGetsMouse},
      {"Wheel", BytesOf(MakeMouseEvent(MouseWheel, 9, 9, -120)), HostGetsMouse},
      {"MouseActionSix", Input(MsgMouse, 6, 0), HostRefuses},
      {"LowestKey", Input(MsgKey, 1, MinKeyCode), HostGetsKey},
      {"HighestKey", Input(MsgKey, 0, MaxKeyCode), HostGetsKey},
      {"KeyCodeSeven", Input(MsgKey, 1, 7), HostRefuses},
      {"KeyCode255", Input(MsgKey, 1, 255), HostRefuses},
      {"KeyCodeHighByte", Input(MsgKey, 1, 0x0141), HostRefuses},
      {"KeyStateTwo", Input(MsgKey, 2, 0x41), HostRefuses},
      {"ReleaseAll", BytesOf(MakeReleaseAllEvent()), HostGetsReleaseAll},
      {"EightBytesOfFrameType", Input(MsgScreenFrame, 0, 0), HostRefuses},
      {"NineBytes", {5, 0, 0, 0, 0, 0, 0, 0, 0}, HostRefuses},
      {"SevenBytes", {5, 0, 0, 0, 0, 0, 0}, HostRefuses},
  };
  for (const Message& m : messages)
    EXPECT_EQ(ClassifyMessageToHost(m.bytes.data(), (uint32_t)m.bytes.size(), 1), m.expected) << m.name;
  EXPECT_EQ(ClassifyMessageToHost(nullptr, 0, 1), HostRefuses);
}

TEST(MessagesToHost, ViewOnlyRefusesEveryInputEvent) {
  const Bytes inputs[] = {Input(MsgMouse, MouseMove, 0), Input(MsgKey, 1, 0x41),
                          BytesOf(MakeReleaseAllEvent())};
  for (const Bytes& input : inputs) EXPECT_EQ(ClassifyMessageToHost(input.data(), 8, 0), HostRefuses);
  const unsigned char ack[1] = {MsgFrameAck};
  EXPECT_EQ(ClassifyMessageToHost(ack, 1, 0), HostGetsFrameAck);
}

}  // namespace
