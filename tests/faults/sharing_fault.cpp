// The course of a sharing fault: approval, the moment, the fault, both ends.
#include "tests/faults/sharing_fault.h"

#include "session/message_catalog.h"

#include <unistd.h>

namespace {

// Builds the proxy scripts for faults during sharing and plays a row: approve a pair, optionally
// hold a key, wait for the moment, strike, then judge both ends. Scripts are armed before the pair
// connects and select their frame by length, starting at the offset where the sealed sharing
// frames begin. Commanded faults instead poll the proxy's statistics in AwaitMoment and strike
// from the test. FaultReference turns the same statistics into the time each end is measured from.
constexpr int64_t HelloBytes = 21;
constexpr int64_t NonceBytes = 16;
constexpr int64_t GrantFrameBytes = 4 + 2 + 16;
constexpr int MomentWithinMilliseconds = 30000;  // the first keep-alive comes 5 s into sharing
constexpr int EndsWithinMilliseconds = 60000;

constexpr int HeldWithinMilliseconds = 5000;
constexpr int HeldPollMilliseconds = 250;

// Indexed by SharingMoment, so the order must follow the enum. The suffix keeps rows of the same
// name apart, as in RelayKilled_MidFrame.
const char* const MomentNames[] = {"DuringKeepAlives", "MidFrame"};

// The proxy names its flows from its own place, so the same flow serves opposite directions:
// FlowToProgram runs toward the host when the host is behind the proxy, and toward the viewer
// otherwise.
FaultFlowId TowardHost(ProbeRole behind) { return behind == HostProbe ? FlowToProgram : FlowToRelay; }
FaultFlowId TowardViewer(ProbeRole behind) { return behind == HostProbe ? FlowToRelay : FlowToProgram; }

// Only selects the frame; the caller adds the flip, stall or end through the returned pointer,
// which points into the caller's script.
FaultFlowScript* InFirstBigFrame(FaultScript* script, ProbeRole behind) {
  FaultFlowScript* rule = &script->flows[TowardViewer(behind)];
  rule->framesFrom = SharingTowardViewerAt(behind);
  rule->frameLengthAtLeast = BigFrameLength;
  return rule;
}

std::string HeldLine(int virtualKey, int down) {
  return "held " + std::to_string(virtualKey) + " " + std::to_string(down);
}

// Whether the key is down in the prefix, asked by a probe of its own once the host probe is gone.
std::string HeldInPrefix(int virtualKey) {
  ChildProcess child;
  // An empty answer never equals a held line, so a probe that fails to start fails the check
  // instead of passing for a released key.
  if (!StartChild(&child, {"wine", ProbeProgram(), "held", std::to_string(virtualKey)}, 1)) return "";
  std::string line;
  if (!ReadChildLine(&child, ProbeLineMilliseconds, &line)) line.clear();
  WaitChild(&child, 30000);
  StopChild(&child);
  return line;
}

}  // namespace

void PrintTo(const SharingFault& fault, std::ostream* out) { *out << fault.name; }

std::string SharingFaultName(const ::testing::TestParamInfo<SharingFault>& info) {
  return std::string(info.param.name) + "_" + MomentNames[info.param.moment];
}

// Toward the viewer: the host's hello, nonce and grant, or 'P', the host's nonce and the grant.
int64_t SharingTowardViewerAt(ProbeRole behind) {
  // With the host behind the proxy this is 21 + 16 + 22 = 59 bytes, with the viewer behind it 1 +
  // 16 + 22 = 39.
  return behind == HostProbe ? HelloBytes + NonceBytes + GrantFrameBytes : 1 + NonceBytes + GrantFrameBytes;
}

// Toward the host: 'W', 'P', the viewer's nonce and request, or the viewer's hello, nonce and request.
int64_t SharingTowardHostAt(ProbeRole behind) {
  // This gives 2 + 16 + 21 = 39 bytes with the host behind the proxy, and 21 + 16 + 21 = 58 with
  // the viewer behind it.
  return behind == HostProbe ? 2 + NonceBytes + SignalFrameBytes : HelloBytes + NonceBytes + SignalFrameBytes;
}

