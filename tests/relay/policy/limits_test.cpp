// Caps and deadlines with short configured values: connection caps, the hello
// deadline, room expiry, idle pairs and the drain on SIGTERM.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_load.h"

namespace {

// Each case starts a relay of its own with one or two short limits, drives it over real sockets,
// and reads the outcome from the sockets and the relay's metrics, log or exit status.
class RelayLimits : public RelayTest {};

// The clients never send a hello, so a connection counts against its address before the relay
// knows what it wants.
TEST_F(RelayLimits, ConnectionsOverThePerAddressCapAreClosedAtOnce) {
  StartWith({"--metrics", "127.0.0.1:0", "--max-per-ip", "3"});
  std::vector<int> first;
  for (int i = 0; i < 3; i++) first.push_back(Track(ConnectRelay(relay.port)));
  int over = Track(ConnectRelay(relay.port));
  EXPECT_TRUE(ClosedWithoutReply(over));
  EXPECT_EQ(1, Rejections("max_per_ip"));
  // Refusing the fourth must leave the three already admitted open and without a reply.
  for (int fd : first) EXPECT_TRUE(StaysQuiet(fd, 0));
  // Another address has its own allowance.
  int elsewhere = Track(OpenHost(relay.port, RandomRoom(), "127.0.0.2"));
  EXPECT_GE(elsewhere, 0);
  // A freed place can be taken again.
  CloseSocket(first[0]);
  ASSERT_EQ(3, AwaitMetric("lumavane_relay_open_connections", 3));
  EXPECT_GE(Track(OpenHost(relay.port, RandomRoom())), 0);
}

// Each host has its own address, so only the total can refuse the fifth.
TEST_F(RelayLimits, ConnectionsOverTheTotalCapAreClosedAtOnce) {
  StartWith({"--metrics", "127.0.0.1:0", "--max-connections", "4"});
  const char* sources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  for (const char* source : sources) ASSERT_GE(Track(OpenHost(relay.port, RandomRoom(), source)), 0);
  EXPECT_TRUE(ClosedWithoutReply(Track(ConnectRelay(relay.port, "127.0.0.5"))));
  EXPECT_EQ(1, Rejections("max_connections"));
}

// The value of `key=` on the relay's start line, or -1.
long long StartLineValue(const std::string& log, const std::string& key) {
  // The trailing space keeps a longer event name that begins with "start" from matching.
  size_t line = log.find("event=start ");
  // The leading space stops a key from matching the tail of a longer one.
  size_t at = line == std::string::npos ? line : log.find(" " + key + "=", line);
  // A key found beyond the line's end belongs to a later entry. With no newline yet, find gives
  // npos, the largest value, so a key on the unfinished line still counts.
  if (at == std::string::npos || at > log.find('\n', line)) return -1;
  // The 2 skips the space before the key and the '=' after it: for max_connections, 15 characters,
  // the number starts at offset 17.
  return atoll(log.c_str() + at + key.size() + 2);
}

struct OpenFileCase {
  const char* name;
  const char* nofile;  // prlimit's SOFT:HARD
  std::vector<std::string> args;
  long long cap;       // the cap the relay reports and enforces
  bool lowered;        // it says it lowered the default
};
void PrintTo(const OpenFileCase& c, std::ostream* out) { *out << c.name; }

class RelayOpenFileLimit : public RelayTest, public ::testing::WithParamInterface<OpenFileCase> {};

// Without --max-connections the cap is what the open-file limit lets the relay reach:
// every connection up to it is served, the next is refused at the cap, and descriptors
// never run out.
TEST_P(RelayOpenFileLimit, DefaultCapFitsTheLimit) {
  const OpenFileCase& c = GetParam();
  // prlimit sets the limits on itself and then executes the relay in the same process, so the
  // relay's own arguments follow its path here.
  std::vector<std::string> args = {std::string("--nofile=") + c.nofile, LUMAVANE_RELAY_PATH, "--listen",
                                   "127.0.0.1:0", "--metrics", "127.0.0.1:0"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  StartWith(args, "/usr/bin/prlimit");
  // The warning follows the start line through the log's own writer: wait for it.
  std::string log = ReadRelayLog(&relay);
  // Cases that expect no warning skip the wait. A warning that never comes ends the loop after
  // about 5 seconds, and the count below then fails.
  for (int waited = 0; c.lowered && log.find("event=max_connections_lowered") == std::string::npos && waited < 5000;
       waited += 20) {
    usleep(20000);
    log = ReadRelayLog(&relay);
  }
  ASSERT_EQ(c.cap, StartLineValue(log, "max_connections")) << log;
  EXPECT_EQ(c.lowered ? 1u : 0u, CountOccurrences(log, "event=max_connections_lowered")) << log;
  // Only the reported value is checked for a cap of 20000, since 300 descriptors could not hold
  // that many hosts.
  if (c.cap > 1000) return;
  for (long long i = 0; i < c.cap; i++) {
    std::string source = "127.0." + std::to_string(1 + i / 50) + "." + std::to_string(1 + i % 50);
    ASSERT_GE(Track(OpenHost(relay.port, RandomRoom(), source.c_str())), 0) << "host " << i << " of " << c.cap;
  }
  EXPECT_TRUE(ClosedWithoutReply(Track(ConnectRelay(relay.port, "127.0.99.1"))));
  EXPECT_EQ(1, Rejections("max_connections"));
  // The refusal must come from the cap while descriptors are still left, not from a failed accept.
  EXPECT_EQ(0, Rejections("no_descriptors"));
  EXPECT_EQ(0u, CountOccurrences(ReadRelayLog(&relay), "event=descriptors_exhausted"));
}

// A single number sets both soft and hard limits. 100:300 yields the same 268 as 300, which it can
// only do if the relay raises its soft limit; an explicit cap is kept even above the limit.
INSTANTIATE_TEST_SUITE_P(
    Limits, RelayOpenFileLimit,
    ::testing::Values(OpenFileCase{"hard_limit", "300", {}, 268, true},
                      OpenFileCase{"soft_limit_raised_to_hard", "100:300", {}, 268, true},
                      OpenFileCase{"given_cap_kept", "300", {"--max-connections", "20000"}, 20000, false}),
    [](const ::testing::TestParamInfo<OpenFileCase>& info) { return std::string(info.param.name); });

// Sending the first bytes of a hello does not exempt a connection from the deadline. The pair
// opened afterwards shows that the relay still serves others.
TEST_F(RelayLimits, HelloThatDoesNotCompleteInTimeIsClosed) {
  StartWith({"--metrics", "127.0.0.1:0", "--hello-seconds", "1"});
  int silent = Track(ConnectRelay(relay.port));
  int partial = Track(ConnectRelay(relay.port));
  ASSERT_TRUE(SendAll(partial, "LVS1", 4));
  EXPECT_TRUE(ClosedWithoutReply(silent));
  EXPECT_TRUE(ClosedWithoutReply(partial));
  EXPECT_EQ(2, Rejections("hello_timeout"));
  int host = -1, viewer = -1;
  EXPECT_TRUE(OpenPair(relay.port, &host, &viewer));
  Track(host);
  Track(viewer);
}

TEST_F(RelayLimits, HeldRoomExpires) {
  StartWith({"--metrics", "127.0.0.1:0", "--room-seconds", "1"});
  RoomId room = RandomRoom();
  int host = Track(OpenHost(relay.port, room));
  ASSERT_GE(host, 0);
  EXPECT_TRUE(WaitClosed(host));
  EXPECT_EQ(1, Ends("room_expired"));
  EXPECT_EQ(0, MetricValue(Metrics(), "lumavane_relay_waiting_rooms"));
  // The room must be forgotten along with its host: a viewer naming it now gets no reply.
  int viewer = Track(ConnectRelay(relay.port));
  std::vector<uint8_t> hello = HelloBytes(1, room);
  ASSERT_TRUE(SendAll(viewer, hello.data(), hello.size()));
  EXPECT_TRUE(ClosedWithoutReply(viewer));
}

TEST_F(RelayLimits, IdlePairIsClosedAndBusyPairIsNot) {
  StartWith({"--metrics", "127.0.0.1:0", "--idle-seconds", "3"});
  int idleHost = -1, idleViewer = -1, busyHost = -1, busyViewer = -1;
  ASSERT_TRUE(OpenPair(relay.port, &idleHost, &idleViewer));
  ASSERT_TRUE(OpenPair(relay.port, &busyHost, &busyViewer));
  for (int fd : {idleHost, idleViewer, busyHost, busyViewer}) Track(fd);
  // One byte every 100 ms, alternating directions, for longer than the idle time.
  for (int i = 0; i < 45; i++) {
    // The 45 rounds take at least 4.5 seconds against an idle limit of 3, and each direction
    // carries a byte about every 200 ms.
    int from = i % 2 ? busyHost : busyViewer, to = i % 2 ? busyViewer : busyHost;
    char byte = (char)i, got = 0;
    ASSERT_TRUE(SendAll(from, &byte, 1));
    ASSERT_EQ(1, ReceiveOne(to, &got)) << "busy pair closed after " << i << " bytes";
    EXPECT_EQ(byte, got);
    usleep(100000);
  }
  EXPECT_TRUE(WaitClosed(idleHost));
  EXPECT_TRUE(WaitClosed(idleViewer));
  // Exactly one idle end means the busy pair was not counted too.
  EXPECT_EQ(1, Ends("idle"));
}

// Refused or reset: the listener is gone.
int ListenerClosed(int port) {
  // The listener may outlive the signal briefly, so a connection that succeeds is dropped and
  // tried again, for 5 seconds or a little more.
  for (int i = 0; i < 500; i++) {
    int fd = ConnectRelay(port);
    if (fd < 0) return 1;
    close(fd);
    usleep(10000);
  }
  return 0;
}

// The waiting host goes first, while the pair must still carry data after the listener has closed.
// Neither end of the pair is closed by the test, so it is the relay that ends it once the 2
// seconds are over.
TEST_F(RelayLimits, DrainClosesWaitingHostsAndLetsPairsRunUntilTheDrainTime) {
  StartWith({"--drain-seconds", "2"});
  int waiting = Track(OpenHost(relay.port, RandomRoom()));
  int host = -1, viewer = -1;
  ASSERT_TRUE(OpenPair(relay.port, &host, &viewer));
  Track(host);
  Track(viewer);
  ASSERT_EQ(0, kill(relay.pid, SIGTERM));
  EXPECT_TRUE(WaitClosed(waiting));
  EXPECT_TRUE(ListenerClosed(relay.port));
  ASSERT_TRUE(SendAll(host, "still", 5));
  char got[5];
  ASSERT_TRUE(ReceiveExact(viewer, got, 5));
  EXPECT_EQ(0, memcmp(got, "still", 5));
  EXPECT_TRUE(WaitClosed(viewer));
  EXPECT_TRUE(WaitClosed(host));
  EXPECT_EQ(0, WaitRelayExit(&relay, 20000));
  EXPECT_NE(std::string::npos, ReadRelayLog(&relay).find("reason=drain"));
}

TEST_F(RelayLimits, DrainEndsAsSoonAsTheLastPairEnds) {
  StartWith({"--drain-seconds", "600"});
  int host = -1, viewer = -1;
  ASSERT_TRUE(OpenPair(relay.port, &host, &viewer));
  ASSERT_EQ(0, kill(relay.pid, SIGTERM));
  EXPECT_TRUE(ListenerClosed(relay.port));
  // Closing one end makes the relay close the other. With no pair left it exits with status 0,
  // long before the 600 seconds are up.
  CloseSocket(host);
  EXPECT_TRUE(WaitClosed(viewer));
  CloseSocket(viewer);
  EXPECT_EQ(0, WaitRelayExit(&relay, 20000));
}

TEST_F(RelayLimits, SecondSignalEndsTheDrainAtOnce) {
  StartWith({"--drain-seconds", "600"});
  int host = -1, viewer = -1;
  ASSERT_TRUE(OpenPair(relay.port, &host, &viewer));
  Track(host);
  Track(viewer);
  ASSERT_EQ(0, kill(relay.pid, SIGINT));
  // This wait separates the two signals: a second SIGINT sent while the first is still pending
  // would merge with it, and the relay would see only one.
  EXPECT_TRUE(ListenerClosed(relay.port));
  ASSERT_EQ(0, kill(relay.pid, SIGINT));
  EXPECT_TRUE(WaitClosed(viewer));
  EXPECT_EQ(0, WaitRelayExit(&relay, 20000));
}

}  // namespace
