// Sharing faults that end both sides at once or within one keep-alive period:
// a flipped bit either way, the relay killed, a reset of either end.
#include "tests/faults/sharing_fault.h"

namespace {

const char HostEnd[] = "Sharing stopped";
const char ViewerEnd[] = "Session ended";
constexpr int KeepAlivePeriodMilliseconds = 5000;

constexpr EndBound AtOnce(const char* sentence) { return {sentence, 0, AtOnceMilliseconds}; }

const SharingFault QuickFaults[] = {
    {"OneBitFlippedHostToViewer", DuringKeepAlives, ViewerProbe, ScriptedFault,
     FlipInFirstSignal(ViewerProbe, FlowToProgram, SealedHeaderBytes, 0x08), FromTheFault, AtOnce(HostEnd),
     AtOnce(ViewerEnd)},
    {"OneBitFlippedViewerToHost", DuringKeepAlives, ViewerProbe, ScriptedFault,
     FlipInFirstSignal(ViewerProbe, FlowToRelay, SealedHeaderBytes, 0x08), FromTheFault, AtOnce(HostEnd),
     AtOnce(ViewerEnd)},
    // The answer's length reads 5: the host waits for the rest, which the next answer completes, and refuses
    // it.
    {"LengthBitFlippedViewerToHost",
     DuringKeepAlives,
     ViewerProbe,
     ScriptedFault,
     FlipInFirstSignal(ViewerProbe, FlowToRelay, 0, 0x04),
     FromTheFault,
     {HostEnd, KeepAlivePeriodMilliseconds - 1000, KeepAlivePeriodMilliseconds + AtOnceMilliseconds},
     {ViewerEnd, KeepAlivePeriodMilliseconds - 1000, KeepAlivePeriodMilliseconds + AtOnceMilliseconds}},
    {"RelayKilled", DuringKeepAlives, ViewerProbe, RelayKilled, FaultScript(), FromTheFault, AtOnce(HostEnd),
     AtOnce(ViewerEnd)},
    {"HostSideReset", DuringKeepAlives, HostProbe, ResetOneSide, FaultScript(), FromTheFault, AtOnce(HostEnd),
     AtOnce(ViewerEnd)},
    {"ViewerSideReset", DuringKeepAlives, ViewerProbe, ResetOneSide, FaultScript(), FromTheFault,
     AtOnce(HostEnd), AtOnce(ViewerEnd)},
};

TEST_P(SharingFaultTest, BothEndsComeBackInTime) { RunSharingFault(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Faults, SharingFaultTest, ::testing::ValuesIn(QuickFaults), SharingFaultName);

// 150 ms each way is no fault: two keep-alive rounds go by and the session goes on.
// (Once frames flow, the pictures per second under this latency are measured here.)
TEST_F(FaultSessionTest, LatencyOf150MsEachWayKeepsTheSession_DuringKeepAlives) {
  FaultScript latency;
  latency.delayMilliseconds = 150;
  ASSERT_NO_FATAL_FAILURE(StartApprovedPair(ViewerProbe, latency));
  ASSERT_EQ(NextProbeLine(&host), NormalHostLines()[1]);
  ASSERT_EQ(NextProbeLine(&viewer), NormalViewerLines()[0]);
  ASSERT_EQ(NextProbeLine(&viewer), NormalViewerLines()[1]);
  int64_t twoRounds = SharingTowardHostAt(ViewerProbe) + 2 * SignalFrameBytes;
  EXPECT_EQ(NextProbeLine(&host, 2 * KeepAlivePeriodMilliseconds + AtOnceMilliseconds), "");
  EXPECT_GE(ReadFaultFlowStats(&proxy, FlowToRelay).bytesPassed, twoRounds);
  EXPECT_EQ(NextProbeLine(&viewer, 100), "");
  SendProbeCommand(&viewer, "stop");
  ExpectCleanEnd(&viewer, "Session closed");
  ExpectCleanEnd(&host, "Sharing stopped");
}

}  // namespace
