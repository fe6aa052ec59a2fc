// A handshake fault that each end can only notice as silence: the grant is
// held on its way, with no FIN and no reset. The host, believing it shares,
// gives up on its first limit: 15 seconds after a picture the viewer never
// acknowledged, or 18 seconds without a byte from the viewer when it sent
// none; the viewer, still waiting for the grant, after its 55-second wait.
#include "tests/faults/handshake_fault.h"

namespace {

constexpr int UnacknowledgedMilliseconds = 15000;
constexpr int HostSilenceMilliseconds = 18000;
constexpr int GrantWaitMilliseconds = 55000;

// Everything toward the viewer after the host's nonce is held for good: the grant never arrives.
FaultScript HoldTheGrant() {
  FaultScript script;
  script.flows[FlowToProgram].stallAfter = GrantAt;
  return script;
}

const HandshakeFault SilentFaults[] = {
    {"GrantHeldOnItsWay",
     ViewerProbe,
     HoldTheGrant(),
     FlowToProgram,
     FromDecision,
     1,
     {"Sharing stopped", UnacknowledgedMilliseconds - 1000, HostSilenceMilliseconds + AtOnceMilliseconds},
     2,
     {"Invitation expired, invalid or declined", GrantWaitMilliseconds - 2000,
      GrantWaitMilliseconds + AtOnceMilliseconds},
     1},
};

TEST_P(HandshakeFaultTest, BothEndsGiveUpOnSilence) { RunHandshakeFault(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Silences, HandshakeFaultTest, ::testing::ValuesIn(SilentFaults), HandshakeFaultName);

}  // namespace
