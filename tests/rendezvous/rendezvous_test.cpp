// Whole sessions up to the hand-over to the sharing stages, through the real
// relay: both ends under Wine, or one end under Wine against the test's own
// protocol peer; and relays that refuse, never answer or answer the wrong byte.
// Every end is checked for what the teardown must leave behind.
#include "tests/support/session_probe_driver.h"

#include <ostream>

namespace {

// Walks session probes to a chosen stage by reading their status lines, then makes a decision,
// stops an end, drops a connection or sends wrong bytes, and checks how each end finishes. In
// SessionTest, host and viewer are the probes, and peer is the test's own end of the protocol
// where only one probe runs. FakeRelayTest puts a refusing port, a silent listener or a scripted
// socket in the relay's place. Status lines are read in the order they are posted. Helpers that
// assert are wrapped in ASSERT_NO_FATAL_FAILURE, because a fatal failure by itself leaves only the
// helper.
const char Refused[] = "Invitation expired, invalid or declined";
const char Unavailable[] = "Relay unavailable - check your network";
const char Closed[] = "Session closed";

// The decision and the resulting control value are numbered differently: decision 2 gives control
// 1, and decision 1 gives control 0.
struct ApprovalCase {
  const char* name;
  int decision;  // what the host's user picks: 1 "View only", 2 "Allow control"
  int control;
  const char* hostText;
  const char* viewerText;
};
// Without this, GoogleTest would print the struct's raw bytes, pointers included, which can differ
// from run to run.
void PrintTo(const ApprovalCase& c, std::ostream* out) { *out << c.name; }

const ApprovalCase Approvals[] = {
    {"AllowControl", 2, 1, "Remote control active", "Remote control"},
    {"ViewOnly", 1, 0, "Screen sharing active", "View only"},
};

std::string ApprovalName(const ::testing::TestParamInfo<ApprovalCase>& info) { return info.param.name; }

// The parameter comes from WithParamInterface because SessionTest already brings the GoogleTest
// base class; TestWithParam would add a second one.
class WinePairTest : public SessionTest, public ::testing::WithParamInterface<ApprovalCase> {};

TEST_P(WinePairTest, BothEndsHandOverWithEqualKeys) {
  const ApprovalCase& approval = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartHost());
  // The viewer joins with the host's invitation, so the host has to be started first.
  ASSERT_NO_FATAL_FAILURE(StartViewer(host.invitation));
  EXPECT_EQ(NextProbeLine(&viewer), SessionLine(3, "Waiting for host approval"));
  // The decision belongs to the prompt, so the test stops here if the prompt does not appear,
  // rather than send it at some other stage.
  ASSERT_EQ(NextProbeLine(&host), SessionLine(4, "A viewer has your invitation"));
  SendProbeCommand(&host, "decide " + std::to_string(approval.decision));

  EXPECT_EQ(NextProbeLine(&host), SessionLine(5, approval.hostText));
  Handover hostEnd;
  ASSERT_NO_FATAL_FAILURE(ExpectHandover(&host, "host", approval.control, &hostEnd));
  EXPECT_EQ(NextProbeLine(&viewer), SessionLine(6, approval.viewerText));
  Handover viewerEnd;
  ASSERT_NO_FATAL_FAILURE(ExpectHandover(&viewer, "viewer", approval.control, &viewerEnd));
  // Each direction has its own key: what one end sends with, the other receives with. The third
  // check catches a single key used both ways, which the first two would let through.
  EXPECT_EQ(hostEnd.sendKey, viewerEnd.recvKey);
  EXPECT_EQ(hostEnd.recvKey, viewerEnd.sendKey);
  EXPECT_NE(hostEnd.sendKey, hostEnd.recvKey);
  ExpectCleanEnd(&host, "Sharing stopped");
  ExpectCleanEnd(&viewer, "Session ended");
}

INSTANTIATE_TEST_SUITE_P(Decisions, WinePairTest, ::testing::ValuesIn(Approvals), ApprovalName);

class WinePairEndTest : public SessionTest {
 protected:
  // Returns with the viewer waiting and the host at its prompt. Both status lines are already
  // read, so a test can go straight on to the ending.
  void ReachPrompt() {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_NO_FATAL_FAILURE(StartViewer(host.invitation));
    ASSERT_EQ(NextProbeLine(&viewer), SessionLine(3, "Waiting for host approval"));
    ASSERT_EQ(NextProbeLine(&host), SessionLine(4, "A viewer has your invitation"));
  }
};

