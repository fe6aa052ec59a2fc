// The course of a sharing fault: approval, the moment, the fault, both ends.
#include "tests/faults/sharing_fault.h"

#include <unistd.h>

namespace {

constexpr int64_t HelloBytes = 21;
constexpr int64_t NonceBytes = 16;
constexpr int64_t GrantFrameBytes = 4 + 2 + 16;
constexpr int MomentWithinMilliseconds = 30000;  // the first keep-alive comes 5 s into sharing
constexpr int EndsWithinMilliseconds = 60000;

const char* const MomentNames[] = {"DuringKeepAlives"};

FaultFlowId TowardHost(ProbeRole behind) { return behind == HostProbe ? FlowToProgram : FlowToRelay; }
FaultFlowId TowardViewer(ProbeRole behind) { return behind == HostProbe ? FlowToRelay : FlowToProgram; }

}  // namespace

void PrintTo(const SharingFault& fault, std::ostream* out) { *out << fault.name; }

std::string SharingFaultName(const ::testing::TestParamInfo<SharingFault>& info) {
  return std::string(info.param.name) + "_" + MomentNames[info.param.moment];
}

// Toward the viewer: the host's hello, nonce and grant, or 'P', the host's nonce and the grant.
int64_t SharingTowardViewerAt(ProbeRole behind) {
  return behind == HostProbe ? HelloBytes + NonceBytes + GrantFrameBytes : 1 + NonceBytes + GrantFrameBytes;
}

// Toward the host: 'W', 'P', the viewer's nonce and request, or the viewer's hello, nonce and request.
int64_t SharingTowardHostAt(ProbeRole behind) {
  return behind == HostProbe ? 2 + NonceBytes + SignalFrameBytes : HelloBytes + NonceBytes + SignalFrameBytes;
}

FaultScript FlipInFirstSignal(ProbeRole behind, FaultFlowId flow, int64_t offset, unsigned char mask) {
  FaultScript script;
  FaultFlowScript* rule = &script.flows[flow];
  rule->framesFrom =
      flow == TowardViewer(behind) ? SharingTowardViewerAt(behind) : SharingTowardHostAt(behind);
  rule->frameLengthAtLeast = 1;
  rule->frameLengthAtMost = 1;
  rule->flipOffset = offset;
  rule->flipMask = mask;
  return script;
}

void SharingFaultTest::RunSharingFault(const SharingFault& fault) {
  ASSERT_NO_FATAL_FAILURE(StartApprovedPair(fault.behind, fault.script));
  EndSeen hostSeen;
  EndSeen viewerSeen;
  hostSeen.before.push_back(NormalHostLines()[0]);
  if (fault.kind != ScriptedFault) {
    ASSERT_EQ(NextProbeLine(&host), NormalHostLines()[1]);
    ASSERT_EQ(NextProbeLine(&viewer), NormalViewerLines()[0]);
    ASSERT_EQ(NextProbeLine(&viewer), NormalViewerLines()[1]);
    hostSeen.before.push_back(NormalHostLines()[1]);
    viewerSeen.before = NormalViewerLines();
    // The moment: the viewer's first 1-byte message (a keep-alive answer or an acknowledgement) is through.
    int64_t until = FaultNowMilliseconds() + MomentWithinMilliseconds;
    int64_t answered = SharingTowardHostAt(fault.behind) + SignalFrameBytes;
    while (ReadFaultFlowStats(&proxy, TowardHost(fault.behind)).bytesPassed < answered &&
           FaultNowMilliseconds() < until)
      usleep(20000);
    ASSERT_GE(ReadFaultFlowStats(&proxy, TowardHost(fault.behind)).bytesPassed, answered)
        << "nothing came back from the viewer";
    if (fault.kind == CutBothWays) CutFaultProxy(&proxy);
    if (fault.kind == ResetOneSide) EndFaultSide(&proxy, ProgramSide, EndReset);
    if (fault.kind == RelayKilled) KillRelay();
  }
  AwaitEnds(&hostSeen, &viewerSeen, EndsWithinMilliseconds);

  int64_t hostReference = relayKilledAt;
  int64_t viewerReference = relayKilledAt;
  FaultFlowStats towardHost = ReadFaultFlowStats(&proxy, TowardHost(fault.behind));
  FaultFlowStats towardViewer = ReadFaultFlowStats(&proxy, TowardViewer(fault.behind));
  if (fault.reference == FromLastByteTowardEach) {
    hostReference = towardHost.lastPassedMilliseconds;
    viewerReference = towardViewer.lastPassedMilliseconds;
  } else if (fault.kind != RelayKilled) {
    int64_t first = towardHost.faultMilliseconds;
    if (first < 0 || (towardViewer.faultMilliseconds >= 0 && towardViewer.faultMilliseconds < first))
      first = towardViewer.faultMilliseconds;
    hostReference = viewerReference = first;
  }
  const char* referenceName =
      fault.reference == FromLastByteTowardEach ? "the last byte the proxy passed toward it" : "the fault";
  ExpectEnd(&host, hostSeen, fault.host, hostReference, 2, "host", referenceName);
  ExpectEnd(&viewer, viewerSeen, fault.viewer, viewerReference, 2, "viewer", referenceName);
  ExpectNextSessionWorks();
}
