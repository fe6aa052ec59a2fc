// Sharing faults that end both sides at once or within one keep-alive period:
// a flipped bit either way, the relay killed, a reset of either end, between
// frames and inside the first screen frame; a flipped bit toward the host
// while the viewer holds a key there; and 150 ms of latency, which is no fault.
#include "tests/faults/sharing_fault.h"

#include <cstdio>

namespace {

const char HostEnd[] = "Sharing stopped";
const char ViewerEnd[] = "Session ended";
constexpr int KeepAlivePeriodMilliseconds = 5000;
constexpr int HeldKeyStallMilliseconds = 4000;
constexpr int HeldVirtualKey = 0x10;  // VK_SHIFT

constexpr EndBound AtOnce(const char* sentence) { return {sentence, 0, AtOnceMilliseconds}; }

const SharingFault QuickFaults[] = {
    {"OneBitFlippedHostToViewer", DuringKeepAlives, ViewerProbe, ScriptedFault,
     FlipInFirstSignal(ViewerProbe, FlowToProgram, SealedHeaderBytes, 0x08), FromTheFault, AtOnce(HostEnd),
     AtOnce(ViewerEnd), 0},
    {"OneBitFlippedViewerToHost", DuringKeepAlives, ViewerProbe, ScriptedFault,
     FlipInFirstSignal(ViewerProbe, FlowToRelay, SealedHeaderBytes, 0x08), FromTheFault, AtOnce(HostEnd),
     AtOnce(ViewerEnd), 0},
    // The message's length reads 5: the host waits for the rest, which the viewer's next message completes,
    // and refuses it. On a still screen that is the next keep-alive answer, 5 seconds on; when the shared
    // screen changes meanwhile it is the acknowledgement of the next frame, at once.
    {"LengthBitFlippedViewerToHost",
     DuringKeepAlives,
     ViewerProbe,
     ScriptedFault,
     FlipInFirstSignal(ViewerProbe, FlowToRelay, 0, 0x04),
     FromTheFault,
     {HostEnd, 0, KeepAlivePeriodMilliseconds + AtOnceMilliseconds},
     {ViewerEnd, 0, KeepAlivePeriodMilliseconds + AtOnceMilliseconds},
     0},
    {"RelayKilled", DuringKeepAlives, ViewerProbe, RelayKilled, FaultScript(), FromTheFault, AtOnce(HostEnd),
     AtOnce(ViewerEnd), 0},
    {"HostSideReset", DuringKeepAlives, HostProbe, ResetOneSide, FaultScript(), FromTheFault, AtOnce(HostEnd),
     AtOnce(ViewerEnd), 0},
    {"ViewerSideReset", DuringKeepAlives, ViewerProbe, ResetOneSide, FaultScript(), FromTheFault,
     AtOnce(HostEnd), AtOnce(ViewerEnd), 0},
    // Inside the first screen frame. A reset is seen at once by the end it
    // strikes; the other end learns of it as the relay closes its side, at once too.
    {"OneBitFlippedHostToViewer", MidFrame, ViewerProbe, ScriptedFault, FlipInFirstBigFrame(ViewerProbe, 0x08),
     FromTheFault, AtOnce(HostEnd), AtOnce(ViewerEnd), 0},
    {"RelayKilled", MidFrame, HostProbe, RelayKilled, StallInFirstBigFrame(HostProbe), FromTheFault,
     AtOnce(HostEnd), AtOnce(ViewerEnd), 0},
    {"HostSideReset", MidFrame, HostProbe, ScriptedFault, ResetInFirstBigFrame(HostProbe), FromTheFault,
     AtOnce(HostEnd), AtOnce(ViewerEnd), 0},
    {"ViewerSideReset", MidFrame, ViewerProbe, ScriptedFault, ResetInFirstBigFrame(ViewerProbe), FromTheFault,
     AtOnce(HostEnd), AtOnce(ViewerEnd), 0},
    // Shift held down on the host by the viewer; the message after its key-down is held back while the
    // test sees the key down, then passes with a flipped bit.
    {"OneBitFlippedViewerToHostWhileAKeyIsHeld", DuringKeepAlives, ViewerProbe, ScriptedFault,
     FlipAfterFirstInput(ViewerProbe, HeldKeyStallMilliseconds), FromTheStallsEnd, AtOnce(HostEnd),
     AtOnce(ViewerEnd), HeldVirtualKey},
};

TEST_P(SharingFaultTest, BothEndsComeBackInTime) { RunSharingFault(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Faults, SharingFaultTest, ::testing::ValuesIn(QuickFaults), SharingFaultName);

int FramesLineCount(const std::string& line) {
  int frames = -1;
  return sscanf(line.c_str(), "frames %d", &frames) == 1 ? frames : -1;
}

// 150 ms each way is no fault: two keep-alive rounds go by, the session goes
// on and pictures of a changing screen keep reaching the viewer; the rate is printed.
TEST_F(FaultSessionTest, LatencyOf150MsEachWayKeepsTheSession_DuringKeepAlives) {
  FaultScript latency;
  latency.delayMilliseconds = 150;
  ASSERT_NO_FATAL_FAILURE(StartApprovedPair(ViewerProbe, latency));
  ASSERT_EQ(NextProbeLine(&host), NormalHostLines()[1]);
  ASSERT_EQ(NextProbeLine(&viewer), NormalViewerLines()[0]);
  ASSERT_EQ(NextProbeLine(&viewer), NormalViewerLines()[1]);
  SendProbeCommand(&host, "change " + std::to_string(3 * KeepAlivePeriodMilliseconds));
  SendProbeCommand(&viewer, "frames");
  int framesBefore = FramesLineCount(NextProbeLine(&viewer));
  int64_t before = FaultNowMilliseconds();
  int64_t twoRounds = SharingTowardHostAt(ViewerProbe) + 2 * SignalFrameBytes;
  EXPECT_EQ(NextProbeLine(&host, 2 * KeepAlivePeriodMilliseconds + AtOnceMilliseconds), "");
  EXPECT_GE(ReadFaultFlowStats(&proxy, FlowToRelay).bytesPassed, twoRounds);
  SendProbeCommand(&viewer, "frames");
  int framesAfter = FramesLineCount(NextProbeLine(&viewer));
  int64_t after = FaultNowMilliseconds();
  ASSERT_GE(framesBefore, 0);
  EXPECT_GT(framesAfter, framesBefore) << "no picture reached the viewer under the latency";
  printf("[ measured ] latency of 150 ms each way: %.2f pictures per second (%d in %lld ms)\n",
         (framesAfter - framesBefore) * 1000.0 / (double)(after - before), framesAfter - framesBefore,
         (long long)(after - before));
  fflush(stdout);
  EXPECT_EQ(NextProbeLine(&viewer, 100), "");
  SendProbeCommand(&viewer, "stop");
  ExpectCleanEnd(&viewer, "Session closed");
  ExpectCleanEnd(&host, "Sharing stopped");
}

}  // namespace