TEST_F(WinePairEndTest, ViewerCancellingDuringThePromptDisconnectsTheHost) {
  ASSERT_NO_FATAL_FAILURE(ReachPrompt());
  SendProbeCommand(&viewer, "stop");
  ExpectCleanEnd(&viewer, Closed);
  // The end that was stopped reports a closed session, while the other one sees its partner go and
  // names that instead.
  ExpectCleanEnd(&host, "Viewer disconnected");
}

TEST_F(WinePairEndTest, HostDecliningLeavesTheViewerWithoutAGrant) {
  ASSERT_NO_FATAL_FAILURE(ReachPrompt());
  SendProbeCommand(&host, "stop");
  ExpectCleanEnd(&host, Closed);
  // The viewer cannot tell a decline from an expired or invalid invitation: all of them end with
  // the same text.
  ExpectCleanEnd(&viewer, Refused);
}

// The host probe against the test's viewer: the grant's bytes on the wire and
// keys equal to an independent derivation, whichever nonce arrives first.
struct PeerViewerCase {
  ApprovalCase approval;
  int peerSendsFirst;
  // The sizes of the parts in which the peer sends its nonce; they have to add up to 16, as 1 + 7
  // + 8 does.
  std::vector<size_t> noncePieces;
};
void PrintTo(const PeerViewerCase& c, std::ostream* out) { *out << c.approval.name; }

class HostWithPeerViewerTest : public SessionTest, public ::testing::WithParamInterface<PeerViewerCase> {};

TEST_P(HostWithPeerViewerTest, GrantsTheChosenAccessLevel) {
  const ApprovalCase& approval = GetParam().approval;
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ASSERT_NO_FATAL_FAILURE(PairPeerViewer(GetParam().peerSendsFirst, GetParam().noncePieces));
  // This single byte is the viewer's request; the host shows its prompt only after it.
  ASSERT_EQ(SendSealedMessage(&peer, {1}), 1);
  ASSERT_EQ(NextProbeLine(&host), SessionLine(4, "A viewer has your invitation"));
  SendProbeCommand(&host, "decide " + std::to_string(approval.decision));

  Bytes grant;
  ASSERT_EQ(ReceiveSealedMessage(&peer, PeerMilliseconds, &grant), 1);
  // A grant is two bytes, the message type 2 and the access level: 2, 1 allows control and 2, 0
  // only viewing.
  EXPECT_EQ(grant, Bytes({2, (unsigned char)approval.control}));
  EXPECT_EQ(NextProbeLine(&host), SessionLine(5, approval.hostText));
  Handover hostEnd;
  ASSERT_NO_FATAL_FAILURE(ExpectHandover(&host, "host", approval.control, &hostEnd));
  // The probe reports its keys as text, so the peer's bytes are turned into hex, and send is
  // compared with receive because the two ends mirror each other.
  EXPECT_EQ(hostEnd.sendKey, HexOf(peer.recvKey));
  EXPECT_EQ(hostEnd.recvKey, HexOf(peer.sendKey));
  ExpectCleanEnd(&host, "Sharing stopped");
  ExpectPeerClosedWithNothingMore();
}

// Each row joins one access level to one nonce order, so two sessions cover both levels, both
// orders, and a nonce sent whole as well as in parts.
INSTANTIATE_TEST_SUITE_P(Decisions, HostWithPeerViewerTest,
                         ::testing::Values(PeerViewerCase{Approvals[0], 1, {16}},
                                           PeerViewerCase{Approvals[1], 0, {1, 7, 8}}),
                         [](const ::testing::TestParamInfo<PeerViewerCase>& info) {
                           return std::string(info.param.approval.name) +
                                  (info.param.peerSendsFirst ? "PeerNonceFirst" : "HostNonceFirstPeerSplit");
                         });

// The viewer probe against the test's host: the request's bytes, then each grant.
struct GrantCase {
  const char* name;
  Bytes grant;
  int control;  // -1: refused
  const char* viewerText;
};
void PrintTo(const GrantCase& c, std::ostream* out) { *out << c.name; }

class ViewerWithPeerHostTest : public SessionTest, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(ViewerWithPeerHostTest, AcceptsOnlyAWellFormedGrant) {
  const GrantCase& grant = GetParam();
  std::string invitation = RandomInvitation();
  // The room must be open before the viewer arrives, since a viewer without a host is refused.
  ASSERT_NO_FATAL_FAILURE(OpenRoomAsPeerHost(invitation));
  ASSERT_NO_FATAL_FAILURE(StartViewer(invitation));
  ASSERT_EQ(ExpectRelayReply(&peer, 'P', PeerMilliseconds), 1);
  ASSERT_EQ(ExchangePeerNonces(&peer, 0, {8, 8}, PeerMilliseconds), 1);
  Bytes request;
  ASSERT_EQ(ReceiveSealedMessage(&peer, PeerMilliseconds, &request), 1);
  EXPECT_EQ(request, Bytes({1}));
  ASSERT_EQ(NextProbeLine(&viewer), SessionLine(3, "Waiting for host approval"));
  ASSERT_EQ(SendSealedMessage(&peer, grant.grant), 1);

