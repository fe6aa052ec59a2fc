// Sharing faults that each end can only notice as silence: one end's
// connection stalls both ways. The host gives up 15 seconds after a frame that
// is never acknowledged, or after 18 seconds without a byte from the viewer when
// nothing is in flight (a still screen); the viewer after 20 seconds without
// one from the host. Stalled inside the first screen frame, the viewer gives up
// after the 10-second receive time-out for the rest of the frame, the host 15
// seconds after that frame went out unacknowledged.
#include "tests/faults/sharing_fault.h"

namespace {

constexpr int UnacknowledgedMilliseconds = 15000;
constexpr int HostSilenceMilliseconds = 18000;
constexpr int ViewerSilenceMilliseconds = 20000;
constexpr int RestOfMessageMilliseconds = 10000;

constexpr EndBound AfterSilence(const char* sentence, int milliseconds) {
  return {sentence, milliseconds - 1000, milliseconds + AtOnceMilliseconds};
}

// Whether a frame was on its way when the stall began depends on whether the
// screen changed just then: either limit may come first.
constexpr EndBound HostGivesUp = {"Sharing stopped", UnacknowledgedMilliseconds - 1000,
                                  HostSilenceMilliseconds + AtOnceMilliseconds};

const SharingFault Stalls[] = {
    {"ViewerSideStalls", DuringKeepAlives, ViewerProbe, CutBothWays, FaultScript(), FromLastByteTowardEach,
     HostGivesUp, AfterSilence("Session ended", ViewerSilenceMilliseconds), 0},
    {"HostSideStalls", DuringKeepAlives, HostProbe, CutBothWays, FaultScript(), FromLastByteTowardEach,
     HostGivesUp, AfterSilence("Session ended", ViewerSilenceMilliseconds), 0},
    {"ViewerSideStalls", MidFrame, ViewerProbe, CutBothWays, StallInFirstBigFrame(ViewerProbe), FromTheFault,
     AfterSilence("Sharing stopped", UnacknowledgedMilliseconds),
     AfterSilence("Session ended", RestOfMessageMilliseconds), 0},
    {"HostSideStalls", MidFrame, HostProbe, CutBothWays, StallInFirstBigFrame(HostProbe), FromTheFault,
     AfterSilence("Sharing stopped", UnacknowledgedMilliseconds),
     AfterSilence("Session ended", RestOfMessageMilliseconds), 0},
};

TEST_P(SharingFaultTest, BothEndsGiveUpOnSilence) { RunSharingFault(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Stalls, SharingFaultTest, ::testing::ValuesIn(Stalls), SharingFaultName);

}  // namespace
