// Faults during the rendezvous and the approval, between two probes through
// the real relay: the relay killed while the host waits and while the consent
// prompt is shown; a flipped bit in the nonces, the request and the grant;
// resets and a cut mid-handshake. Each end must come back with its sentence in
// time and leave nothing behind, and a next session must work.
#include "tests/faults/handshake_fault.h"

namespace {

const char Refused[] = "Invitation expired, invalid or declined";

constexpr int ReceiveTimeoutMilliseconds = 10000;  // nonce exchange and the host's wait for the request
constexpr int EndsWithinMilliseconds = 60000;

// Both flows held for good once the relay has paired the viewer: no nonce gets through either way.
FaultScript CutAtNonces() {
  FaultScript script;
  script.flows[FlowToRelay].stallAfter = HelloBytes;
  script.flows[FlowToProgram].stallAfter = 1;
  return script;
}

constexpr EndBound AtOnce(const char* sentence) { return {sentence, 0, AtOnceMilliseconds}; }
constexpr EndBound AfterReceiveTimeout(const char* sentence) {
  return {sentence, ReceiveTimeoutMilliseconds - 1000, ReceiveTimeoutMilliseconds + AtOnceMilliseconds};
}

// A wrong nonce gives the two ends different keys: the first sealed frame fails to open.
const HandshakeFault HandshakeFaults[] = {
    {"HostNonceBitFlipped", ViewerProbe, FlipScript(FlowToProgram, HostNonceAt + 5, 0x01), FlowToProgram,
     FromFlowFault, 0, AtOnce(Refused), 0, AtOnce(Refused), 0},
    {"ViewerNonceBitFlipped", ViewerProbe, FlipScript(FlowToRelay, ViewerNonceAt + 7, 0x40), FlowToRelay,
     FromFlowFault, 0, AtOnce(Refused), 0, AtOnce(Refused), 0},
    {"RequestBitFlipped", ViewerProbe, FlipScript(FlowToRelay, RequestAt + HeaderBytes, 0x02), FlowToRelay,
     FromFlowFault, 0, AtOnce(Refused), 0, AtOnce(Refused), 1},
    {"RequestLengthBitFlipped", ViewerProbe, FlipScript(FlowToRelay, RequestAt, 0x04), FlowToRelay,
     FromFlowFault, 0, AtOnce(Refused), 0, AtOnce(Refused), 1},
    // The host has sent its grant and shares when the viewer, refusing the grant, leaves.
    {"GrantBitFlipped", ViewerProbe, FlipScript(FlowToProgram, GrantAt + HeaderBytes + 1, 0x01),
     FlowToProgram, FromFlowFault, 1, AtOnce("Sharing stopped"), 2, AtOnce(Refused), 1},
    {"GrantTagBitFlipped", ViewerProbe, FlipScript(FlowToProgram, GrantAt + HeaderBytes + 2 + 15, 0x80),
     FlowToProgram, FromFlowFault, 1, AtOnce("Sharing stopped"), 2, AtOnce(Refused), 1},
    {"GrantLengthBitFlipped", ViewerProbe, FlipScript(FlowToProgram, GrantAt, 0x04), FlowToProgram,
     FromFlowFault, 1, AtOnce("Sharing stopped"), 2, AtOnce(Refused), 1},
    {"HostResetMidNonce", HostProbe, ResetScript(FlowToProgram, ViewerNonceAtHost + 8), FlowToProgram,
     FromFlowFault, 0, AtOnce(Refused), 0, AtOnce(Refused), 0},
    {"ViewerResetMidNonce", ViewerProbe, ResetScript(FlowToProgram, HostNonceAt + 8), FlowToProgram,
     FromFlowFault, 0, AtOnce(Refused), 0, AtOnce(Refused), 0},
    // The request got through: the host shows its prompt and sees the viewer leave.
    {"ViewerResetAfterRequest", ViewerProbe, ResetScript(FlowToRelay, RequestAt + RequestFrameBytes),
     FlowToRelay, FromFlowFault, 0, AtOnce("Viewer disconnected"), 1, AtOnce(Refused), 1},
    // No FIN, no reset: each end waits out its own receive time-out.
    {"CutAtNonceExchange", ViewerProbe, CutAtNonces(), FlowToProgram, FromFlowFault, 0,
     AfterReceiveTimeout(Refused), 0, AfterReceiveTimeout(Refused), 0},
};

TEST_P(HandshakeFaultTest, BothEndsComeBackInTime) { RunHandshakeFault(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Faults, HandshakeFaultTest, ::testing::ValuesIn(HandshakeFaults),
                         HandshakeFaultName);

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
