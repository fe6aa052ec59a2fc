// Faults during the rendezvous and the approval, between two probes through
// the real relay: the relay killed while the host waits and while the consent
// prompt is shown; a flipped bit in the nonces, the request and the grant;
// resets and a cut mid-handshake. Each end must come back with its sentence in
// time and leave nothing behind, and a next session must work.
#include "tests/faults/fault_session.h"

#include <ostream>

namespace {

const char Refused[] = "Invitation expired, invalid or declined";

// Wire offsets, counted from the first byte of each flow.
constexpr int64_t HelloBytes = 21;
constexpr int64_t NonceBytes = 16;
constexpr int64_t HeaderBytes = 4;
constexpr int64_t RequestFrameBytes = 4 + 1 + 16;
// Viewer to relay: hello, nonce, request.
constexpr int64_t ViewerNonceAt = HelloBytes;
constexpr int64_t RequestAt = ViewerNonceAt + NonceBytes;
// Relay to viewer: 'P', host nonce, grant.
constexpr int64_t HostNonceAt = 1;
constexpr int64_t GrantAt = HostNonceAt + NonceBytes;
// Relay to host: 'W', 'P', viewer nonce.
constexpr int64_t ViewerNonceAtHost = 2;

constexpr int ReceiveTimeoutMilliseconds = 10000;  // nonce exchange and the host's wait for the request
constexpr int EndsWithinMilliseconds = 60000;

FaultScript Flip(FaultFlowId flow, int64_t offset, unsigned char mask) {
  FaultScript script;
  script.flows[flow].flipOffset = offset;
  script.flows[flow].flipMask = mask;
  return script;
}

FaultScript Reset(FaultFlowId flow, int64_t after) {
  FaultScript script;
  script.flows[flow].endAfter = after;
  script.flows[flow].endHow = EndReset;
  script.flows[flow].endSide = ProgramSide;
  return script;
}

// Both flows held for good once the relay has paired the viewer: no nonce gets through either way.
FaultScript CutAtNonces() {
  FaultScript script;
  script.flows[FlowToRelay].stallAfter = HelloBytes;
  script.flows[FlowToProgram].stallAfter = 1;
  return script;
}

struct HandshakeFault {
  const char* name;
  ProbeRole behind;  // the end whose connection runs through the proxy
  FaultScript script;
  FaultFlowId faultFlow;  // the flow whose fault time the ends are measured from
  int decides;            // the host's user allows control at the prompt
  EndBound host;
  size_t hostLinesBefore;  // normal lines the host prints at least before its end
  EndBound viewer;
  size_t viewerLinesBefore;
};
void PrintTo(const HandshakeFault& c, std::ostream* out) { *out << c.name; }

constexpr EndBound AtOnce(const char* sentence) { return {sentence, 0, AtOnceMilliseconds}; }
constexpr EndBound AfterReceiveTimeout(const char* sentence) {
  return {sentence, ReceiveTimeoutMilliseconds - 1000, ReceiveTimeoutMilliseconds + AtOnceMilliseconds};
}

// A wrong nonce gives the two ends different keys: the first sealed frame fails to open.
const HandshakeFault HandshakeFaults[] = {
    {"HostNonceBitFlipped", ViewerProbe, Flip(FlowToProgram, HostNonceAt + 5, 0x01), FlowToProgram, 0,
     AtOnce(Refused), 0, AtOnce(Refused), 0},
    {"ViewerNonceBitFlipped", ViewerProbe, Flip(FlowToRelay, ViewerNonceAt + 7, 0x40), FlowToRelay, 0,
     AtOnce(Refused), 0, AtOnce(Refused), 0},
    {"RequestBitFlipped", ViewerProbe, Flip(FlowToRelay, RequestAt + HeaderBytes, 0x02), FlowToRelay, 0,
     AtOnce(Refused), 0, AtOnce(Refused), 1},
    {"RequestLengthBitFlipped", ViewerProbe, Flip(FlowToRelay, RequestAt, 0x04), FlowToRelay, 0, AtOnce(Refused),
     0, AtOnce(Refused), 1},
    // The host has sent its grant and shares when the viewer, refusing the grant, leaves.
    {"GrantBitFlipped", ViewerProbe, Flip(FlowToProgram, GrantAt + HeaderBytes + 1, 0x01), FlowToProgram, 1,
     AtOnce("Sharing stopped"), 2, AtOnce(Refused), 1},
    {"GrantTagBitFlipped", ViewerProbe, Flip(FlowToProgram, GrantAt + HeaderBytes + 2 + 15, 0x80),
     FlowToProgram, 1, AtOnce("Sharing stopped"), 2, AtOnce(Refused), 1},
    {"GrantLengthBitFlipped", ViewerProbe, Flip(FlowToProgram, GrantAt, 0x04), FlowToProgram, 1,
     AtOnce("Sharing stopped"), 2, AtOnce(Refused), 1},
    {"HostResetMidNonce", HostProbe, Reset(FlowToProgram, ViewerNonceAtHost + 8), FlowToProgram, 0,
     AtOnce(Refused), 0, AtOnce(Refused), 0},
    {"ViewerResetMidNonce", ViewerProbe, Reset(FlowToProgram, HostNonceAt + 8), FlowToProgram, 0,
     AtOnce(Refused), 0, AtOnce(Refused), 0},
    // The request got through: the host shows its prompt and sees the viewer leave.
    {"ViewerResetAfterRequest", ViewerProbe, Reset(FlowToRelay, RequestAt + RequestFrameBytes), FlowToRelay, 0,
     AtOnce("Viewer disconnected"), 1, AtOnce(Refused), 1},
    // No FIN, no reset: each end waits out its own receive time-out.
    {"CutAtNonceExchange", ViewerProbe, CutAtNonces(), FlowToProgram, 0, AfterReceiveTimeout(Refused), 0,
     AfterReceiveTimeout(Refused), 0},
};

class HandshakeFaultTest : public FaultSessionTest, public ::testing::WithParamInterface<HandshakeFault> {};

TEST_P(HandshakeFaultTest, BothEndsComeBackInTime) {
  const HandshakeFault& fault = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartProxy(fault.script));
  ASSERT_NO_FATAL_FAILURE(StartHostAt(PortFor(HostProbe, fault.behind)));
  ASSERT_NO_FATAL_FAILURE(StartViewerAt(PortFor(ViewerProbe, fault.behind)));
  EndSeen hostSeen;
  if (fault.decides) {
    ASSERT_EQ(NextProbeLine(&host), NormalHostLines()[0]);
    hostSeen.before.push_back(NormalHostLines()[0]);
    SendProbeCommand(&host, "decide 2");
  }
  EndSeen viewerSeen;
  AwaitEnds(&hostSeen, &viewerSeen, EndsWithinMilliseconds);
  int64_t faultAt = ReadFaultFlowStats(&proxy, fault.faultFlow).faultMilliseconds;
  ExpectEnd(&host, hostSeen, fault.host, faultAt, fault.hostLinesBefore, "host");
  ExpectEnd(&viewer, viewerSeen, fault.viewer, faultAt, fault.viewerLinesBefore, "viewer");
  ExpectNextSessionWorks();
}

