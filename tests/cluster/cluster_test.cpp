// Three real relays behind a real HAProxy running deploy/haproxy/lumavane.cfg, all on
// loopback and started by each test: rooms hash so both ends meet, spread over the
// relays, survive the death of a relay other than their own, and the relays see and
// count the users' addresses. A relay that hangs (SIGSTOP) or drops off the network
// (its ports dropped by nftables both ways) leaves the ring within the health checks,
// and its sessions are closed. Users connect from 127.0.0.2 and up; HAProxy from
// 127.0.0.1. Run as root, each case moves into a network namespace of its own first, so
// that its firewall rules touch nothing else; the black-hole case needs that.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "tests/cluster/haproxy_process.h"
#include "tests/relay/relay_client.h"
#include "tests/support/relay_process.h"
#include <gtest/gtest.h>

namespace {

const int RelayCount = 3;

struct ClusterPair {
  int host = -1, viewer = -1;
  std::string hostEnd;  // the host's address and port as the relay should log it
};

std::string LocalEnd(int fd) {
  sockaddr_in address = {};
  socklen_t length = sizeof(address);
  char text[32] = "?";
  getsockname(fd, (sockaddr*)&address, &length);
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

std::string UserAddress(int n) { return "127.0.0." + std::to_string(2 + n % 200); }

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return (long long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

const char NftProgram[] = "/usr/sbin/nft";

// Moves this process, and the relays and HAProxy it starts from now on, into a network
// namespace of its own with its loopback up. Needs root; 1, or 0 where it cannot.
int EnterPrivateNetwork(void) {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return 0;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request = {};
  snprintf(request.ifr_name, sizeof(request.ifr_name), "lo");
  int up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = (short)(request.ifr_flags | IFF_UP);
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) close(fd);
  return up;
}

// Drops every packet to and from the relay's two ports on 127.0.0.1, where the relays
// listen, as a relay cut off the network. The address matters: a user's end bound to
// 127.0.0.x may be given the same port number, and its session is not the relay's.
int BlackHolePorts(int port, int metricsPort) {
  std::string ports = "{ " + std::to_string(port) + ", " + std::to_string(metricsPort) + " }";
  std::string script = std::string(NftProgram) + " -f - <<'EOF'\n" +
                       "table inet lumavane_black_hole {\n"
                       "  chain out { type filter hook output priority 0; ip daddr 127.0.0.1 tcp dport " +
                       ports + " drop; ip saddr 127.0.0.1 tcp sport " + ports + " drop; }\n}\nEOF\n";
  return system(script.c_str()) == 0;
}

class ClusterTest : public ::testing::Test {
 protected:
  RelayProcess relays[RelayCount] = {};
  std::vector<std::string> relayArgs;
  HaproxyProcess haproxy;
  std::vector<ClusterPair> pairs;
  int privateNetwork = 0;

  void SetUp() override {
    if (HaproxyProgram().empty())
      GTEST_SKIP()
          << "haproxy is not installed here (scripts/install-deps.sh installs it): cluster test not run";
    privateNetwork = EnterPrivateNetwork();
  }

  // The metrics listener is also what HAProxy's health check asks.
  void StartRelayNumber(int i, const std::string& listen, const std::string& metrics = "127.0.0.1:0") {
    std::vector<std::string> args = {"--listen",  listen,      "--proxy-protocol",
                                     "127.0.0.1", "--metrics", metrics};
    args.insert(args.end(), relayArgs.begin(), relayArgs.end());
    ASSERT_TRUE(StartRelay(&relays[i], args)) << ReadRelayLog(&relays[i]);
  }

  void StartCluster(const std::vector<std::string>& extra = {}) {
    relayArgs = extra;
    std::vector<int> ports, healthPorts;
    for (int i = 0; i < RelayCount; i++) {
      ASSERT_NO_FATAL_FAILURE(StartRelayNumber(i, "127.0.0.1:0"));
      ports.push_back(relays[i].port);
      healthPorts.push_back(relays[i].metricsPort);
    }
    std::string error;
    ASSERT_EQ(StartHaproxy(&haproxy, ports, healthPorts, &error), 1) << error;
    for (int i = 0; i < RelayCount; i++) ASSERT_TRUE(AwaitRelayStatus(&haproxy, i + 1, "UP", 15000));
  }

  void TearDown() override {
    for (ClusterPair& pair : pairs) ClosePair(&pair);
    StopHaproxy(&haproxy);
    for (RelayProcess& relay : relays) {
      if (relay.pid > 0) kill(relay.pid, SIGCONT);
      StopRelay(&relay, 9);
    }
  }

  static void ClosePair(ClusterPair* pair) {
    CloseSocket(pair->host);
    CloseSocket(pair->viewer);
    pair->host = pair->viewer = -1;
  }

  // A host and a viewer for a fresh room, from two user addresses, through HAProxy.
  int OpenClusterPair(int n, ClusterPair* pair) {
    RoomId room = RandomRoom();
    char reply = 0;
    pair->host = OpenHost(haproxy.port, room, UserAddress(n).c_str());
    pair->viewer = pair->host >= 0 ? OpenViewer(haproxy.port, room, UserAddress(n + 100).c_str()) : -1;
    if (pair->viewer < 0 || !ReceiveExact(pair->host, &reply, 1) || reply != 'P') return 0;
    pair->hostEnd = LocalEnd(pair->host);
    return 1;
  }

  void OpenPairs(int count) {
    for (int n = 0; n < count; n++) {
      ClusterPair pair;
      ASSERT_EQ(OpenClusterPair((int)pairs.size(), &pair), 1) << "pair " << pairs.size();
      pairs.push_back(pair);
    }
  }

  // Different bytes for every pair and direction, so a crossed pair cannot pass.
  static void ExpectBytesBothWays(const ClusterPair& pair, uint32_t seed) {
    std::vector<uint8_t> toViewer = PatternBytes(6000 + seed % 97, 2 * seed);
    std::vector<uint8_t> toHost = PatternBytes(5000 + seed % 89, 2 * seed + 1);
    ASSERT_EQ(SendAll(pair.host, toViewer.data(), toViewer.size()), 1);
    ASSERT_EQ(SendAll(pair.viewer, toHost.data(), toHost.size()), 1);
    std::vector<uint8_t> atViewer(toViewer.size()), atHost(toHost.size());
    ASSERT_EQ(ReceiveExact(pair.viewer, atViewer.data(), atViewer.size()), 1) << pair.hostEnd;
    ASSERT_EQ(ReceiveExact(pair.host, atHost.data(), atHost.size()), 1) << pair.hostEnd;
    EXPECT_TRUE(atViewer == toViewer && atHost == toHost) << "bytes changed for " << pair.hostEnd;
  }

  long long RelayMetric(int i, const std::string& sample) {
    return MetricValue(FetchMetrics(&relays[i]), sample);
  }

  // The hosts of `fds` that the relay logged as holding a room (waiting for their viewer).
  std::vector<int> WaitingOn(int relay, const std::vector<int>& fds) {
    std::string log = ReadRelayLog(&relays[relay]);
    std::vector<int> there;
    for (int fd : fds)
      if (fd >= 0 && log.find("event=hold room=") != std::string::npos &&
          log.find("peer=" + LocalEnd(fd) + "\n") != std::string::npos)
        there.push_back(fd);
    return there;
  }

  // Which relay each logged pair is on, by the host's address and port in its "pair" line.
  std::map<std::string, int> PairLocations() {
    std::map<std::string, int> where;
    for (int i = 0; i < RelayCount; i++) {
      std::string log = ReadRelayLog(&relays[i]);
      for (size_t at = log.find("event=pair "); at != std::string::npos;
           at = log.find("event=pair ", at + 1)) {
        size_t host = log.find(" host=", at) + 6;
        where[log.substr(host, log.find(' ', host) - host)] = i;
      }
    }
    return where;
  }

  int BusiestRelay(std::map<std::string, int>& where) {
    int counts[RelayCount] = {};
    for (const ClusterPair& pair : pairs) counts[where[pair.hostEnd]]++;
    int busiest = 0;
    for (int i = 1; i < RelayCount; i++)
      if (counts[i] > counts[busiest]) busiest = i;
    return busiest;
  }

  // A relay that stops answering without closing anything: HAProxy must take it off the
  // ring through its health checks and close both ends of its sessions and its waiting
  // hosts, while the other relays' sessions go on and new rooms pair elsewhere.
  void ExpectSilentRelayLeavesTheRing(const char* how, const std::function<int(int)>& silence) {
    ASSERT_NO_FATAL_FAILURE(StartCluster());
    ASSERT_NO_FATAL_FAILURE(OpenPairs(30));
    std::vector<int> hosts;
    for (int n = 0; n < 15; n++)
      hosts.push_back(OpenHost(haproxy.port, RandomRoom(), UserAddress(150 + n).c_str()));
    for (size_t n = 0; n < pairs.size(); n++)
      ASSERT_NO_FATAL_FAILURE(ExpectBytesBothWays(pairs[n], (uint32_t)n));
    std::map<std::string, int> where = PairLocations();
    int victim = BusiestRelay(where);
    std::vector<int> waiting = WaitingOn(victim, hosts);

    Clock::time_point start = Clock::now();
    ASSERT_EQ(silence(victim), 1) << how;
    // inter 2s, then two failed checks of up to 2 s each with fastinter 500 ms between.
    EXPECT_TRUE(AwaitRelayStatus(&haproxy, victim + 1, "DOWN", 10000))
        << "a " << how << " relay stayed in the ring: " << RelayStatus(&haproxy, victim + 1);
    long long downMs = MsSince(start), endedMs = 0;
    for (size_t n = 0; n < pairs.size(); n++) {
      if (where[pairs[n].hostEnd] != victim) continue;
      EXPECT_EQ(WaitClosed(pairs[n].host, 5000), 1) << "a host on the " << how << " relay stayed connected";
      EXPECT_EQ(WaitClosed(pairs[n].viewer, 5000), 1)
          << "a viewer on the " << how << " relay stayed connected";
      endedMs = std::max(endedMs, MsSince(start));
    }
    for (int fd : waiting)
      EXPECT_EQ(WaitClosed(fd, 5000), 1) << "a host waiting on the " << how << " relay heard nothing";
    long long waitingMs = MsSince(start);
    printf(
        "%s relay%d: down after %lld ms; its pairs closed after %lld ms, its %zu waiting hosts after %lld "
        "ms\n",
        how, victim + 1, downMs, endedMs, waiting.size(), waitingMs);
    for (size_t n = 0; n < pairs.size(); n++)
      if (where[pairs[n].hostEnd] != victim)
        ASSERT_NO_FATAL_FAILURE(ExpectBytesBothWays(pairs[n], (uint32_t)(1000 + n)));
    // Every new room meets its host and viewer on a relay that answers.
    ASSERT_NO_FATAL_FAILURE(OpenPairs(30));
    for (int fd : hosts) CloseSocket(fd);
  }
};

TEST_F(ClusterTest, ThreeHundredPairsMeetOnOneRelayEachAndSpreadOverAllThree) {
  ASSERT_NO_FATAL_FAILURE(StartCluster());
  ASSERT_NO_FATAL_FAILURE(OpenPairs(300));
  for (size_t n = 0; n < pairs.size(); n++)
    ASSERT_NO_FATAL_FAILURE(ExpectBytesBothWays(pairs[n], (uint32_t)n));
  long long total = 0;
  for (int i = 0; i < RelayCount; i++) {
    long long active = RelayMetric(i, "lumavane_relay_active_pairs");
    printf("relay%d carries %lld of the 300 pairs\n", i + 1, active);
    total += active;
    EXPECT_GE(active, 45) << "relay" << i + 1 << " carries less than 15 % of the pairs";
    EXPECT_LE(active, 165) << "relay" << i + 1 << " carries more than 55 % of the pairs";
    EXPECT_EQ(RelayMetric(i, "lumavane_relay_rejections_total{reason=\"no_host\"}"), 0)
        << "a viewer reached relay" << i + 1 << " without its host";
  }
  EXPECT_EQ(total, 300);
}

TEST_F(ClusterTest, KillingARelayEndsOnlyItsSessionsAndItsRoomsComeBackWithIt) {
  ASSERT_NO_FATAL_FAILURE(StartCluster());
  ASSERT_NO_FATAL_FAILURE(OpenPairs(30));
  for (size_t n = 0; n < pairs.size(); n++)
    ASSERT_NO_FATAL_FAILURE(ExpectBytesBothWays(pairs[n], (uint32_t)n));
  std::map<std::string, int> where = PairLocations();
  int counts[RelayCount] = {};
  for (const ClusterPair& pair : pairs) {
    ASSERT_EQ(where.count(pair.hostEnd), 1u) << "no relay logged the pair of " << pair.hostEnd;
    counts[where[pair.hostEnd]]++;
  }
  int victim = 0;
  for (int i = 1; i < RelayCount; i++)
    if (counts[i] > counts[victim]) victim = i;
  int victimPort = relays[victim].port, victimHealthPort = relays[victim].metricsPort;
  Clock::time_point start = Clock::now();
  StopRelay(&relays[victim], 9);

  long long endedMs = 0;
  for (size_t n = 0; n < pairs.size(); n++) {
    if (where[pairs[n].hostEnd] == victim) {
      EXPECT_EQ(WaitClosed(pairs[n].host, 10000), 1) << "a host on the dead relay stayed connected";
      EXPECT_EQ(WaitClosed(pairs[n].viewer, 10000), 1) << "a viewer on the dead relay stayed connected";
      endedMs = std::max(endedMs, MsSince(start));
    } else {
      ASSERT_NO_FATAL_FAILURE(ExpectBytesBothWays(pairs[n], (uint32_t)(1000 + n)));
    }
  }
  // New rooms keep pairing: those that hashed to the dead relay go to the next on the ring.
  ASSERT_NO_FATAL_FAILURE(OpenPairs(30));
  EXPECT_TRUE(AwaitRelayStatus(&haproxy, victim + 1, "DOWN", 10000)) << RelayStatus(&haproxy, victim + 1);
  printf(
      "killed relay%d: its pairs closed after %lld ms, down after %lld ms (30 new rooms opened meanwhile)\n",
      victim + 1, endedMs, MsSince(start));

  ASSERT_NO_FATAL_FAILURE(StartRelayNumber(victim, "127.0.0.1:" + std::to_string(victimPort),
                                           "127.0.0.1:" + std::to_string(victimHealthPort)));
  ASSERT_TRUE(AwaitRelayStatus(&haproxy, victim + 1, "UP", 20000)) << RelayStatus(&haproxy, victim + 1);
  ASSERT_NO_FATAL_FAILURE(OpenPairs(60));
  long long back = RelayMetric(victim, "lumavane_relay_pairs_total");
  EXPECT_GE(back, 6) << "the relay that came back took " << back << " of 60 new rooms";
}

// The guide's upgrade procedure: drain the relay in HAProxy, then SIGTERM it.
TEST_F(ClusterTest, ADrainedRelayTakesNoNewRoomsAndLetsItsSessionsFinish) {
  ASSERT_NO_FATAL_FAILURE(StartCluster({"--drain-seconds", "30"}));
  ASSERT_NO_FATAL_FAILURE(OpenPairs(30));
  std::vector<int> waiting;
  for (int n = 0; n < 15; n++)
    waiting.push_back(OpenHost(haproxy.port, RandomRoom(), UserAddress(150 + n).c_str()));
  for (size_t n = 0; n < pairs.size(); n++)
    ASSERT_NO_FATAL_FAILURE(ExpectBytesBothWays(pairs[n], (uint32_t)n));
  std::map<std::string, int> where = PairLocations();
  int counts[RelayCount] = {};
  for (const ClusterPair& pair : pairs) counts[where[pair.hostEnd]]++;
  int drained = 0;
  for (int i = 1; i < RelayCount; i++)
    if (counts[i] > counts[drained]) drained = i;
  std::string log = ReadRelayLog(&relays[drained]);
  std::vector<int> waitingThere;
  for (int fd : waiting) {
    ASSERT_GE(fd, 0);
    if (log.find("event=hold room=") != std::string::npos &&
        log.find("peer=" + LocalEnd(fd) + "\n") != std::string::npos)
      waitingThere.push_back(fd);
  }

  ASSERT_FALSE(waitingThere.empty()) << "no host waits on relay" << drained + 1;
  HaproxyCommand(&haproxy, "set server lumavane_relays/relay" + std::to_string(drained + 1) + " state drain");
  ASSERT_TRUE(AwaitRelayStatus(&haproxy, drained + 1, "DRAIN", 5000)) << RelayStatus(&haproxy, drained + 1);
  long long before = RelayMetric(drained, "lumavane_relay_connections_total");
  ASSERT_NO_FATAL_FAILURE(OpenPairs(30));
  EXPECT_EQ(RelayMetric(drained, "lumavane_relay_connections_total"), before)
      << "a drained relay took new rooms";

  kill(relays[drained].pid, SIGTERM);
  for (int fd : waitingThere)
    EXPECT_EQ(WaitClosed(fd, 10000), 1) << "a host left waiting on a stopping relay";
  // Long enough for two failed health checks, which would close the sessions it drains.
  usleep(5000000);
  EXPECT_EQ(RelayStatus(&haproxy, drained + 1).compare(0, 5, "DRAIN"), 0)
      << "the draining relay left HAProxy's ring: " << RelayStatus(&haproxy, drained + 1);
  for (size_t n = 0; n < 30; n++) {
    if (where[pairs[n].hostEnd] != drained) continue;
    ASSERT_NO_FATAL_FAILURE(ExpectBytesBothWays(pairs[n], (uint32_t)(2000 + n)));
    ClosePair(&pairs[n]);
  }
  EXPECT_EQ(WaitRelayExit(&relays[drained], 15000), 0) << "the relay did not stop once its sessions ended";
  for (int fd : waiting) CloseSocket(fd);
}

// Two balancers with the same file build the same ring: a host that reaches one and its
// viewer that reaches the other meet on one relay.
TEST_F(ClusterTest, TwoHaproxiesSendEachRoomToTheSameRelay) {
  ASSERT_NO_FATAL_FAILURE(StartCluster());
  HaproxyProcess second;
  std::vector<int> ports, healthPorts;
  for (const RelayProcess& relay : relays) {
    ports.push_back(relay.port);
    healthPorts.push_back(relay.metricsPort);
  }
  std::string error;
  ASSERT_EQ(StartHaproxy(&second, ports, healthPorts, &error), 1) << error;
  for (int i = 0; i < RelayCount; i++) ASSERT_TRUE(AwaitRelayStatus(&second, i + 1, "UP", 15000));
  for (int n = 0; n < 100; n++) {
    RoomId room = RandomRoom();
    const HaproxyProcess& hostSide = n % 2 ? haproxy : second;
    const HaproxyProcess& viewerSide = n % 2 ? second : haproxy;
    ClusterPair pair;
    pair.host = OpenHost(hostSide.port, room, UserAddress(n).c_str());
    pair.viewer = pair.host >= 0 ? OpenViewer(viewerSide.port, room, UserAddress(n + 100).c_str()) : -1;
    char reply = 0;
    EXPECT_TRUE(pair.viewer >= 0 && ReceiveExact(pair.host, &reply, 1) && reply == 'P')
        << "room " << n << " did not pair across the two balancers";
    pairs.push_back(pair);
  }
  for (int i = 0; i < RelayCount; i++)
    EXPECT_EQ(RelayMetric(i, "lumavane_relay_rejections_total{reason=\"no_host\"}"), 0)
        << "a viewer reached relay" << i + 1 << " without its host";
  StopHaproxy(&second);
}

TEST_F(ClusterTest, AStoppedRelayLeavesTheRingAndItsSessionsAreClosed) {
  ExpectSilentRelayLeavesTheRing("stopped",
                                 [this](int victim) { return kill(relays[victim].pid, SIGSTOP) == 0; });
}

TEST_F(ClusterTest, ARelayCutOffTheNetworkLeavesTheRingAndItsSessionsAreClosed) {
  if (access(NftProgram, X_OK) != 0)
    GTEST_SKIP()
        << "nft is not installed here (scripts/install-deps.sh installs nftables): black hole not run";
  // Firewall rules in the machine's own namespace would reach other programs' ports.
  if (!privateNetwork) GTEST_SKIP() << "no network namespace of its own (needs root): black hole not run";
  ExpectSilentRelayLeavesTheRing("black-holed", [this](int victim) {
    return BlackHolePorts(relays[victim].port, relays[victim].metricsPort);
  });
  EXPECT_EQ(system((std::string(NftProgram) + " delete table inet lumavane_black_hole").c_str()), 0);
}

TEST_F(ClusterTest, RelaysLogAndCountTheUsersAddressesNotHaproxys) {
  ASSERT_NO_FATAL_FAILURE(StartCluster({"--max-per-ip", "2"}));
  // One relay in service, so that every connection below meets the same per-address count.
  HaproxyCommand(&haproxy, "set server lumavane_relays/relay2 state maint");
  HaproxyCommand(&haproxy, "set server lumavane_relays/relay3 state maint");
  ASSERT_TRUE(AwaitRelayStatus(&haproxy, 2, "MAINT", 5000));
  ASSERT_TRUE(AwaitRelayStatus(&haproxy, 3, "MAINT", 5000));

  int first = OpenHost(haproxy.port, RandomRoom(), "127.0.0.50");
  int second = OpenHost(haproxy.port, RandomRoom(), "127.0.0.50");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  int third = ConnectRelay(haproxy.port, "127.0.0.50");
  std::vector<uint8_t> hello = HelloBytes(0, RandomRoom());
  SendAll(third, hello.data(), hello.size());
  char reply = 0;
  EXPECT_EQ(ReceiveOne(third, &reply), 0) << "a third connection from one user passed a cap of two";
  int other = OpenHost(haproxy.port, RandomRoom(), "127.0.0.51");
  EXPECT_GE(other, 0) << "the cap counted HAProxy's address instead of the user's";
  // The relay refuses the third as soon as its PROXY header is read. On a busy machine that
  // reset can reach HAProxy before it saw the connection established, and HAProxy then tries
  // the same user's connection once more (retries 1, here on relay1 again): the relay knows
  // the retry by its user address and port and counts one user refused.
  EXPECT_EQ(RelayMetric(0, "lumavane_relay_rejections_total{reason=\"max_per_ip\"}"), 1)
      << "HAProxy's log:\n" << HaproxyLog(&haproxy);

  std::string log = ReadRelayLog(&relays[0]);
  EXPECT_NE(log.find("peer=" + LocalEnd(first) + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("peer=" + LocalEnd(other) + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("reason=max_per_ip peer=127.0.0.50:"), std::string::npos) << log;
  EXPECT_EQ(log.find("peer=127.0.0.1:"), std::string::npos) << "HAProxy's address reached the log\n" << log;
  for (int fd : {first, second, third, other}) CloseSocket(fd);
}

// A relay restarted as users' connections would be refused there (no --proxy-protocol,
// or a balancer address that is not HAProxy's): HAProxy's check carries a PROXY header
// as users' connections do, so the relay fails it and stays out of the ring, and every
// new room pairs on the two other relays.
TEST_F(ClusterTest, ARelayRestartedWithoutHaproxysAddressStaysOutOfTheRing) {
  ASSERT_NO_FATAL_FAILURE(StartCluster());
  const int victim = 1;
  std::string listen = "127.0.0.1:" + std::to_string(relays[victim].port);
  std::string metrics = "127.0.0.1:" + std::to_string(relays[victim].metricsPort);
  struct Restart {
    const char* how;
    std::vector<std::string> args;
    const char* because;
  };
  const Restart restarts[] = {
      {"without --proxy-protocol", {}, "proxy_header_not_expected"},
      {"listing another balancer", {"--proxy-protocol", "127.0.0.9"}, "proxy_header_from_unlisted_address"},
  };
  for (const Restart& restart : restarts) {
    StopRelay(&relays[victim], 9);
    ASSERT_TRUE(AwaitRelayStatus(&haproxy, victim + 1, "DOWN", 10000)) << RelayStatus(&haproxy, victim + 1);
    std::vector<std::string> args = {"--listen", listen, "--metrics", metrics};
    args.insert(args.end(), restart.args.begin(), restart.args.end());
    ASSERT_TRUE(StartRelay(&relays[victim], args)) << ReadRelayLog(&relays[victim]);
    // Down checks come every second and two passes would bring it back (rise 2).
    usleep(4000000);
    EXPECT_EQ(RelayStatus(&haproxy, victim + 1).compare(0, 4, "DOWN"), 0)
        << "a relay restarted " << restart.how << " came back: " << RelayStatus(&haproxy, victim + 1);
    size_t before = pairs.size();
    for (int n = 0; n < 60; n++) {
      ClusterPair pair;
      EXPECT_EQ(OpenClusterPair((int)pairs.size(), &pair), 1)
          << "a new room failed beside a relay restarted " << restart.how;
      pairs.push_back(pair);
    }
    EXPECT_EQ(RelayMetric(victim, "lumavane_relay_connections_total"), 0)
        << "users reached the relay restarted " << restart.how;
    EXPECT_NE(ReadRelayLog(&relays[victim]).find(std::string("event=health_check_refused reason=") + restart.because),
              std::string::npos)
        << ReadRelayLog(&relays[victim]);
    for (size_t n = before; n < pairs.size(); n++) ClosePair(&pairs[n]);
  }
}

}  // namespace