  // A refused grant must end the viewer with no status line for an active session and no hand-over
  // of keys.
  if (grant.control < 0) {
    ExpectCleanEnd(&viewer, Refused);
    return;
  }
  EXPECT_EQ(NextProbeLine(&viewer), SessionLine(6, grant.viewerText));
  Handover viewerEnd;
  ASSERT_NO_FATAL_FAILURE(ExpectHandover(&viewer, "viewer", grant.control, &viewerEnd));
  EXPECT_EQ(viewerEnd.sendKey, HexOf(peer.recvKey));
  EXPECT_EQ(viewerEnd.recvKey, HexOf(peer.sendKey));
  ExpectCleanEnd(&viewer, "Session ended");
}

// The refused rows each break one rule: a level other than 0 or 1, a message one byte short or one
// too long, and a first byte other than 2.
const GrantCase Grants[] = {
    {"AllowControl", {2, 1}, 1, "Remote control"},
    {"ViewOnly", {2, 0}, 0, "View only"},
    {"LevelTwo", {2, 2}, -1, ""},
    {"OneByte", {2}, -1, ""},
    {"ThreeBytes", {2, 1, 0}, -1, ""},
    {"NotAGrant", {3, 1}, -1, ""},
};

INSTANTIATE_TEST_SUITE_P(Grants, ViewerWithPeerHostTest, ::testing::ValuesIn(Grants),
                         [](const ::testing::TestParamInfo<GrantCase>& info) {
                           return std::string(info.param.name);
                         });

// Anything but the 1-byte request, including none within 10 seconds, ends the host before the prompt.
struct RequestCase {
  const char* name;
  Bytes request;  // empty: none is sent
};
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class HostRequestTest : public SessionTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(HostRequestTest, RefusesAnythingButTheRequest) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ASSERT_NO_FATAL_FAILURE(PairPeerViewer());
  // Nothing at all is sent for an empty request, so the host has to run into its time limit
  // instead of receiving an empty message.
  if (!GetParam().request.empty()) {
    ASSERT_EQ(SendSealedMessage(&peer, GetParam().request), 1);
  }
  ExpectCleanEnd(&host, Refused);
  ExpectPeerClosedWithNothingMore();
}

// The first row starts like the request but is one byte too long; the second has the right length
// and the wrong value.
INSTANTIATE_TEST_SUITE_P(Requests, HostRequestTest,
                         ::testing::Values(RequestCase{"TwoBytes", {1, 0}}, RequestCase{"FrameAck", {4}},
                                           RequestCase{"None", {}}),
                         [](const ::testing::TestParamInfo<RequestCase>& info) {
                           return std::string(info.param.name);
                         });

// During the prompt the viewer sends nothing: any byte or the end of its connection means it left.
class HostPromptTest : public SessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(HostPromptTest, ViewerLeavingEndsThePrompt) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ASSERT_NO_FATAL_FAILURE(ReachConsentPrompt());
  // In the other case the byte goes out unsealed, and the host must end on its arrival alone,
  // without waiting for a whole message.
  if (GetParam() == 0)
    CloseRelayPeer(&peer);
  else
    ASSERT_EQ(SendBytes(peer.socket, {0x42}), 1);
  ExpectCleanEnd(&host, "Viewer disconnected");
}

INSTANTIATE_TEST_SUITE_P(Leaving, HostPromptTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "ConnectionClosed" : "ByteArrived");
                         });

// A stop at any stage of the host ends it with "Session closed" and sends nothing more.
enum HostStage { WaitingForViewer, HostNonceExchange, AwaitingRequest, Prompt, BetweenDecisionAndGrant };

std::string HostStageName(const ::testing::TestParamInfo<HostStage>& info) {
  // The names are looked up by the enumerator's value, so they must stand in the order of
  // HostStage; a stage added there needs its name at the same position here.
  const char* names[] = {"WaitingForViewer", "NonceExchange", "AwaitingRequest", "ConsentPrompt",
                         "BetweenDecisionAndGrant"};
  return names[info.param];
}

