// The viewer's silence limit, waited out for real: it ends after 20 seconds
// without a message, while keep-alives in time keep it up.
#include "screen/tile_frame.h"
#include "session/end_reasons.h"
#include "session/message_catalog.h"
#include "tests/screen/stage_harness.h"

namespace {

// Five seconds apart, the last well past both silence limits counted from the start.
constexpr int KeepAlivesPastTheLimit = 6;

using SilenceTest = StageTest;

TEST_F(SilenceTest, ViewerEndsAfterTwentySecondsWithoutAMessage) {
  appState.controlGranted = 1;
  ULONGLONG started = GetTickCount64();
  StartStage(ViewerStage, 0);

  ExpectFramesThenEnd(FinishStage(), 0, EndViewerSessionEnded);
  // A lower bound only: the stage measures on the same clock from a later moment.
  EXPECT_GE(GetTickCount64() - started, 20000u);
  std::vector<Bytes> sent;
  EXPECT_TRUE(ReceiveUntilClosed(&sent));
  EXPECT_TRUE(sent.empty());
}

TEST_F(SilenceTest, ViewerStaysUpWhileTheHostSendsAKeepAliveEveryFiveSeconds) {
  appState.controlGranted = 1;
  StartStage(ViewerStage, 0);
  for (int i = 0; i < KeepAlivesPastTheLimit; i++) {
    if (i > 0) Sleep(5000);
    SendToStage(Signal(MsgKeepAlive));
    ASSERT_EQ(ReceiveFromStage(), Signal(MsgKeepAlive)) << "keep-alive " << i;
  }
  RequestStop();
  ExpectFramesThenEnd(FinishStage(), 0, EndSessionClosed);
}

// A key frame of a 32 x 32 picture of one colour, a few dozen bytes sealed.
Bytes SmallKeyFrameMessage() {
  std::vector<uint16_t> picture(32 * 32, 0x1234);
  Bytes message(1 + TileFrameMaxEncodedSize(32, 32) + EncodeOutputSlack);
  int32_t length = EncodeTileFrame(message.data() + 1, picture.data(), nullptr, 32, 32);
  EXPECT_GT(length, TileFrameHeaderSize);
  message.resize(length > 0 ? 1 + (size_t)length : 1);
  message[0] = MsgScreenFrame;
  return message;
}

// A frame on a slow link takes longer than the silence limit: its bytes, as
// they come, are no silence.
TEST_F(SilenceTest, ViewerStaysUpWhileOneFrameTakesLongerThanTheSilenceLimit) {
  appState.controlGranted = 1;
  StartStage(ViewerStage, 0);
  Bytes frame = SealByPeer(SmallKeyFrameMessage());
  const size_t pieces = 8;  // one every 3 s: 24 s for the frame
  for (size_t i = 0; i < pieces; i++) {
    if (i > 0) Sleep(3000);
    size_t from = frame.size() * i / pieces, to = frame.size() * (i + 1) / pieces;
    ASSERT_EQ(SendRaw(pair.peer, frame.data() + from, (int)(to - from)), 1) << "piece " << i;
  }
  EXPECT_EQ(ReceiveFromStage(), Signal(MsgFrameAck));
  RequestStop();
  ExpectFramesThenEnd(FinishStage(), 1, EndSessionClosed);
}

// Inside a frame the limit is the channel's receive time-out, as a blocking
// read of the rest would have it.
TEST_F(SilenceTest, ViewerEndsTenSecondsIntoAFrameThatStopsArriving) {
  appState.controlGranted = 1;
  StartStage(ViewerStage, 0);
  Bytes frame = SealByPeer(SmallKeyFrameMessage());
  ASSERT_EQ(SendRaw(pair.peer, frame.data(), 10), 1);
  ASSERT_EQ(AwaitEverythingRead(pair.local, 20000), 1);
  ULONGLONG partSent = GetTickCount64();

  ExpectFramesThenEnd(FinishStage(), 0, EndViewerSessionEnded);
  ULONGLONG took = GetTickCount64() - partSent;
  EXPECT_GE(took, 10000u);
  EXPECT_LT(took, 19000u) << "the silence limit between messages ended it, not the one inside a frame";
}

}  // namespace