INSTANTIATE_TEST_SUITE_P(Faults, HandshakeFaultTest, ::testing::ValuesIn(HandshakeFaults),
                         [](const ::testing::TestParamInfo<HandshakeFault>& info) {
                           return std::string(info.param.name);
                         });

// The relay dies (SIGKILL): its connections close under both ends at once.
TEST_F(FaultSessionTest, RelayKilledWhileTheHostWaitsForAViewer) {
  ASSERT_NO_FATAL_FAILURE(StartHostAt(relay.port));
  KillRelay();
  EndSeen hostSeen;
  AwaitEnds(&hostSeen, nullptr, EndsWithinMilliseconds);
  ExpectEnd(&host, hostSeen, AtOnce(Refused), relayKilledAt, 0, "host");
  ExpectNextSessionWorks();
}

TEST_F(FaultSessionTest, RelayKilledDuringTheConsentPrompt) {
  ASSERT_NO_FATAL_FAILURE(StartHostAt(relay.port));
  ASSERT_NO_FATAL_FAILURE(StartViewerAt(relay.port));
  ASSERT_EQ(NextProbeLine(&host), NormalHostLines()[0]);
  ASSERT_EQ(NextProbeLine(&viewer), NormalViewerLines()[0]);
  KillRelay();
  EndSeen hostSeen;
  EndSeen viewerSeen;
  AwaitEnds(&hostSeen, &viewerSeen, EndsWithinMilliseconds);
  ExpectEnd(&host, hostSeen, AtOnce("Viewer disconnected"), relayKilledAt, 0, "host");
  ExpectEnd(&viewer, viewerSeen, AtOnce(Refused), relayKilledAt, 0, "viewer");
  ExpectNextSessionWorks();
}

}  // namespace