class HostStopTest : public SessionTest, public ::testing::WithParamInterface<HostStage> {};

TEST_P(HostStopTest, EndsWithSessionClosed) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  HostStage stage = GetParam();
  if (stage == HostNonceExchange) {
    ASSERT_NO_FATAL_FAILURE(JoinAsPeerViewer());
    Bytes hostNonce;
    // The peer takes the host's nonce but returns none, which holds the host in the exchange. Left
    // unread, these 16 bytes would also turn up in the final check that nothing more was sent.
    ASSERT_EQ(ReceiveBytes(peer.socket, 16, PeerMilliseconds, &hostNonce), 1);
  }
  if (stage == AwaitingRequest) {
    // Pairing ends after the nonces and sends no request, so the host is left waiting for one.
    ASSERT_NO_FATAL_FAILURE(PairPeerViewer());
  }
  if (stage == Prompt || stage == BetweenDecisionAndGrant) {
    ASSERT_NO_FATAL_FAILURE(ReachConsentPrompt());
  }
  // One command carries both the decision and the stop, so the stop takes effect before the grant
  // is sent; with two commands the grant could go out in between.
  SendProbeCommand(&host, stage == BetweenDecisionAndGrant ? "decide-stop 2" : "stop");
  ExpectCleanEnd(&host, Closed);
  // In the first stage no peer has joined, so there is no connection to check.
  if (stage != WaitingForViewer) ExpectPeerClosedWithNothingMore();
}

INSTANTIATE_TEST_SUITE_P(Stages, HostStopTest,
                         ::testing::Values(WaitingForViewer, HostNonceExchange, AwaitingRequest, Prompt,
                                           BetweenDecisionAndGrant),
                         HostStageName);

enum ViewerStage { ViewerNonceExchange, AwaitingGrant };

class ViewerStopTest : public SessionTest, public ::testing::WithParamInterface<ViewerStage> {};

TEST_P(ViewerStopTest, EndsWithSessionClosed) {
  std::string invitation = RandomInvitation();
  ASSERT_NO_FATAL_FAILURE(OpenRoomAsPeerHost(invitation));
  ASSERT_NO_FATAL_FAILURE(StartViewer(invitation));
  ASSERT_EQ(ExpectRelayReply(&peer, 'P', PeerMilliseconds), 1);
  if (GetParam() == ViewerNonceExchange) {
    Bytes viewerNonce;
    // The viewer gets no nonce back and therefore stays in the exchange until the stop.
    ASSERT_EQ(ReceiveBytes(peer.socket, 16, PeerMilliseconds, &viewerNonce), 1);
  } else {
    ASSERT_EQ(ExchangePeerNonces(&peer, 1, {16}, PeerMilliseconds), 1);
    Bytes request;
    // The request is read here so that the last check finds nothing left on the connection.
    ASSERT_EQ(ReceiveSealedMessage(&peer, PeerMilliseconds, &request), 1);
    ASSERT_EQ(NextProbeLine(&viewer), SessionLine(3, "Waiting for host approval"));
  }
  SendProbeCommand(&viewer, "stop");
  ExpectCleanEnd(&viewer, Closed);
  ExpectPeerClosedWithNothingMore();
}

INSTANTIATE_TEST_SUITE_P(Stages, ViewerStopTest, ::testing::Values(ViewerNonceExchange, AwaitingGrant),
                         [](const ::testing::TestParamInfo<ViewerStage>& info) {
                           return std::string(info.param == ViewerNonceExchange ? "NonceExchange"
                                                                                : "AwaitingGrant");
                         });

TEST_F(SessionTest, ViewerWithoutAHostIsRefused) {
  // A fresh random invitation belongs to a room that no host has opened.
  ASSERT_NO_FATAL_FAILURE(StartViewer(RandomInvitation()));
  ExpectCleanEnd(&viewer, Refused);
}

// Relays that are not there, never answer, or answer the wrong byte.
class FakeRelayTest : public ::testing::Test {
 protected:
  SessionProbe probe;
  // A value of -1 means that no socket is open; each test fills in only the ones it uses.
  int relaySocket = -1;
  int connection = -1;
  SilentListener silent;

  // GoogleTest calls this after a failed assertion too, so the probe and the sockets do not
  // outlive their test.
  void TearDown() override {
    StopProbe(&probe);
    CloseSocket(&connection);
    CloseSocket(&relaySocket);
    CloseSilentListener(&silent);
  }

