// Admission under attack: slow hellos from many addresses, waiting rooms filling the
// table, descriptor exhaustion, and IPv6 clients counted by their prefix.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_load.h"

namespace {

std::string Source(int a, int b) { return "127.0." + std::to_string(a) + "." + std::to_string(b); }

// Connections that send a partial hello and stall, reopened as soon as the relay closes
// them, from `addresses` sources with `perAddress` connections each.
struct SlowHelloFlood {
  std::atomic<bool> stop{false};
  std::atomic<long> reconnects{0};
  std::thread thread;

  void Start(int port, int addresses, int perAddress) {
    thread = std::thread([this, port, addresses, perAddress] { Run(port, addresses, perAddress); });
  }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  static int Open(int port, const std::string& source) {
    int fd = ConnectRelay(port, source.c_str());
    if (fd >= 0) send(fd, "LVS", 3, MSG_NOSIGNAL);
    return fd;
  }
  void Run(int port, int addresses, int perAddress) {
    std::vector<pollfd> fds;
    std::vector<std::string> sources;
    for (int a = 0; a < addresses; a++)
      for (int i = 0; i < perAddress; i++) {
        sources.push_back(Source(20, a + 1));
        fds.push_back({Open(port, sources.back()), POLLIN, 0});
      }
    uint64_t until = LoadNowMs() + 30000;
    while (!stop && LoadNowMs() < until) {
      poll(fds.data(), fds.size(), 5);
      for (size_t i = 0; i < fds.size() && !stop; i++) {
        if (fds[i].fd >= 0 && !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        CloseSocket(fds[i].fd);
        fds[i].fd = Open(port, sources[i]);
        fds[i].revents = 0;
        reconnects++;
      }
    }
    for (pollfd& p : fds) CloseSocket(p.fd);
  }
};

struct FloodCase {
  const char* name;
  std::vector<std::string> args;
  int nofile;  // 0: the relay's own open-file limit
};
void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class RelaySlowHelloFlood : public RelayTest, public ::testing::WithParamInterface<FloodCase> {};

// 30 addresses keep 16 partial hellos each open, reconnecting at once when closed; a
// fresh host and viewer from other addresses must still pair.
TEST_P(RelaySlowHelloFlood, FreshPairsStillPair) {
  const FloodCase& c = GetParam();
  std::vector<std::string> args = {"--metrics", "127.0.0.1:0"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ASSERT_NO_FATAL_FAILURE(StartUnderFileLimit(args, c.nofile));
  SlowHelloFlood flood;
  flood.Start(relay.port, 30, 16);
  usleep(500000);
  int paired = 0;
  const int attempts = 10;
  for (int i = 0; i < attempts; i++) {
    RoomId room = RandomRoom();
    std::string hostSource = Source(30, i + 1), viewerSource = Source(31, i + 1);
    int host = OpenHost(relay.port, room, hostSource.c_str());
    int viewer = host >= 0 ? OpenViewer(relay.port, room, viewerSource.c_str()) : -1;
    char reply = 0;
    if (viewer >= 0 && ReceiveExact(host, &reply, 1, 2000) && reply == 'P') paired++;
    CloseSocket(host);
    CloseSocket(viewer);
  }
  long reconnects = flood.reconnects;
  flood.Stop();
  EXPECT_GE(paired, attempts - 1) << "attacker reconnects: " << reconnects;
  EXPECT_GT(reconnects, 0) << "the flood never had a connection closed";
}

INSTANTIATE_TEST_SUITE_P(
    Shortages, RelaySlowHelloFlood,
    ::testing::Values(FloodCase{"connection_table_full", {"--max-connections", "300"}, 0},
                      FloodCase{"pending_cap", {"--max-pending", "100"}, 0},
                      FloodCase{"descriptors_short", {"--max-connections", "20000"}, 200}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

struct RoomFillCase {
  const char* name;
  std::vector<std::string> args;
  int nofile;  // 0: the relay's own open-file limit
};
void PrintTo(const RoomFillCase& c, std::ostream* out) { *out << c.name; }

class RelayWaitingRoomFill : public RelayTest, public ::testing::WithParamInterface<RoomFillCase> {};

// Five addresses hold complete host hellos, each in a room of its own, until the table or
// the descriptors are full. A fresh host and viewer from addresses holding nothing must
// still pair; rooms of the attacker's are closed for them (its hosts see the connection
// close), and the pair that was running before is not touched.
TEST_P(RelayWaitingRoomFill, FreshEndsStillPairAndRunningPairsAreKept) {
  ASSERT_NO_FATAL_FAILURE(StartUnderFileLimit(GetParam().args, GetParam().nofile));
  int runningHost = -1, runningViewer = -1;
  ASSERT_TRUE(OpenPair(relay.port, &runningHost, &runningViewer));
  Track(runningHost);
  Track(runningViewer);
  std::vector<int> rooms;
  for (int i = 0; i < 80; i++) {
    int fd = OpenHost(relay.port, RandomRoom(), Source(50, i % 5 + 1).c_str());
    if (fd >= 0) rooms.push_back(Track(fd));
  }
  ASSERT_GT(rooms.size(), 20u);
  RoomId room = RandomRoom();
  int host = Track(OpenHost(relay.port, room, "127.0.51.1"));
  ASSERT_GE(host, 0) << "a fresh host was refused";
  int viewer = Track(OpenViewer(relay.port, room, "127.0.52.1"));
  ASSERT_GE(viewer, 0) << "a fresh viewer was refused";
  char reply = 0;
  ASSERT_EQ(1, ReceiveOne(host, &reply));
  EXPECT_EQ('P', reply);
  size_t closed = 0;
  for (int fd : rooms) closed += StaysQuiet(fd, 0) ? 0 : 1;
  EXPECT_GE(closed, 2u) << "no room was closed to make room";
  EXPECT_LT(closed, rooms.size());
  ASSERT_TRUE(SendAll(runningHost, "x", 1));
  ASSERT_EQ(1, ReceiveOne(runningViewer, &reply)) << "a running pair was closed";
  EXPECT_EQ('x', reply);
}

INSTANTIATE_TEST_SUITE_P(
    Shortages, RelayWaitingRoomFill,
    ::testing::Values(RoomFillCase{"connection_table_full", {"--max-connections", "40"}, 0},
                      RoomFillCase{"descriptors_short", {"--max-connections", "20000"}, 48}),
    [](const ::testing::TestParamInfo<RoomFillCase>& info) { return std::string(info.param.name); });

class RelayPendingLimits : public RelayTest {};

TEST_F(RelayPendingLimits, WaitingRoomsPerAddressAreCapped) {
  StartWith({"--metrics", "127.0.0.1:0", "--max-waiting-per-ip", "3"});
  for (int i = 0; i < 3; i++) ASSERT_GE(Track(OpenHost(relay.port, RandomRoom())), 0) << i;
  int over = Track(ConnectRelay(relay.port));
  std::vector<uint8_t> hello = HelloBytes(0, RandomRoom());
  ASSERT_TRUE(SendAll(over, hello.data(), hello.size()));
  EXPECT_TRUE(ClosedWithoutReply(over));
  EXPECT_EQ(1, Rejections("max_waiting_per_ip"));
  // A viewer is no waiting room: one from the same address pairs with a host held elsewhere.
  RoomId room = RandomRoom();
  int host = Track(OpenHost(relay.port, room, "127.0.0.2"));
  ASSERT_GE(host, 0) << "another address has its own cap";
  EXPECT_GE(Track(OpenViewer(relay.port, room)), 0);
}

// Under a reconnecting flood every eviction is counted, but the log holds one line for the
// first and one summary of the rest, written when the interval ends or the relay stops.
TEST_F(RelayPendingLimits, EvictionsAreCountedAndSummarisedInTheLog) {
  StartWith({"--metrics", "127.0.0.1:0", "--max-pending", "50"});
  SlowHelloFlood flood;
  flood.Start(relay.port, 10, 8);
  usleep(1500000);
  flood.Stop();
  // Connections still queued when the flood stops may yet evict, and admission threads'
  // counts reach the metrics on the policy thread's next turn: read once they settle.
  long long evicted = Rejections("hello_evicted"), before = -1;
  for (int reads = 0; reads < 50 && evicted != before; reads++) {
    usleep(100000);
    before = evicted;
    evicted = Rejections("hello_evicted");
  }
  ASSERT_GT(evicted, 100) << "the flood caused too few evictions to tell";
  ASSERT_EQ(0, kill(relay.pid, SIGTERM));
  ASSERT_EQ(0, WaitRelayExit(&relay, 20000));
  std::string log = ReadRelayLog(&relay);
  EXPECT_EQ(2u, CountOccurrences(log, "reason=hello_evicted")) << log.substr(0, 4000);
  size_t summary = log.find("event=summary reason=hello_evicted lines_held_back=");
  ASSERT_NE(std::string::npos, summary) << log.substr(0, 4000);
  long long heldBack =
      atoll(log.c_str() + summary + strlen("event=summary reason=hello_evicted lines_held_back="));
  EXPECT_EQ(evicted, heldBack + 1);
}

TEST_F(RelayPendingLimits, PendingHellosPerAddressAreCappedBelowTheConnectionCap) {
  StartWith({"--metrics", "127.0.0.1:0", "--max-per-ip", "10", "--max-pending-per-ip", "3"});
  // Finished hellos do not count as pending.
  for (int i = 0; i < 5; i++) ASSERT_GE(Track(OpenHost(relay.port, RandomRoom())), 0) << i;
  std::vector<int> stalled;
  for (int i = 0; i < 3; i++) {
    stalled.push_back(Track(ConnectRelay(relay.port)));
    ASSERT_TRUE(SendAll(stalled.back(), "LV", 2));
  }
  ASSERT_EQ(3, AwaitMetric("lumavane_relay_pending_hellos", 3));
  int over = Track(ConnectRelay(relay.port));
  EXPECT_TRUE(ClosedWithoutReply(over));
  EXPECT_EQ(1, Rejections("max_pending_per_ip"));
  EXPECT_GE(Track(OpenHost(relay.port, RandomRoom(), "127.0.0.2")), 0) << "another address has its own cap";
  for (int fd : stalled) EXPECT_TRUE(StaysQuiet(fd, 0));
  // A hello that completes frees its place.
  std::vector<uint8_t> rest = HelloBytes(0, RandomRoom());
  ASSERT_TRUE(SendAll(stalled[0], rest.data() + 2, rest.size() - 2));
  char reply = 0;
  ASSERT_EQ(1, ReceiveOne(stalled[0], &reply));
  EXPECT_EQ('W', reply);
  EXPECT_GE(Track(OpenHost(relay.port, RandomRoom())), 0);
}

// Out of descriptors with nothing to evict (every connection is a waiting host): the
// listeners neither spin nor log per attempt, and serve again once a descriptor is free.
TEST(RelayDescriptors, ExhaustionDoesNotSpinEitherListener) {
  RelayProcess relay = {};
  ASSERT_TRUE(StartRelay(&relay,
                         {"--nofile=48", LUMAVANE_RELAY_PATH, "--listen", "127.0.0.1:0", "--metrics", "127.0.0.1:0",
                          "--room-seconds", "120", "--max-connections", "20000"},
                         "/usr/bin/prlimit"))
      << ReadRelayLog(&relay);
  std::vector<int> hosts;
  for (int i = 0; i < 60; i++) {
    int fd = OpenHost(relay.port, RandomRoom(), Source(40, i + 1).c_str());
    if (fd < 0) break;
    hosts.push_back(fd);
  }
  ASSERT_GT(hosts.size(), 10u);
  ASSERT_LT(hosts.size(), 60u) << "descriptors never ran out";
  std::vector<int> waiting;
  for (int i = 0; i < 5; i++) waiting.push_back(ConnectRelay(relay.port, Source(41, i + 1).c_str()));
  for (int i = 0; i < 3; i++) waiting.push_back(ConnectRelay(relay.metricsPort));
  usleep(200000);
  double before = ProcessCpuSeconds(relay.pid);
  usleep(1000000);
  double used = ProcessCpuSeconds(relay.pid) - before;
  EXPECT_LT(used, 0.3) << "CPU seconds in one second with descriptors exhausted";
  std::string log = ReadRelayLog(&relay);
  EXPECT_EQ(1u, CountOccurrences(log, "event=descriptors_exhausted")) << log;
  EXPECT_EQ(0u, CountOccurrences(log, "reason=no_descriptors")) << "logged per attempt";
  for (int fd : waiting) CloseSocket(fd);
  CloseSocket(hosts.back());
  hosts.pop_back();
  CloseSocket(hosts.back());
  hosts.pop_back();
  usleep(300000);
  std::string metrics = FetchMetrics(&relay);
  EXPECT_EQ(0u, metrics.find("HTTP/1.1 200 OK")) << metrics;
  EXPECT_GT(MetricValue(metrics, "lumavane_relay_rejections_total{reason=\"no_descriptors\"}"), 0);
  int host = OpenHost(relay.port, RandomRoom(), "127.0.42.1");
  EXPECT_GE(host, 0);
  CloseSocket(host);
  EXPECT_NE(std::string::npos, ReadRelayLog(&relay).find("event=descriptors_available"));
  for (int fd : hosts) CloseSocket(fd);
  StopRelay(&relay, 9);
}

struct PrefixCase {
  const char* name;
  std::vector<std::string> args;
  bool sameSlash64Admitted;  // a third client from the first /64 once two are open
  bool sameSlash56Admitted;  // a client from the next /64 in the same /56
};
void PrintTo(const PrefixCase& c, std::ostream* out) { *out << c.name; }

class RelayIpv6Prefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(RelayIpv6Prefix, AddressesAreCountedByPrefix) {
  const PrefixCase& c = GetParam();
  if (!EnterPrivateIpv6Network()) GTEST_SKIP() << "needs a private network namespace (root)";
  RelayProcess relay = {};
  std::vector<std::string> args = {"--listen", "[::]:0", "--max-per-ip", "2"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ASSERT_TRUE(StartRelay(&relay, args)) << ReadRelayLog(&relay);
  auto admitted = [&](const char* source) {
    RoomId room = RandomRoom();
    std::vector<uint8_t> hostHello = HelloBytes(0, room);
    int fd = ConnectIpv6From("fd00:12::1", relay.port, source);
    char reply = 0;
    bool ok = fd >= 0 && SendAll(fd, hostHello.data(), hostHello.size()) && ReceiveOne(fd, &reply, 5000) == 1 &&
              reply == 'W';
    return std::pair<int, bool>(fd, ok);
  };
  std::vector<int> fds;
  auto first = admitted("fd00:12:0:1::10");
  auto second = admitted("fd00:12:0:1::11");
  fds.push_back(first.first);
  fds.push_back(second.first);
  EXPECT_TRUE(first.second && second.second);
  auto third = admitted("fd00:12:0:1:ffff::12");
  fds.push_back(third.first);
  EXPECT_EQ(c.sameSlash64Admitted, third.second);
  auto neighbour = admitted("fd00:12:0:2::10");
  fds.push_back(neighbour.first);
  EXPECT_EQ(c.sameSlash56Admitted, neighbour.second);
  auto elsewhere = admitted("fd00:12:1:1::10");
  fds.push_back(elsewhere.first);
  EXPECT_TRUE(elsewhere.second) << "another /48 has its own allowance";
  for (int fd : fds) CloseSocket(fd);
  StopRelay(&relay, 9);
}

// A host or viewer from an IPv6 source answered as `expected`; the socket is kept in *fds.
bool Ipv6End(int port, uint8_t role, const RoomId& room, const std::string& source, char expected,
             std::vector<int>* fds) {
  std::vector<uint8_t> hello = HelloBytes(role, room);
  int fd = ConnectIpv6From("fd00:12::1", port, source.c_str());
  fds->push_back(fd);
  char reply = 0;
  return fd >= 0 && SendAll(fd, hello.data(), hello.size()) && ReceiveOne(fd, &reply, 5000) == 1 &&
         reply == expected;
}

// Hosts from many /64s of one /48, one room each: counted per /64 they would all hold as
// little as anyone, so their waiting rooms are compared per /48 when the table is full.
TEST(RelayIpv6Network, WaitingRoomsGiveWayPerNetwork) {
  if (!EnterPrivateIpv6Network()) GTEST_SKIP() << "needs a private network namespace (root)";
  RelayProcess relay = {};
  ASSERT_TRUE(StartRelay(&relay, {"--listen", "[::]:0", "--max-connections", "12"})) << ReadRelayLog(&relay);
  std::vector<int> fds;
  auto end = [&](uint8_t role, const RoomId& room, const std::string& source, char expected) {
    return Ipv6End(relay.port, role, room, source, expected, &fds);
  };
  for (int i = 0; i < 12; i++) EXPECT_TRUE(end(0, RandomRoom(), "fd00:12:0:" + std::to_string(i + 1) + "::10", 'W'));
  EXPECT_FALSE(end(0, RandomRoom(), "fd00:12:0:99::10", 'W')) << "the /48 holding the most took another";
  RoomId room = RandomRoom();
  EXPECT_TRUE(end(0, room, "fd00:12:1:1::10", 'W')) << "a host from another /48 was refused";
  EXPECT_TRUE(end(1, room, "fd00:12:2:1::10", 'P')) << "a viewer from another /48 was refused";
  size_t closed = 0;
  for (size_t i = 0; i < 12; i++) closed += StaysQuiet(fds[i], 0) ? 0 : 1;
  EXPECT_EQ(2u, closed) << "the rooms closed for them are the crowded /48's";
  for (int fd : fds) CloseSocket(fd);
  StopRelay(&relay, 9);
}

TEST(RelayIpv6Network, WaitingRoomsPerNetworkAreCapped) {
  if (!EnterPrivateIpv6Network()) GTEST_SKIP() << "needs a private network namespace (root)";
  RelayProcess relay = {};
  ASSERT_TRUE(StartRelay(&relay, {"--listen", "[::]:0", "--max-waiting-per-ipv6-network", "2"}))
      << ReadRelayLog(&relay);
  std::vector<int> fds;
  EXPECT_TRUE(Ipv6End(relay.port, 0, RandomRoom(), "fd00:12:0:1::10", 'W', &fds));
  EXPECT_TRUE(Ipv6End(relay.port, 0, RandomRoom(), "fd00:12:0:2::10", 'W', &fds));
  EXPECT_FALSE(Ipv6End(relay.port, 0, RandomRoom(), "fd00:12:0:3::10", 'W', &fds)) << "a third in the /48";
  EXPECT_TRUE(Ipv6End(relay.port, 0, RandomRoom(), "fd00:12:1:1::10", 'W', &fds)) << "another /48";
  for (int fd : fds) CloseSocket(fd);
  StopRelay(&relay, 9);
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, RelayIpv6Prefix,
    ::testing::Values(PrefixCase{"default_slash_64", {}, false, true},
                      PrefixCase{"slash_56", {"--ipv6-prefix", "56"}, false, false},
                      PrefixCase{"exact_address", {"--ipv6-prefix", "128"}, true, true}),
    [](const ::testing::TestParamInfo<PrefixCase>& info) { return std::string(info.param.name); });

}  // namespace
