// The host's sharing stage with control allowed, waited out for real: remote
// input is injected into this prefix's desktop, where a probe window reads it
// back, while acknowledgements and keep-alives answered in time keep the
// session up past the 18-second silence limit.
#include "session/end_reasons.h"
#include "session/message_catalog.h"
#include "tests/screen/input_probe.h"
#include "tests/screen/stage_harness.h"

#include <string>

namespace {

// Five seconds apart, the last well past the silence limit counted from the start.
constexpr int KeepAlivesPastTheLimit = 6;

class ControlSessionTest : public StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    ASSERT_TRUE(OpenInputProbe()) << "the probe window did not become the foreground window";
  }

  void TearDown() override {
    StageTest::TearDown();
    CloseInputProbe();
  }
};

TEST_F(ControlSessionTest, HostTakesControlInputAndStaysUpWhileTheViewerAnswersEachKeepAlive) {
  ULONGLONG started = GetTickCount64();
  StartStage(HostStage, 1);
  ASSERT_TRUE(IsScreenFrame(ReceiveFromStage()));
  SendToStage(Signal(MsgFrameAck));
  // Any of them refused would close the connection.
  SendToStage(EventBytes(MakeMouseEvent(MouseWheel, 100, 200, -120)));
  SendToStage(EventBytes(MakeKeyEvent(1, 163)));
  SendToStage(EventBytes(MakeKeyEvent(0, 163)));
  SendToStage(EventBytes(MakeReleaseAllEvent()));
  for (int i = 1; i <= KeepAlivesPastTheLimit;) {
    Bytes message = ReceiveFromStage();
    ASSERT_FALSE(message.empty()) << "keep-alive " << i;
    if (message[0] == MsgScreenFrame) {  // the pointer's move shows on the screen
      SendToStage(Signal(MsgFrameAck));
      continue;
    }
    ASSERT_EQ(message, Signal(MsgKeepAlive)) << "keep-alive " << i;
    // Lower bounds only: keep-alive i cannot leave before 5 seconds times i.
    EXPECT_GT(GetTickCount64() - started, 5000u * i) << "keep-alive " << i << " came early";
    SendToStage(Signal(MsgKeepAlive));
    i++;
  }
  RequestStop();
  ExpectFramesThenEnd(FinishStage(), 0, EndSessionClosed);

  // The wheel and right Ctrl reached the desktop, and nothing more did.
  std::vector<ProbeMessage> seen = KeyAndButtonMessages(ProbeMessages());
  std::string listed;
  for (const ProbeMessage& m : seen)
    listed += " message=" + std::to_string(m.message) + " key=" + std::to_string(m.virtualKey) +
              " extended=" + std::to_string(m.extended) + " wheel=" + std::to_string(m.wheelDelta) + ";";
  ASSERT_EQ(seen.size(), 3u) << "the probe saw:" << listed;
  EXPECT_EQ(seen[0].message, (UINT)WM_MOUSEWHEEL);
  EXPECT_EQ(seen[0].wheelDelta, -120);
  EXPECT_EQ(seen[1].message, (UINT)WM_KEYDOWN);
  EXPECT_EQ(seen[2].message, (UINT)WM_KEYUP);
  for (int i = 1; i <= 2; i++) {
    EXPECT_EQ(seen[i].virtualKey, VK_CONTROL) << i;
    EXPECT_EQ(seen[i].extended, 1) << i;
  }
}

}  // namespace
