// The viewer's silence limit, waited out for real: it ends after 20 seconds
// without a message, while keep-alives in time keep it up.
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

}  // namespace
