// The host's time limits, waited out for real on a still screen: 15 seconds
// for a frame nobody acknowledges, 18 seconds of viewer silence with nothing
// in flight (the session kept up by answered keep-alives is in
// sharing_control_slow_test.cpp).
#include "session/end_reasons.h"
#include "session/message_catalog.h"
#include "tests/screen/stage_harness.h"

namespace {

using HostSilenceTest = StageTest;

TEST_F(HostSilenceTest, EndsFifteenSecondsAfterAFrameNobodyAcknowledges) {
  StartStage(HostStage, 1);
  Bytes first = ReceiveFromStage();
  ULONGLONG sent = GetTickCount64();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], MsgScreenFrame);
  std::vector<Bytes> later;
  EXPECT_TRUE(ReceiveUntilClosed(&later));
  ULONGLONG ended = GetTickCount64();
  ExpectFramesThenEnd(FinishStage(), 0, EndSharingStopped);
  // Bounds on this side of the connection: the stage measures from its own tick.
  EXPECT_GE(ended - sent, 14000u) << "the stage counts from the start of the pass that captured it";
  EXPECT_LT(ended - sent, 17000u) << "the unacknowledged frame ends it before the 18-second silence";
  int frames = 0;
  EXPECT_TRUE(OnlyFramesAndKeepAlives(later, &frames));
  EXPECT_EQ(frames, 0) << "a still screen";
  EXPECT_GE(later.size(), 2u) << "keep-alives go out while the frame waits";
}

TEST_F(HostSilenceTest, EndsAfterEighteenSecondsOfSilenceWithNothingInFlight) {
  StartStage(HostStage, 1);
  ASSERT_TRUE(IsScreenFrame(ReceiveFromStage()));
  SendToStage(Signal(MsgFrameAck));
  ULONGLONG acknowledged = GetTickCount64();
  std::vector<Bytes> later;
  EXPECT_TRUE(ReceiveUntilClosed(&later));
  ULONGLONG ended = GetTickCount64();
  ExpectFramesThenEnd(FinishStage(), 0, EndSharingStopped);
  EXPECT_GE(ended - acknowledged, 17900u);
  ASSERT_GE(later.size(), 3u) << "keep-alives every five seconds";
  for (const Bytes& message : later) EXPECT_EQ(message, Signal(MsgKeepAlive));
}

}  // namespace
