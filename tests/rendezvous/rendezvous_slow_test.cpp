// The session's long waits run out for real: the 45-second consent prompt, the
// viewer's 55-second wait for a grant, the host's 185-second wait for a viewer.
#include "tests/support/session_probe_driver.h"

namespace {

const char Refused[] = "Invitation expired, invalid or declined";

// Well past each limit, so that only a wait that never ends fails the test.
constexpr int ConsentLimitMilliseconds = 45000 + 60000;
constexpr int GrantLimitMilliseconds = 55000 + 60000;
constexpr int PairingLimitMilliseconds = 185000 + 60000;

TEST_F(SessionTest, ConsentPromptLeftAloneExpires) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ASSERT_NO_FATAL_FAILURE(StartViewer(host.invitation));
  ASSERT_EQ(NextProbeLine(&viewer), SessionLine(3, "Waiting for host approval"));
  ASSERT_EQ(NextProbeLine(&host), SessionLine(4, "A viewer has your invitation"));
  ExpectCleanEnd(&host, "Request expired", ConsentLimitMilliseconds);
  // The viewer never got a grant: its connection closed behind the host.
  ExpectCleanEnd(&viewer, Refused, GrantLimitMilliseconds);
}

TEST_F(SessionTest, ViewerGivesUpOnASilentHost) {
  std::string invitation = RandomInvitation();
  ASSERT_NO_FATAL_FAILURE(OpenRoomAsPeerHost(invitation));
  ASSERT_NO_FATAL_FAILURE(StartViewer(invitation));
  ASSERT_EQ(ExpectRelayReply(&peer, 'P', PeerMilliseconds), 1);
  ASSERT_EQ(ExchangePeerNonces(&peer, 1, {16}, PeerMilliseconds), 1);
  Bytes request;
  ASSERT_EQ(ReceiveSealedMessage(&peer, PeerMilliseconds, &request), 1);
  ASSERT_EQ(NextProbeLine(&viewer), SessionLine(3, "Waiting for host approval"));
  ExpectCleanEnd(&viewer, Refused, GrantLimitMilliseconds);
  ExpectPeerClosedWithNothingMore();
}

// A relay that opened the room and never pairs it.
TEST(SlowRelayTest, HostGivesUpWaitingForAViewer) {
  SessionProbe probe;
  uint16_t port = 0;
  int listener = ListenLoopback(4, &port);
  ASSERT_GE(listener, 0);
  std::string error;
  ASSERT_EQ(StartHostProbe(&probe, port, &error), 1) << error;
  int connection = AcceptWithin(listener, ProbeLineMilliseconds);
  ASSERT_GE(connection, 0);
  Bytes hello;
  ASSERT_EQ(ReceiveBytes(connection, 21, PeerMilliseconds, &hello), 1);
  ASSERT_EQ(SendBytes(connection, {'W'}), 1);
  EXPECT_EQ(NextProbeLine(&probe), SessionLine(2, "Invitation ready for 3 minutes"));
  ExpectCleanEnd(&probe, Refused, PairingLimitMilliseconds);
  StopProbe(&probe);
  CloseSocket(&connection);
  CloseSocket(&listener);
}

}  // namespace
