// A still screen's session through the real relay lives on keep-alives past
// a minute: the host sends one every 5 seconds, the viewer answers each.
#include "tests/support/sharing_probe_driver.h"

#include <gtest/gtest.h>

namespace {

TEST(SharingSessionSlowTest, StillScreenStaysUpPastSixtySecondsOnKeepAlives) {
  SharingSession session;
  std::string error;
  ASSERT_EQ(OpenSharingSession(&session, LUMAVANE_RELAY_PROGRAM, &error), 1) << error;
  ASSERT_EQ(WaitForProbeLine(&session.viewer, "frame 1", 60000), "frame 1");
  std::string skipped;
  EXPECT_EQ(WaitForProbeLine(&session.host, "session 7", 65000, &skipped), "") << "the host ended";
  std::string hostLine, viewerLine;
  ASSERT_EQ(FinishSharingSession(&session, &hostLine, &viewerLine, &error), 1) << error;
  std::map<std::string, std::string> host = ParseFigures(hostLine);
  std::map<std::string, std::string> viewer = ParseFigures(viewerLine);
  EXPECT_GE(std::stoi(host["keepalives"]), 12) << hostLine;
  EXPECT_EQ(host["frames"], viewer["frames"]);
  EXPECT_EQ(host["unacked"], "0");
  EXPECT_EQ(host["hash"], viewer["hash"]);
  CloseSharingSession(&session);
}

}  // namespace
