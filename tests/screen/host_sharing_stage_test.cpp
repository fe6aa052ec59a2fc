// The host's sharing stage against a hand-driven viewer on loopback: the
// connection set up for sharing, what keeps the session up and what ends it.
#include "session/end_reasons.h"
#include "session/message_catalog.h"
#include "tests/support/unix_command_from_wine.h"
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
  ASSERT_TRUE(IsScreenFrame(sent[0])) << "sharing opens with a key frame";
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

// Switches the virtual display's only output to a mode of this size, adding
// the mode first when the display does not have it yet.
int SetDisplayMode(int width, int height) {
  std::string mode = std::to_string(width) + "x" + std::to_string(height);
  std::string output = "$(xrandr | awk '/ connected/ {print $1; exit}')";
  std::string command = "xrandr --newmode " + mode + " 0 " + std::to_string(width) + " 0 0 0 " +
                        std::to_string(height) + " 0 0 0 >/dev/null 2>&1; xrandr --addmode " + output + " " + mode +
                        " >/dev/null 2>&1; xrandr --output " + output + " --mode " + mode;
  return RunUnixCommand(command);
}

bool WaitForScreenSize(int width, int height) {
  for (int i = 0; i < 100; i++) {
    if (GetSystemMetrics(SM_CXSCREEN) == width && GetSystemMetrics(SM_CYSCREEN) == height) return true;
    Sleep(50);
  }
  return false;
}

TEST_F(HostStageTest, DisplaySizeChangeEndsSharing) {
  int cx = GetSystemMetrics(SM_CXSCREEN);
  int cy = GetSystemMetrics(SM_CYSCREEN);
  StartStage(HostStage, 1);
  std::vector<Bytes> sent = {ReceiveFromStage()};
  ASSERT_TRUE(IsScreenFrame(sent[0]));
  SendToStage(Signal(MsgFrameAck));
  ASSERT_EQ(SetDisplayMode(1280, 1024), 0) << "xrandr on the virtual display";
  bool resized = WaitForScreenSize(1280, 1024);
  ULONGLONG changed = GetTickCount64();
  EXPECT_TRUE(ReceiveUntilClosed(&sent));
  // Well before the 15-second end of an unacknowledged frame could come into it.
  EXPECT_LT(GetTickCount64() - changed, 10000u) << "ended by the size check";
  std::vector<Posted> posted = FinishStage();
  EXPECT_EQ(SetDisplayMode(cx, cy), 0);
  ASSERT_TRUE(WaitForScreenSize(cx, cy)) << "the display is back at its size";
  ASSERT_TRUE(resized) << "Wine saw the new size";
  ExpectFramesThenEnd(posted, 0, EndSharingStopped);
  int frames = 0;
  EXPECT_TRUE(OnlyFramesAndKeepAlives(sent, &frames));
  for (const Bytes& message : sent) {
    if (message[0] != MsgScreenFrame) continue;
    EXPECT_EQ(message[1] | message[2] << 8, 1600) << "never at the new size";
  }
}

}  // namespace