  void StartProbe(int isHost, uint16_t port) {
    std::string error;
    int started = isHost ? StartHostProbe(&probe, port, &error)
                         : StartViewerProbe(&probe, port, RandomInvitation(), &error);
    ASSERT_EQ(started, 1) << error;
  }
};

class UnreachableRelayTest : public FakeRelayTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnreachableRelayTest, RefusedPort) {
  uint16_t port = 0;
  // The socket is held until TearDown, which keeps the port from being taken by another program
  // that might answer on it.
  relaySocket = BindRefusingPort(&port);
  ASSERT_GE(relaySocket, 0);
  ASSERT_NO_FATAL_FAILURE(StartProbe(GetParam(), port));
  ExpectCleanEnd(&probe, Unavailable);
}

// About 6 seconds: 60 waits of 100 ms.
TEST_P(UnreachableRelayTest, RelayNeverAnswers) {
  ASSERT_EQ(OpenSilentListener(&silent), 1);
  ASSERT_NO_FATAL_FAILURE(StartProbe(GetParam(), silent.port));
  ExpectCleanEnd(&probe, Unavailable);
}

// The stop lands within the 6-second connection wait.
TEST_P(UnreachableRelayTest, StopWhileConnecting) {
  ASSERT_EQ(OpenSilentListener(&silent), 1);
  ASSERT_NO_FATAL_FAILURE(StartProbe(GetParam(), silent.port));
  SendProbeCommand(&probe, "stop");
  // The stop must win over the connection wait: letting the wait run out would end with the
  // unavailable text instead.
  ExpectCleanEnd(&probe, Closed);
}

INSTANTIATE_TEST_SUITE_P(Roles, UnreachableRelayTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param ? "Host" : "Viewer");
                         });

struct ReplyCase {
  const char* name;
  int isHost;
  // All these bytes are sent at once after the hello, so with "WW" the second byte can already be
  // there while the host handles the first. An empty string sends nothing.
  const char* replies;
  int closeAfterReplies;
  int waitingShown;  // the host posts InvitationShown on its first 'W'
};
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class RelayReplyTest : public FakeRelayTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(RelayReplyTest, OnlyTheExpectedByteIsAccepted) {
  const ReplyCase& reply = GetParam();
  uint16_t port = 0;
  relaySocket = ListenLoopback(4, &port);
  ASSERT_GE(relaySocket, 0);
  ASSERT_NO_FATAL_FAILURE(StartProbe(reply.isHost, port));
  connection = AcceptWithin(relaySocket, ProbeLineMilliseconds);
  ASSERT_GE(connection, 0);
  Bytes hello;
  ASSERT_EQ(ReceiveBytes(connection, 21, PeerMilliseconds, &hello), 1);
  // The hello depends on the invitation and on the role, so this also catches a probe that
  // announces itself as the wrong end.
  EXPECT_EQ(hello, RelayHelloFor(probe.invitation, reply.isHost));

  std::string replies = reply.replies;
  if (!replies.empty()) {
    ASSERT_EQ(SendBytes(connection, Bytes(replies.begin(), replies.end())), 1);
  }
  // Closing leaves the descriptor negative, which skips the final check, as that one needs an open
  // connection.
  if (reply.closeAfterReplies) CloseSocket(&connection);
  if (reply.waitingShown) {
    EXPECT_EQ(NextProbeLine(&probe), SessionLine(2, "Invitation ready for 3 minutes"));
  }
  // A relay that was reached but answers wrongly or hangs up counts as a refusal; the unavailable
  // text belongs to a connection that never came about.
  ExpectCleanEnd(&probe, Refused);
  if (connection >= 0) {
    Bytes rest;
    EXPECT_EQ(AwaitPeerClose(connection, PeerMilliseconds, &rest), 1);
    EXPECT_TRUE(rest.empty()) << "nothing but the hello is meant for the relay: " << HexOf(rest);
  }
}

// The same byte is judged by role and moment: W is right for a host once, but wrong a second time
// or for a viewer, and P is wrong for a host that has not yet had its W.
const ReplyCase Replies[] = {
    {"HostGetsPairedFirst", 1, "P", 0, 0},   {"HostGetsAnotherByte", 1, "X", 0, 0},
    {"HostGetsWaitingTwice", 1, "WW", 0, 1}, {"HostWaitingThenClosed", 1, "W", 1, 1},
    {"HostClosedAtOnce", 1, "", 1, 0},       {"ViewerGetsWaiting", 0, "W", 0, 0},
    {"ViewerClosedAtOnce", 0, "", 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Replies, RelayReplyTest, ::testing::ValuesIn(Replies),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
