// The course of a handshake fault: the pair, the decision, both ends.
#include "tests/faults/handshake_fault.h"

namespace {

// Plays one table row of a handshake fault against a host probe and a viewer probe.
// RunHandshakeFault arms the proxy before either end connects, answers the host's prompt when the
// row asks, waits for both ends and judges them against one shared reference time. FlipScript and
// ResetScript build the single-flow scripts such rows carry.
constexpr int EndsWithinMilliseconds = 120000;

}  // namespace

void PrintTo(const HandshakeFault& fault, std::ostream* out) { *out << fault.name; }

std::string HandshakeFaultName(const ::testing::TestParamInfo<HandshakeFault>& info) {
  return std::string(info.param.name);
}

FaultScript FlipScript(FaultFlowId flow, int64_t offset, unsigned char mask) {
  FaultScript script;
  script.flows[flow].flipOffset = offset;
  script.flows[flow].flipMask = mask;
  return script;
}

FaultScript ResetScript(FaultFlowId flow, int64_t after) {
  FaultScript script;
  script.flows[flow].endAfter = after;
  script.flows[flow].endHow = EndReset;
  script.flows[flow].endSide = ProgramSide;
  return script;
}

void HandshakeFaultTest::RunHandshakeFault(const HandshakeFault& fault) {
  ASSERT_NO_FATAL_FAILURE(StartProxy(fault.script));
  ASSERT_NO_FATAL_FAILURE(StartHostAt(PortFor(HostProbe, fault.behind)));
  ASSERT_NO_FATAL_FAILURE(StartViewerAt(PortFor(ViewerProbe, fault.behind)));
  EndSeen hostSeen;
  int64_t decidedAt = -1;
  if (fault.decides) {
    ASSERT_EQ(NextProbeLine(&host), NormalHostLines()[0]);
    // The line was read above and will not come out of the probe again, so it is recorded by hand
    // for ExpectEnd.
    hostSeen.before.push_back(NormalHostLines()[0]);
    // Taken before the command is sent, so the measured span includes its delivery.
    decidedAt = FaultNowMilliseconds();
    SendProbeCommand(&host, "decide 2");
  }
  EndSeen viewerSeen;
  AwaitEnds(&hostSeen, &viewerSeen, EndsWithinMilliseconds);
  // Read only after the wait, because the proxy's fault time exists only once the fault has
  // struck.
  int64_t reference = fault.reference == FromDecision
                          ? decidedAt
                          : ReadFaultFlowStats(&proxy, fault.faultFlow).faultMilliseconds;
  const char* referenceName = fault.reference == FromDecision ? "the decision" : "the fault";
  ExpectEnd(&host, hostSeen, fault.host, reference, fault.hostLinesBefore, "host", referenceName);
  ExpectEnd(&viewer, viewerSeen, fault.viewer, reference, fault.viewerLinesBefore, "viewer", referenceName);
  ExpectNextSessionWorks();
}
