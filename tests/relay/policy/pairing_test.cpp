// Pairing through a real relay on loopback: the replies each end gets, hellos that
// arrive in pieces, refusals that leave everything else working, and isolation.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/relay/relay_fixture.h"

namespace {

class RelayPairing : public RelayTest {
 protected:
  // The shipped caps: the many pairs below come from one address, as from a help desk behind one NAT address.
  void SetUp() override { StartWith({"--metrics", "127.0.0.1:0"}); }

  // A pair on a fresh room moves bytes both ways.
  void ExpectFreshPairWorks() {
    int host = -1, viewer = -1;
    ASSERT_TRUE(OpenPair(relay.port, &host, &viewer));
    Track(host);
    Track(viewer);
    ASSERT_TRUE(SendAll(host, "ping", 4));
    char got[4];
    ASSERT_TRUE(ReceiveExact(viewer, got, 4));
    EXPECT_EQ(0, memcmp(got, "ping", 4));
    ASSERT_TRUE(SendAll(viewer, "pong", 4));
    ASSERT_TRUE(ReceiveExact(host, got, 4));
    EXPECT_EQ(0, memcmp(got, "pong", 4));
  }
};

TEST_F(RelayPairing, HostGetsWaitingThenPairedAndViewerGetsPairedAlone) {
  RoomId room = RandomRoom();
  int host = Track(ConnectRelay(relay.port));
  std::vector<uint8_t> hostHello = HelloBytes(0, room), viewerHello = HelloBytes(1, room);
  ASSERT_TRUE(SendAll(host, hostHello.data(), hostHello.size()));
  char reply = 0;
  ASSERT_EQ(1, ReceiveOne(host, &reply));
  EXPECT_EQ('W', reply);
  EXPECT_TRUE(StaysQuiet(host, 100));

  int viewer = Track(ConnectRelay(relay.port));
  ASSERT_TRUE(SendAll(viewer, viewerHello.data(), viewerHello.size()));
  ASSERT_EQ(1, ReceiveOne(viewer, &reply));
  EXPECT_EQ('P', reply);
  ASSERT_EQ(1, ReceiveOne(host, &reply));
  EXPECT_EQ('P', reply);

  // From the next byte on, everything is the peer's, unchanged.
  const char nonce[] = "0123456789abcdef";
  ASSERT_TRUE(SendAll(viewer, nonce, 16));
  char got[16];
  ASSERT_TRUE(ReceiveExact(host, got, 16));
  EXPECT_EQ(0, memcmp(got, nonce, 16));
  EXPECT_TRUE(StaysQuiet(viewer, 50));
}

TEST_F(RelayPairing, HelloWrittenOneByteAtATime) {
  RoomId room = RandomRoom();
  int ends[2] = {Track(ConnectRelay(relay.port)), Track(ConnectRelay(relay.port))};
  const char expected[2] = {'W', 'P'};
  for (int role = 0; role < 2; role++) {
    std::vector<uint8_t> hello = HelloBytes((uint8_t)role, room);
    for (uint8_t byte : hello) {
      ASSERT_TRUE(SendAll(ends[role], &byte, 1));
      usleep(2000);
    }
    char reply = 0;
    ASSERT_EQ(1, ReceiveOne(ends[role], &reply));
    EXPECT_EQ(expected[role], reply);
  }
  ExpectFreshPairWorks();
}

// Bytes sent right behind the hello, before 'P', are the peer's and must not be lost.
TEST_F(RelayPairing, BytesSentWithTheHelloReachThePeer) {
  RoomId room = RandomRoom();
  std::vector<uint8_t> host = HelloBytes(0, room), viewer = HelloBytes(1, room);
  host.insert(host.end(), {'h', 'o', 's', 't'});
  viewer.insert(viewer.end(), {'v', 'i', 'e', 'w'});
  int hostFd = Track(ConnectRelay(relay.port));
  ASSERT_TRUE(SendAll(hostFd, host.data(), host.size()));
  char got[5];
  ASSERT_TRUE(ReceiveExact(hostFd, got, 1));
  EXPECT_EQ('W', got[0]);
  int viewerFd = Track(ConnectRelay(relay.port));
  ASSERT_TRUE(SendAll(viewerFd, viewer.data(), viewer.size()));
  ASSERT_TRUE(ReceiveExact(viewerFd, got, 5));
  EXPECT_EQ(0, memcmp(got, "Phost", 5));
  ASSERT_TRUE(ReceiveExact(hostFd, got, 5));
  EXPECT_EQ(0, memcmp(got, "Pview", 5));
}

TEST_F(RelayPairing, TwoHundredConcurrentPairsStayIsolated) {
  const int pairs = 200;
  const size_t length = 16384;
  std::vector<int> hosts(pairs), viewers(pairs);
  for (int i = 0; i < pairs; i++) {
    ASSERT_TRUE(OpenPair(relay.port, &hosts[i], &viewers[i])) << "pair " << i;
    Track(hosts[i]);
    Track(viewers[i]);
  }
  // Writers and readers run at once so no pair waits on another's buffers.
  std::thread writer([&] {
    for (int i = 0; i < pairs; i++) {
      std::vector<uint8_t> up = PatternBytes(length, 2 * i), down = PatternBytes(length, 2 * i + 1);
      SendAll(hosts[i], up.data(), up.size());
      SendAll(viewers[i], down.data(), down.size());
    }
  });
  std::vector<uint8_t> got(length);
  for (int i = 0; i < pairs; i++) {
    ASSERT_TRUE(ReceiveExact(viewers[i], got.data(), length)) << "pair " << i;
    EXPECT_EQ(PatternBytes(length, 2 * i), got) << "pair " << i;
    ASSERT_TRUE(ReceiveExact(hosts[i], got.data(), length)) << "pair " << i;
    EXPECT_EQ(PatternBytes(length, 2 * i + 1), got) << "pair " << i;
  }
  writer.join();
  for (int i = 0; i < pairs; i++) EXPECT_TRUE(StaysQuiet(viewers[i], 0)) << "pair " << i;
  EXPECT_EQ(200, MetricValue(Metrics(), "lumavane_relay_active_pairs"));
}

struct RefusalCase {
  const char* name;
  const char* reason;  // the rejection counted
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RelayRefusal : public RelayPairing, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RelayRefusal, ClosesTheOffenderAndLeavesOthersWorking) {
  const std::string name = GetParam().name;
  RoomId room = RandomRoom();
  std::vector<uint8_t> bytes = HelloBytes(0, room);
  int bystanderHost = -1, bystanderViewer = -1;  // an earlier pair that must not notice
  ASSERT_TRUE(OpenPair(relay.port, &bystanderHost, &bystanderViewer));
  Track(bystanderHost);
  Track(bystanderViewer);
  int firstHost = -1;
  if (name == "garbage")
    bytes.assign({'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'});
  if (name == "wrong_magic") bytes[3] = '2';
  if (name == "wrong_role") bytes[4] = 2;
  if (name == "truncated") bytes.resize(12);
  if (name == "viewer_without_host") bytes[4] = 1;
  if (name == "second_host") firstHost = Track(OpenHost(relay.port, room));
  if (name == "viewer_for_paired_room") {
    firstHost = Track(OpenHost(relay.port, room));
    Track(OpenViewer(relay.port, room));
    bytes[4] = 1;
  }
  int fd = Track(ConnectRelay(relay.port));
  ASSERT_TRUE(SendAll(fd, bytes.data(), bytes.size()));
  if (name == "truncated") shutdown(fd, SHUT_WR);
  EXPECT_TRUE(ClosedWithoutReply(fd));
  EXPECT_EQ(1, AwaitMetric(
                   std::string("lumavane_relay_rejections_total{reason=\"") + GetParam().reason + "\"}", 1));

  if (name == "second_host") {
    // The first host still holds the room and pairs normally.
    int viewer = Track(OpenViewer(relay.port, room));
    char reply = 0;
    ASSERT_GE(viewer, 0);
    ASSERT_EQ(1, ReceiveOne(firstHost, &reply));
    EXPECT_EQ('P', reply);
  }
  ASSERT_TRUE(SendAll(bystanderHost, "x", 1));
  char got = 0;
  ASSERT_EQ(1, ReceiveOne(bystanderViewer, &got));
  EXPECT_EQ('x', got);
  ExpectFreshPairWorks();
}

INSTANTIATE_TEST_SUITE_P(
    Hellos, RelayRefusal,
    ::testing::Values(RefusalCase{"garbage", "bad_magic"}, RefusalCase{"wrong_magic", "bad_magic"},
                      RefusalCase{"wrong_role", "bad_role"}, RefusalCase{"truncated", "hello_incomplete"},
                      RefusalCase{"viewer_without_host", "no_host"},
                      RefusalCase{"second_host", "second_host"},
                      RefusalCase{"viewer_for_paired_room", "room_paired"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(RelayPairing, LogNamesTheRoomByTagOnlyOnBothEnds) {
  RoomId room = RandomRoom();
  int host = OpenHost(relay.port, room);
  int viewer = OpenViewer(relay.port, room);
  char reply = 0;
  ASSERT_GE(viewer, 0);
  ASSERT_EQ(1, ReceiveOne(host, &reply));
  CloseSocket(host);
  ASSERT_TRUE(WaitClosed(viewer));
  CloseSocket(viewer);
  std::string log;
  for (int i = 0; i < 500 && log.find("event=close") == std::string::npos; i++, usleep(10000))
    log = ReadRelayLog(&relay);
  char hex[33];
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", room.bytes[i]);
  EXPECT_EQ(std::string::npos, log.find(std::string(hex, 8))) << log;
  size_t hold = log.find("event=hold room="), pair = log.find("event=pair room="),
         close = log.find("event=close room=");
  ASSERT_NE(std::string::npos, hold) << log;
  ASSERT_NE(std::string::npos, pair) << log;
  ASSERT_NE(std::string::npos, close) << log;
  std::string tag = log.substr(hold + strlen("event=hold room="), 8);
  EXPECT_EQ(tag, log.substr(pair + strlen("event=pair room="), 8));
  EXPECT_EQ(tag, log.substr(close + strlen("event=close room="), 8));
  EXPECT_NE(std::string::npos, log.find("reason=host_closed", close)) << log;
}

}  // namespace