FaultScript FlipInFirstSignal(ProbeRole behind, FaultFlowId flow, int64_t offset, unsigned char mask) {
  FaultScript script;
  FaultFlowScript* rule = &script.flows[flow];
  rule->framesFrom =
      flow == TowardViewer(behind) ? SharingTowardViewerAt(behind) : SharingTowardHostAt(behind);
  // Equal bounds pick exactly the 1-byte messages, so a screen frame or an input event passing
  // first does not trigger the flip.
  rule->frameLengthAtLeast = 1;
  rule->frameLengthAtMost = 1;
  rule->flipOffset = offset;
  rule->flipMask = mask;
  return script;
}

FaultScript FlipInFirstBigFrame(ProbeRole behind, unsigned char mask) {
  FaultScript script;
  FaultFlowScript* rule = InFirstBigFrame(&script, behind);
  // The offset is 4 + 1024 / 2 = 516, which lies inside the sealed part of any frame that meets
  // the length bound.
  rule->flipOffset = MidFrameOffset;
  rule->flipMask = mask;
  return script;
}

FaultScript StallInFirstBigFrame(ProbeRole behind) {
  FaultScript script;
  InFirstBigFrame(&script, behind)->stallAfter = MidFrameOffset;
  return script;
}

FaultScript ResetInFirstBigFrame(ProbeRole behind) {
  FaultScript script;
  FaultFlowScript* rule = InFirstBigFrame(&script, behind);
  rule->endAfter = MidFrameOffset;
  rule->endHow = EndReset;
  rule->endSide = ProgramSide;
  return script;
}

FaultScript FlipAfterFirstInput(ProbeRole behind, int stallMilliseconds) {
  FaultScript script;
  FaultFlowScript* rule = &script.flows[TowardHost(behind)];
  rule->framesFrom = SharingTowardHostAt(behind);
  rule->frameLengthAtLeast = InputEventLength;
  rule->frameLengthAtMost = InputEventLength;
  // Offsets count from the start of the matched input frame and may run past its end. The stall
  // begins right after its header, body and 16-byte tag; the flip lands 4 bytes further on, past
  // the next frame's length header, so that frame keeps its length but no longer opens.
  int64_t inputFrame = SealedHeaderBytes + InputEventLength + 16;
  rule->stallAfter = inputFrame;
  rule->stallMilliseconds = stallMilliseconds;
  rule->flipOffset = inputFrame + SealedHeaderBytes;
  rule->flipMask = 0x08;
  return script;
}

void SharingFaultTest::HoldKeyOnHost(int virtualKey) {
  SendProbeCommand(&viewer, "key " + std::to_string(virtualKey) + " 1");
  std::string line;
  int64_t until = FaultNowMilliseconds() + HeldWithinMilliseconds;
  // Asks again only while the host reports the key as up. Any other line, an empty one included,
  // ends the loop and is left to the assertion.
  do {
    usleep(HeldPollMilliseconds * 1000);
    SendProbeCommand(&host, "held " + std::to_string(virtualKey));
    line = NextProbeLine(&host);
  } while (line == HeldLine(virtualKey, 0) && FaultNowMilliseconds() < until);
  ASSERT_EQ(line, HeldLine(virtualKey, 1)) << "the viewer's key-down was not injected on the host";
}

void SharingFaultTest::AwaitMoment(const SharingFault& fault) {
  int64_t until = FaultNowMilliseconds() + MomentWithinMilliseconds;
  // A negative fault time means that nothing has struck yet. This branch therefore needs a script
  // that stalls in the first big frame; without one it runs into the time limit.
  if (fault.moment == MidFrame) {
    // The script's stall inside the first big frame has begun.
    while (ReadFaultFlowStats(&proxy, TowardViewer(fault.behind)).faultMilliseconds < 0 &&
           FaultNowMilliseconds() < until)
      usleep(5000);
    ASSERT_GE(ReadFaultFlowStats(&proxy, TowardViewer(fault.behind)).faultMilliseconds, 0)
        << "no big frame came toward the viewer";
    return;
  }
  // The viewer's first 1-byte message (a keep-alive answer or an acknowledgement) is through.
  int64_t answered = SharingTowardHostAt(fault.behind) + SignalFrameBytes;
  // The count includes the handshake, so the threshold is its length plus one 21-byte signal
  // frame: 58 + 21 = 79 with the viewer behind the proxy.
  while (ReadFaultFlowStats(&proxy, TowardHost(fault.behind)).bytesPassed < answered &&
         FaultNowMilliseconds() < until)
    usleep(20000);
  ASSERT_GE(ReadFaultFlowStats(&proxy, TowardHost(fault.behind)).bytesPassed, answered)
      << "nothing came back from the viewer";
}

