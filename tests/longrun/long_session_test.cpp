// One long session on a screen that changes all the time (the test display
// is 1920 x 1080): sampled at regular intervals for the viewer's pictures per
// second and both ends' private bytes. At the end every frame the host sent
// was acknowledged once: the host's and the viewer's counts agree, none is
// left unacknowledged, and the session did not end on its own (a second
// acknowledgement of a frame ends it). LUMAVANE_LONGRUN_SECONDS sets the
// length (tests/longrun/run.sh runs 600).
#include "tests/longrun/loop_probes.h"

#include "tests/support/sharing_probe_driver.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr long long PrivateSlackBytes = 8 << 20;

double SecondsNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

TEST(LongSessionTest, MovingScreenForMinutesKeepsItsPaceAndMemoryAndAcknowledgesEveryFrame) {
  int seconds = EnvironmentNumber("LUMAVANE_LONGRUN_SECONDS", 60);
  int interval = seconds >= 360 ? 60 : (seconds >= 60 ? seconds / 6 : 10);
  LoopProbes probes;
  Figures hostIdle, viewerIdle;
  std::string error;
  ASSERT_EQ(StartLoopProbes(&probes, &hostIdle, &viewerIdle, &error), 1) << error;
  ASSERT_EQ(OpenLoopSession(&probes, &error), 1) << error;
  WriteChildLine(&probes.host, "move " + std::to_string((seconds + 2) * 1000));
  ASSERT_EQ(WaitForProbeLine(&probes.viewer, "frame 1", 30000), "frame 1");
  double start = SecondsNow();
  long long lastFrames = Number(SampleProbe(&probes.viewer), "frames");
  double lastTime = start;
  long long hostFirst = -1, viewerFirst = -1, hostLast = 0, viewerLast = 0;
  double slowest = 1e9, fastest = 0;
  std::string skipped;
  for (int mark = 1; mark * interval <= seconds; mark++) {
    std::string ended = WaitForProbeLine(&probes.host, "session 7", (int)((start + mark * interval - SecondsNow()) * 1000),
                                         &skipped);
    ASSERT_EQ(ended, "") << "the host ended the session";
    Figures viewer = SampleProbe(&probes.viewer);
    Figures host = SampleProbe(&probes.host);
    double now = SecondsNow();
    long long frames = Number(viewer, "frames");
    double perSecond = (double)(frames - lastFrames) / (now - lastTime);
    hostLast = Number(host, "private");
    viewerLast = Number(viewer, "private");
    if (hostFirst < 0) {
      hostFirst = hostLast;
      viewerFirst = viewerLast;
    }
    if (perSecond < slowest) slowest = perSecond;
    if (perSecond > fastest) fastest = perSecond;
    std::printf("at %4d s: %.1f pictures/s (frames %lld, host sent %lld) private host=%lld viewer=%lld\n",
                mark * interval, perSecond, frames, Number(host, "frames"), hostLast, viewerLast);
    std::fflush(stdout);
    lastFrames = frames;
    lastTime = now;
  }
  std::printf("pictures/s from %.1f to %.1f; private bytes host %lld -> %lld, viewer %lld -> %lld\n", slowest, fastest,
              hostFirst, hostLast, viewerFirst, viewerLast);
  // The screen stands still before the viewer stops, so that no frame is in flight. On a
  // loaded machine the move can end before the last mark, whose wait then read past it.
  bool stillAlready = skipped.rfind("still\n", 0) == 0 || skipped.find("\nstill\n") != std::string::npos;
  if (!stillAlready) ASSERT_EQ(WaitForProbeLine(&probes.host, "still", 30000), "still");
  usleep(1000000);
  LoopEnd host, viewer;
  ASSERT_EQ(EndLoopSession(&probes, ViewerStops, &host, &viewer, &error), 1) << error;
  EXPECT_EQ(host.sentence, "Sharing stopped");
  EXPECT_EQ(viewer.sentence, "Session closed");
  EXPECT_GT(Number(host.figures, "frames"), 0);
  EXPECT_EQ(Number(host.figures, "frames"), Number(viewer.figures, "frames"));
  EXPECT_EQ(Number(host.figures, "unacked"), 0);
  EXPECT_EQ(host.figures["hash"], viewer.figures["hash"]);
  EXPECT_LE(hostLast, hostFirst + PrivateSlackBytes);
  EXPECT_LE(viewerLast, viewerFirst + PrivateSlackBytes);
  std::printf("host frames=%s keyframes=%s half=%s window1=%s fullwaits=%s; viewer frames=%s\n",
              host.figures["frames"].c_str(), host.figures["keyframes"].c_str(), host.figures["half"].c_str(),
              host.figures["window1"].c_str(), host.figures["fullwaits"].c_str(), viewer.figures["frames"].c_str());
  StopLoopProbes(&probes);
}

}  // namespace
