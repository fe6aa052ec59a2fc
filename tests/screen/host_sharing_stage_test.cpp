// The host's sharing stage against a hand-driven viewer on loopback: the
// connection set up for sharing, what keeps the session up and what ends it.
#include "session/end_reasons.h"
#include "session/message_catalog.h"
#include "tests/screen/stage_harness.h"

#include <ostream>
#include <thread>

namespace {

struct EndCase {
  const char* name;
  int controlAllowed;
  std::vector<Bytes> messages;  // sent once the first frame is in; none: the viewer closes its side instead
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

const EndCase EndCases[] = {
    {"ViewerLeaves", 1, {}},
    {"InputOnAViewOnlySession", 0, {EventBytes(MakeMouseEvent(MouseLeftDown, 10, 20, 0))}},
    {"KeyCodeOutOfRange", 1, {EventBytes(MakeKeyEvent(1, 255))}},
    // The screen is still, so the key frame stays the only one.
    {"SecondAcknowledgementOfTheOnlyFrame", 1, {{MsgFrameAck}, {MsgFrameAck}}},
    {"ConnectRequest", 1, {{MsgConnectRequest}}},
    {"TwoBytes", 1, {{MsgKeepAlive, 0}}},
};

class HostEndsTest : public StageTest, public ::testing::WithParamInterface<EndCase> {
 protected:
  volatile LONG stopAnswering = 0;

  // Keep-alive answers every 200 ms until the connection fails, so that the
  // 18-second time-out never runs out: only the message can end the stage.
  void KeepAnswering() {
    while (InterlockedCompareExchange(&stopAnswering, 0, 0) == 0) {
      Bytes frame = SealByPeer(Signal(MsgKeepAlive));
      if (!SendRaw(pair.peer, frame.data(), (int)frame.size())) return;
      Sleep(200);
    }
  }
};

TEST_P(HostEndsTest, EndsWithSharingStoppedAfterSettingUpTheConnection) {
  const EndCase& c = GetParam();
  StartStage(HostStage, c.controlAllowed);
  std::vector<Bytes> sent = {ReceiveFromStage()};
  ASSERT_EQ(sent[0].at(0), MsgScreenFrame) << "sharing opens with a key frame";
  std::thread answering;
  if (c.messages.empty()) {
    shutdown(pair.peer, SD_SEND);
  } else {
    for (const Bytes& message : c.messages) SendToStage(message);
    answering = std::thread([this] { KeepAnswering(); });
  }

  // Sharing was posted by the approval: the stage itself posts nothing.
  ExpectFramesThenEnd(FinishStage(), 0, EndSharingStopped);
  InterlockedExchange(&stopAnswering, 1);
  if (answering.joinable()) answering.join();
  EXPECT_EQ(run.receiveTimeout, 18000u);
  EXPECT_EQ(run.sendTimeout, 10000u);
  // Unread answers may turn the close into a reset: only what arrived matters.
  ReceiveUntilClosed(&sent);
  int frames = 0;
  EXPECT_TRUE(OnlyFramesAndKeepAlives(sent, &frames));
}

INSTANTIATE_TEST_SUITE_P(Violations, HostEndsTest, ::testing::ValuesIn(EndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

using HostStageTest = StageTest;

TEST_F(HostStageTest, StopEndsWithSessionClosed) {
  StartStage(HostStage, 1);
  std::vector<Bytes> sent = {ReceiveFromStage()};
  RequestStop();

  ExpectFramesThenEnd(FinishStage(), 0, EndSessionClosed);
  EXPECT_TRUE(ReceiveUntilClosed(&sent));
  int frames = 0;
  EXPECT_TRUE(OnlyFramesAndKeepAlives(sent, &frames));
  EXPECT_GE(frames, 1) << "the first capture is a key frame";
}

}  // namespace