int64_t SharingFaultTest::FaultReference(const SharingFault& fault, ProbeRole end) {
  FaultFlowStats towardHost = ReadFaultFlowStats(&proxy, TowardHost(fault.behind));
  FaultFlowStats towardViewer = ReadFaultFlowStats(&proxy, TowardViewer(fault.behind));
  if (fault.reference == FromLastByteTowardEach)
    return end == HostProbe ? towardHost.lastPassedMilliseconds : towardViewer.lastPassedMilliseconds;
  // The script records when the stall began, so its length is added: a stall seen at 1000 that
  // lasts 4000 gives 5000. Without a stall the result stays -1.
  if (fault.reference == FromTheStallsEnd)
    return towardHost.faultMilliseconds < 0
               ? -1
               : towardHost.faultMilliseconds + fault.script.flows[TowardHost(fault.behind)].stallMilliseconds;
  if (fault.kind == RelayKilled) return relayKilledAt;
  int64_t first = towardHost.faultMilliseconds;
  // Takes the earlier of the two flows' fault times and passes over a flow without one: 900 and
  // 700 give 700, and so do -1 and 700.
  if (first < 0 || (towardViewer.faultMilliseconds >= 0 && towardViewer.faultMilliseconds < first))
    first = towardViewer.faultMilliseconds;
  return first;
}

void SharingFaultTest::RunSharingFault(const SharingFault& fault) {
  ASSERT_NO_FATAL_FAILURE(StartApprovedPair(fault.behind, fault.script));
  EndSeen hostSeen;
  EndSeen viewerSeen;
  // StartApprovedPair has already consumed the host's first line, the prompt.
  hostSeen.before.push_back(NormalHostLines()[0]);
  // A scripted fault may strike as soon as sharing begins, so its remaining lines are left to
  // AwaitEnds. The other rows need both ends to be sharing before the test acts.
  if (fault.kind != ScriptedFault || fault.heldKey != 0) {
    ASSERT_EQ(NextProbeLine(&host), NormalHostLines()[1]);
    ASSERT_EQ(NextProbeLine(&viewer), NormalViewerLines()[0]);
    ASSERT_EQ(NextProbeLine(&viewer), NormalViewerLines()[1]);
    hostSeen.before.push_back(NormalHostLines()[1]);
    viewerSeen.before = NormalViewerLines();
  }
  // Must come before the fault: the key-down is the input message that the script lets through,
  // and the stall after it leaves time to see the key held.
  if (fault.heldKey != 0) ASSERT_NO_FATAL_FAILURE(HoldKeyOnHost(fault.heldKey));
  if (fault.kind != ScriptedFault) {
    ASSERT_NO_FATAL_FAILURE(AwaitMoment(fault));
    if (fault.kind == CutBothWays) CutFaultProxy(&proxy);
    if (fault.kind == ResetOneSide) EndFaultSide(&proxy, ProgramSide, EndReset);
    if (fault.kind == RelayKilled) KillRelay();
  }
  AwaitEnds(&hostSeen, &viewerSeen, EndsWithinMilliseconds);

  const char* referenceName = fault.reference == FromLastByteTowardEach ? "the last byte the proxy passed toward it"
                              : fault.reference == FromTheStallsEnd     ? "the held bytes going on (the flip)"
                                                                        : "the fault";
  ExpectEnd(&host, hostSeen, fault.host, FaultReference(fault, HostProbe), 2, "host", referenceName);
  ExpectEnd(&viewer, viewerSeen, fault.viewer, FaultReference(fault, ViewerProbe), 2, "viewer", referenceName);
  if (fault.heldKey != 0)
    EXPECT_EQ(HeldInPrefix(fault.heldKey), HeldLine(fault.heldKey, 0)) << "the host left the viewer's key down";
  ExpectNextSessionWorks();
}
