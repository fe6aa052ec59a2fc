// The host's input receiver on its own, on a record filled as the sharing
// stage fills it: what it accepts, how it wakes the send loop and counts the
// acknowledgements, and how it ends.
#include "session/message_catalog.h"
#include "tests/screen/receiver_harness.h"

#include <ostream>

namespace {

TEST_F(ReceiverTest, CountsAcknowledgementsAndWakesTheSendLoopForEachAcceptedMessage) {
  StartReceiver(1, 2);
  const Bytes waking[] = {
      Signal(MsgFrameAck),
      EventBytes(MakeMouseEvent(MouseMove, 0, 65535, 0)),
      EventBytes(MakeMouseEvent(MouseLeftDown, 1, 2, 0)),
      EventBytes(MakeMouseEvent(MouseLeftUp, 1, 2, 0)),
      EventBytes(MakeMouseEvent(MouseRightDown, 1, 2, 0)),
      EventBytes(MakeMouseEvent(MouseRightUp, 1, 2, 0)),
      EventBytes(MakeMouseEvent(MouseWheel, 1, 2, -120)),
      EventBytes(MakeKeyEvent(1, MinKeyCode)),
      EventBytes(MakeKeyEvent(0, MaxKeyCode)),
      EventBytes(MakeKeyEvent(1, 163)),
      EventBytes(MakeReleaseAllEvent()),
      Signal(MsgFrameAck),
  };
  for (const Bytes& message : waking) {
    SendToStage(message);
    EXPECT_TRUE(Woken()) << (int)message[0];
  }
  EXPECT_EQ(record.framesInFlight, 0);
  // A keep-alive answer is taken without waking anything; were it to wake the
  // loop, the signal would be there long before this wait ends.
  SendToStage(Signal(MsgKeepAlive));
  EXPECT_EQ(WaitForSingleObject(record.wakeEvent, 300), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(record.receiverDone, 0);
  shutdown(pair.peer, SD_SEND);
  ExpectReceiverEnded();
}

struct ViolationCase {
  const char* name;
  int controlAllowed;
  LONG framesInFlight;
  Bytes accepted;  // sent first and taken, when not empty
  Bytes message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ViolationCase& c, std::ostream* out) { *out << c.name; }

Bytes MouseWithAction(unsigned char action) {
  Bytes bytes = EventBytes(MakeMouseEvent(MouseMove, 5, 6, 0));
  bytes[InputActionOffset] = action;
  return bytes;
}

Bytes KeyWithState(unsigned char state) {
  Bytes bytes = EventBytes(MakeKeyEvent(1, 65));
  bytes[InputActionOffset] = state;
  return bytes;
}

Bytes EightBytesOfType(unsigned char type) {
  Bytes bytes(InputEventLength, 0);
  bytes[0] = type;
  return bytes;
}

const ViolationCase ViolationCases[] = {
    {"ViewOnlyMouse", 0, 0, {}, EventBytes(MakeMouseEvent(MouseMove, 1, 1, 0))},
    {"ViewOnlyKey", 0, 0, {}, EventBytes(MakeKeyEvent(1, 65))},
    {"ViewOnlyReleaseAll", 0, 0, {}, EventBytes(MakeReleaseAllEvent())},
    {"KeyCodeSeven", 1, 0, {}, EventBytes(MakeKeyEvent(1, 7))},
    {"KeyCode255", 1, 0, {}, EventBytes(MakeKeyEvent(0, 255))},
    {"KeyCodeMinusOne", 1, 0, {}, EventBytes(MakeKeyEvent(1, 0xFFFF))},
    {"KeyStateTwo", 1, 0, {}, KeyWithState(2)},
    {"MouseActionSix", 1, 0, {}, MouseWithAction(6)},
    {"EightBytesOfAcknowledgement", 1, 1, {}, EightBytesOfType(MsgFrameAck)},
    {"EightBytesOfKeepAlive", 1, 0, {}, EightBytesOfType(MsgKeepAlive)},
    {"EightBytesOfScreenFrame", 1, 0, {}, EightBytesOfType(MsgScreenFrame)},
    {"OneByteConnectRequest", 1, 0, {}, {MsgConnectRequest}},
    {"OneByteScreenFrame", 1, 0, {}, {MsgScreenFrame}},
    {"OneByteMouse", 1, 0, {}, {MsgMouse}},
    {"TwoBytes", 1, 1, {}, {MsgFrameAck, 0}},
    {"SevenBytes", 1, 0, {}, {MsgMouse, 0, 1, 0, 1, 0, 0}},
    {"NineBytes", 1, 0, {}, {MsgMouse, 0, 1, 0, 1, 0, 0, 0, 0}},
    {"AcknowledgementOfNoFrame", 1, 0, {}, {MsgFrameAck}},
    {"SecondAcknowledgementOfOneFrame", 1, 1, {MsgFrameAck}, {MsgFrameAck}},
};

class ReceiverViolationTest : public ReceiverTest, public ::testing::WithParamInterface<ViolationCase> {};

TEST_P(ReceiverViolationTest, EndsTheReceiver) {
  const ViolationCase& c = GetParam();
  StartReceiver(c.controlAllowed, c.framesInFlight);
  if (!c.accepted.empty()) {
    SendToStage(c.accepted);
    ASSERT_TRUE(Woken());
  }
  SendToStage(c.message);
  ExpectReceiverEnded();
}

INSTANTIATE_TEST_SUITE_P(Messages, ReceiverViolationTest, ::testing::ValuesIn(ViolationCases),
                         [](const ::testing::TestParamInfo<ViolationCase>& info) { return info.param.name; });

struct EndCase {
  const char* name;
  bool stop;  // else a frame that fails authentication
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

const EndCase EndCases[] = {{"UserStop", true}, {"FrameFailingAuthentication", false}};

class ReceiverEndTest : public ReceiverTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ReceiverEndTest, EndsTheReceiver) {
  StartReceiver(1, 0);
  if (GetParam().stop)
    RequestStop();
  else
    SendToStage(Signal(MsgKeepAlive), true);
  ExpectReceiverEnded();
}

INSTANTIATE_TEST_SUITE_P(Causes, ReceiverEndTest, ::testing::ValuesIn(EndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
