// Whole sharing sessions through the real relay, host and viewer both the
// program's own session code under Wine: the viewer's picture is the host's
// last sent picture byte for byte, after changes and a half-size episode;
// every frame is decoded and acknowledged once; a still screen's session
// lives on keep-alives.
#include "tests/support/sharing_probe_driver.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

constexpr int LineMilliseconds = 60000;

class SharingSessionTest : public ::testing::Test {
 protected:
  SharingSession session;
  std::map<std::string, std::string> host;
  std::map<std::string, std::string> viewer;

  void SetUp() override {
    std::string error;
    ASSERT_EQ(OpenSharingSession(&session, LUMAVANE_RELAY_PROGRAM, &error), 1) << error;
    ASSERT_EQ(WaitForProbeLine(&session.viewer, "frame 1", LineMilliseconds), "frame 1");
  }

  void TearDown() override { CloseSharingSession(&session); }

  void Finish() {
    std::string hostLine, viewerLine, error;
    ASSERT_EQ(FinishSharingSession(&session, &hostLine, &viewerLine, &error), 1) << error;
    host = ParseFigures(hostLine);
    viewer = ParseFigures(viewerLine);
    RecordProperty("host", hostLine);
    RecordProperty("viewer", viewerLine);
    std::printf("%s\n%s\n", hostLine.c_str(), viewerLine.c_str());
  }

  // Every frame the host sent was decoded by the viewer and acknowledged once:
  // an acknowledgement too many would have ended the host on the spot.
  void ExpectEveryFrameAcknowledgedOnce() {
    EXPECT_EQ(host["frames"], viewer["frames"]);
    EXPECT_EQ(host["unacked"], "0");
  }

  // Polls the viewer until it has painted `count` frames.
  void AwaitViewerFrames(int count) {
    for (int turn = 0; turn < 600; turn++) {
      WriteChildLine(&session.viewer, "sample");
      std::map<std::string, std::string> sample =
          ParseFigures(WaitForProbeLine(&session.viewer, "sample ", LineMilliseconds));
      if (std::stoi(sample["frames"]) >= count) return;
      usleep(100000);
    }
    FAIL() << "the viewer never painted " << count << " frames";
  }

  void ExpectSamePicture() {
    EXPECT_EQ(viewer["width"], host["width"]);
    EXPECT_EQ(viewer["height"], host["height"]);
    EXPECT_EQ(viewer["hash"], host["hash"]) << "the viewer's frameBuffer is the host's last sent picture";
  }
};

TEST_F(SharingSessionTest, ViewerHoldsTheLastSentPictureAfterChangesAndAHalfSizeEpisode) {
  for (int picture = 1; picture <= 3; picture++) {
    WriteChildLine(&session.host, "show " + std::to_string(picture));
    sleep(1);
  }
  WriteChildLine(&session.host, "noise 1500");
  ASSERT_EQ(WaitForProbeLine(&session.host, "still", LineMilliseconds), "still");
  WriteChildLine(&session.host, "show 4");
  sleep(3);  // past the 700 ms after the last large frame: full size again
  ASSERT_NO_FATAL_FAILURE(Finish());
  ExpectSamePicture();
  EXPECT_EQ(host["width"], "1600") << "back at full size";
  EXPECT_EQ(host["height"], "900");
  EXPECT_GT(std::stoi(host["half"]), 0) << "the noise switched to half size";
  EXPECT_GE(std::stoi(host["keyframes"]), 3) << "first frame, into half size, back to full";
  // A full-size noise frame exceeds 200,000 bytes: it leaves with a window of one, or, on
  // a host too busy for the link estimate to carry it fresh, it is refused for half size.
  EXPECT_GT(std::stoi(host["window1"]) + std::stoi(host["refused"]), 0)
      << "full-size noise frames exceed 200,000 bytes";
  ExpectEveryFrameAcknowledgedOnce();
}

// The viewer stops soon after the change is painted. Its acknowledgement follows the
// paint request on the receive thread and the host's receiver must still read it: on a
// machine so busy that a thread waits a second for a core, a stop right at the paint
// leaves the host one acknowledgement short. So the stop comes two seconds after the
// paint, not on a clock that a busy machine's capture and encode can overrun.
TEST_F(SharingSessionTest, EndedByTheViewerRightAfterAChange) {
  WriteChildLine(&session.host, "show 5");
  ASSERT_NO_FATAL_FAILURE(AwaitViewerFrames(2));
  sleep(2);
  ASSERT_NO_FATAL_FAILURE(Finish());
  ExpectSamePicture();
  ExpectEveryFrameAcknowledgedOnce();
}

}  // namespace
