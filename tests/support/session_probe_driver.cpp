// Session probes under Wine and the real relay, for the rendezvous tests.
#include "tests/support/session_probe_driver.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Starts Windows probes under Wine, reads what they print one line at a time and checks it against
// the expected session texts. StartProbe launches a probe and passes its first line to the host or
// viewer starter, which decides whether that role came up properly. SessionTest gives each test
// its own relay, two probes and a protocol peer. Its peer viewer steps nest: ReachConsentPrompt
// calls PairPeerViewer, which calls JoinAsPeerViewer, and all need StartHost first because the
// peer joins with host.invitation. A line is gone once read, so expectations must follow the order
// in which a probe prints.
const char CleanEndLine[] =
    "final ended=1 last=1 socket=-1 keys=zero buffers=null counters=zero invitationKey=zero";

std::string ProbeProgram() { return LUMAVANE_SESSION_PROBE; }

static int StartProbeProcess(SessionProbe* probe, const std::vector<std::string>& arguments, std::string* error) {
  // Checked before launching because wine itself can start without the program, and a missing
  // build would then look like a probe that printed nothing.
  if (access(ProbeProgram().c_str(), R_OK) != 0) {
    *error = "no session probe at " + ProbeProgram() + " (build the windows preset first)";
    return 0;
  }
  std::vector<std::string> command = {"wine", ProbeProgram()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  if (!StartChild(&probe->child, command, 1)) {
    *error = "could not start wine";
    return 0;
  }
  return 1;
}

// Exit codes of a probe that ended before it reached the network: Winsock or
// its windows could not be set up (Wine sometimes refuses a window while the
// prefix's desktop process starts). The harness, not the program under test.
static int EndedInItsSetUp(int status) { return status == 3 || status == 4; }

// Starts the probe and reads its first line. A probe that ends in its own
// set-up is started once more, with a line saying so; any other silent end
// names the probe's exit status.
static int StartProbe(SessionProbe* probe, const std::vector<std::string>& arguments, std::string* firstLine,
                      std::string* error) {
  // Runs at most twice, since the only continue requires attempt 1. Exit status 3 on the first
  // attempt starts the probe again; the same status on the second falls through to the error
  // "exited with 3".
  for (int attempt = 1;; attempt++) {
    if (!StartProbeProcess(probe, arguments, error)) return 0;
    *firstLine = NextProbeLine(probe);
    if (!firstLine->empty()) return 1;
    // The wait comes before StopChild so that a probe ending by itself within 5 seconds still
    // yields its own exit status. A negative status means there was none to report, and it does
    // not qualify for the second start.
    int status = WaitChild(&probe->child, 5000);
    StopChild(&probe->child);
    if (attempt == 1 && EndedInItsSetUp(status)) {
      fprintf(stderr, "session probe %s ended in its set-up (exit %d); starting it once more\n",
              arguments[0].c_str(), status);
      continue;
    }
    *error = "the " + arguments[0] + " probe printed nothing and " +
             (status < 0 ? std::string("was ended after waiting") : "exited with " + std::to_string(status));
    return 0;
  }
}

static int ExpectStarted(const std::string& line, std::string* error) {
  if (line == "started") return 1;
  *error = "the probe did not start: '" + line + "'";
  return 0;
}

int StartHostProbe(SessionProbe* probe, uint16_t port, std::string* error) {
  std::string line;
  if (!StartProbe(probe, {"host", std::to_string(port)}, &line, error)) return 0;
  // "invitation " is 11 characters and the invitation itself 26, so only a line of exactly 37
  // characters passes. The check also keeps substr(11) below within the line.
  if (line.rfind("invitation ", 0) != 0 || line.size() != 11 + 26) {
    *error = "the host probe minted no invitation: '" + line + "'";
    return 0;
  }
  probe->invitation = line.substr(11);
  // The host prints its invitation first and "started" second, so another line has to be read
  // here; a viewer's first line is already "started".
  return ExpectStarted(NextProbeLine(probe), error);
}

int StartViewerProbe(SessionProbe* probe, uint16_t port, const std::string& invitation, std::string* error) {
  probe->invitation = invitation;
  std::string line;
  if (!StartProbe(probe, {"viewer", std::to_string(port), invitation}, &line, error)) return 0;
  return ExpectStarted(line, error);
}

void StopProbe(SessionProbe* probe) { StopChild(&probe->child); }

std::string NextProbeLine(SessionProbe* probe, int milliseconds) {
  std::string line;
  // A time-out and an empty line from the probe both give "", so callers cannot tell them apart.
  if (!ReadChildLine(&probe->child, milliseconds, &line)) return "";
  return line;
}

void SendProbeCommand(SessionProbe* probe, const std::string& command) {
  EXPECT_EQ(WriteChildLine(&probe->child, command), 1) << command;
}

int ParseHandover(const std::string& line, Handover* handover) {
  char role[16] = {};
  char invitationKey[8] = {};
  char sendKey[65] = {};
  char recvKey[65] = {};
  // sscanf stops at the first field that does not match and returns how many it stored: a line
  // without recvkey gives 8, and the parse fails. Each width is one less than its array to leave
  // room for the terminator, as with 64 characters in char[65].
  int fields = sscanf(line.c_str(),
                      "handover %15s control=%d send=%llu recv=%llu rcvtimeo=%lu sndtimeo=%lu "
                      "invitationKey=%7s sendkey=%64s recvkey=%64s",
                      role, &handover->control, &handover->sendCounter, &handover->recvCounter,
                      &handover->receiveTimeout, &handover->sendTimeout, invitationKey, sendKey, recvKey);
  // Copied even after a failed parse, when the zeroed arrays make unread fields empty strings.
  // Callers must check the result before using the fields.
  handover->role = role;
  handover->invitationKey = invitationKey;
  handover->sendKey = sendKey;
  handover->recvKey = recvKey;
  return fields == 9;
}

std::string SessionLine(int state, const std::string& text) {
  return "session " + std::to_string(state) + " " + text;
}

void ExpectCleanEnd(SessionProbe* probe, const std::string& reason, int milliseconds) {
  // All three checks are non-fatal, so a wrong reason still lets the clean-end line and the exit
  // status be reported. No earlier line may be left unread, or it would be taken for the session
  // line.
  EXPECT_EQ(NextProbeLine(probe, milliseconds), SessionLine(7, reason));
  EXPECT_EQ(NextProbeLine(probe), CleanEndLine);
  EXPECT_EQ(WaitChild(&probe->child, 30000), 0) << "the probe must exit on its own once the session ended";
}

void SessionTest::SetUp() {
  ASSERT_EQ(StartRelay(&relay, {}, LUMAVANE_RELAY_PLAIN_PATH), 1) << ReadRelayLog(&relay);
}

void SessionTest::TearDown() {
  // googletest also calls TearDown after a fatal failure in SetUp or the test, so the probes and
  // the peer may never have been started.
  StopProbe(&host);
  StopProbe(&viewer);
  CloseRelayPeer(&peer);
  StopRelay(&relay, SIGKILL);
}

void SessionTest::StartHost() {
  std::string error;
  ASSERT_EQ(StartHostProbe(&host, relay.port, &error), 1) << error;
  ASSERT_EQ(NextProbeLine(&host), SessionLine(2, "Invitation ready for 3 minutes"));
}

void SessionTest::StartViewer(const std::string& invitation) {
  std::string error;
  ASSERT_EQ(StartViewerProbe(&viewer, relay.port, invitation, &error), 1) << error;
}

void SessionTest::JoinAsPeerViewer() {
  // The third argument picks the peer's role: 0 joins as viewer, 1 in OpenRoomAsPeerHost opens a
  // room as host.
  ASSERT_EQ(OpenRelayPeer(&peer, relay.port, 0, host.invitation), 1);
  ASSERT_EQ(ExpectRelayReply(&peer, 'P', PeerMilliseconds), 1);
}

void SessionTest::PairPeerViewer(int sendFirst, const std::vector<size_t>& pieces) {
  // A failed ASSERT only returns from the function it is in, so without this wrapper the nonce
  // exchange would go on with a peer that never joined.
  ASSERT_NO_FATAL_FAILURE(JoinAsPeerViewer());
  ASSERT_EQ(ExchangePeerNonces(&peer, sendFirst, pieces, PeerMilliseconds), 1);
}

void SessionTest::ReachConsentPrompt() {
  ASSERT_NO_FATAL_FAILURE(PairPeerViewer());
  // This one-byte message is the viewer's request. It is sealed, so it can only follow the nonce
  // exchange that keys the peer.
  ASSERT_EQ(SendSealedMessage(&peer, {1}), 1);
  ASSERT_EQ(NextProbeLine(&host), SessionLine(4, "A viewer has your invitation"));
}

void SessionTest::OpenRoomAsPeerHost(const std::string& invitation) {
  ASSERT_EQ(OpenRelayPeer(&peer, relay.port, 1, invitation), 1);
  ASSERT_EQ(ExpectRelayReply(&peer, 'W', PeerMilliseconds), 1);
}

void SessionTest::ExpectPeerClosedWithNothingMore() {
  Bytes rest;
  // Whatever arrives before the close is collected in rest, so a failure shows the stray bytes in
  // hex.
  EXPECT_EQ(AwaitPeerClose(peer.socket, PeerMilliseconds, &rest), 1);
  EXPECT_TRUE(rest.empty()) << "unexpected bytes " << HexOf(rest);
}

void SessionTest::ExpectHandover(SessionProbe* probe, const std::string& role, int control,
                                 Handover* handover) {
  std::string line = NextProbeLine(probe);
  // Fatal, because the checks below mean nothing on a line that did not parse. They are non-fatal
  // themselves, so one run shows each wrong field. The two session keys are not checked here but
  // left in *handover for the caller.
  ASSERT_EQ(ParseHandover(line, handover), 1) << line;
  EXPECT_EQ(handover->role, role);
  EXPECT_EQ(handover->control, control);
  EXPECT_EQ(handover->sendCounter, 1u);
  EXPECT_EQ(handover->recvCounter, 1u);
  EXPECT_EQ(handover->receiveTimeout, 10000u);
  EXPECT_EQ(handover->sendTimeout, 10000u);
  EXPECT_EQ(handover->invitationKey, "zero");
}
