// The Linux side of the rendezvous tests: session probes under Wine, the real
// relay per test, and the expectations every session end must meet.
#pragma once

#include "tests/support/relay_process.h"
#include "tests/support/child_process.h"
#include "tests/support/protocol_peer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Generous limits for waits on Wine processes on a loaded machine; never asserted as durations.
constexpr int ProbeLineMilliseconds = 60000;
constexpr int PeerMilliseconds = 30000;

struct SessionProbe {
  ChildProcess child;
  std::string invitation;  // the host's minted invitation, or the one the viewer pasted
};

// Starts session_probe under Wine; a host also reads the invitation it minted.
// Both wait for "started". 1 on success, else *error says why.
int StartHostProbe(SessionProbe* probe, uint16_t port, std::string* error);
int StartViewerProbe(SessionProbe* probe, uint16_t port, const std::string& invitation, std::string* error);
void StopProbe(SessionProbe* probe);

// The next line the probe prints, or "" when none came within the limit.
std::string NextProbeLine(SessionProbe* probe, int milliseconds = ProbeLineMilliseconds);
void SendProbeCommand(SessionProbe* probe, const std::string& command);

// What the probe prints at the hand-over to the sharing stages.
struct Handover {
  std::string role;
  int control = -1;
  unsigned long long sendCounter = 0;
  unsigned long long recvCounter = 0;
  unsigned long receiveTimeout = 0;
  unsigned long sendTimeout = 0;
  std::string invitationKey;
  std::string sendKey;
  std::string recvKey;
};
int ParseHandover(const std::string& line, Handover* handover);

std::string SessionLine(int state, const std::string& text);

// The line every end must print once the session thread has exited: one
// SessionEnded, the last notification; no socket, key, buffer, counter or invitation left.
extern const char CleanEndLine[];

// The next line is "session 7 REASON", then the clean-end line, and the probe exits with 0.
void ExpectCleanEnd(SessionProbe* probe, const std::string& reason, int milliseconds = ProbeLineMilliseconds);

// A test with the real relay on a free port of its own, up to two probes and
// the test's own protocol peer.
class SessionTest : public ::testing::Test {
 protected:
  RelayProcess relay = {};
  SessionProbe host;
  SessionProbe viewer;
  RelayPeer peer;

  void SetUp() override;
  void TearDown() override;

  // A host probe up to "Invitation ready for 3 minutes".
  void StartHost();
  void StartViewer(const std::string& invitation);
  // The peer as viewer in the host probe's room, paired ('P').
  void JoinAsPeerViewer();
  // ... and past the nonce exchange, keyed.
  void PairPeerViewer(int sendFirst = 1, const std::vector<size_t>& pieces = {16});
  // ... and past the request: the host shows its consent prompt.
  void ReachConsentPrompt();
  // The peer as host of a room of its own, waiting ('W').
  void OpenRoomAsPeerHost(const std::string& invitation);
  // The other end closes the peer's connection and sent nothing more before.
  void ExpectPeerClosedWithNothingMore();
  // The hand-over line: role, access level, both counters at 1, 10-second time-outs, invitationKey wiped.
  void ExpectHandover(SessionProbe* probe, const std::string& role, int control, Handover* handover);
};

// Path of the probe program; the tests fail, not skip, when it is missing.
std::string ProbeProgram();
