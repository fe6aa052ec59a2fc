// Accepting and reading hellos on several admission threads: connections spread over
// them, and the caps on unfinished hellos hold across them as they do on one.
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_load.h"

namespace {

class RelayAdmissionThreads : public RelayTest {
 protected:
  long long AcceptedOnThread(int thread) {
    return MetricValue(Metrics(),
                       "lumavane_relay_admission_accepted_total{thread=\"" + std::to_string(thread) + "\"}");
  }
};

struct SpreadCase {
  const char* name;
  int threads, busyAtLeast;
};

void PrintTo(const SpreadCase& c, std::ostream* out) { *out << c.name; }

class RelayAdmissionSpread : public RelayAdmissionThreads, public ::testing::WithParamInterface<SpreadCase> {};

// Each thread has a listener of its own on the port, and the kernel gives each new
// connection to one of them by its source address: pairs from 64 addresses all accepted
// by one thread would mean the others never accept. With one, the policy thread accepts
// and is counted as thread 0, so a dashboard shows the same figure at any count.
TEST_P(RelayAdmissionSpread, ConnectionsAreAcceptedAndPairedOnSeveralThreads) {
  const SpreadCase& c = GetParam();
  const int pairs = 64;
  StartWith({"--metrics", "127.0.0.1:0", "--admission-threads", std::to_string(c.threads)});
  for (int i = 0; i < pairs; i++) {
    std::string source = "127.0.5." + std::to_string(i + 1);
    RoomId room = RandomRoom();
    ASSERT_GE(Track(OpenHost(relay.port, room, source.c_str())), 0) << i;
    ASSERT_GE(Track(OpenViewer(relay.port, room, source.c_str())), 0) << i;
  }
  ASSERT_EQ(pairs, AwaitMetric("lumavane_relay_pairs_total", pairs));
  long long total = 0;
  int busy = 0;
  for (int thread = 0; thread < c.threads; thread++) {
    long long accepted = AcceptedOnThread(thread);
    ASSERT_GE(accepted, 0) << "thread " << thread << "\n" << Metrics();
    total += accepted;
    busy += accepted > 0;
  }
  EXPECT_EQ(2 * pairs, total);
  EXPECT_GE(busy, c.busyAtLeast);
}

INSTANTIATE_TEST_SUITE_P(Threads, RelayAdmissionSpread,
                         ::testing::Values(SpreadCase{"policy_thread_only", 1, 1}, SpreadCase{"four_threads", 4, 2}),
                         [](const ::testing::TestParamInfo<SpreadCase>& info) { return std::string(info.param.name); });

// Under a flood of slow hellos from addresses holding several each, a newcomer whose
// hello has not arrived yet (a viewer waiting for its host's 'W') keeps its place: the
// address holding the most gives way. Oldest first, the newcomer would go first.
TEST_F(RelayAdmissionThreads, AddressHoldingTheMostGivesWayBeforeANewcomer) {
  const int addresses = 32, each = 8, places = 64;
  StartWith({"--metrics", "127.0.0.1:0", "--admission-threads", "2", "--max-pending", std::to_string(places),
             "--max-pending-per-ip", std::to_string(each)});
  int newcomer = Track(ConnectRelay(relay.port, "127.0.7.1"));
  ASSERT_TRUE(SendAll(newcomer, "LV", 2));
  ASSERT_EQ(1, AwaitMetric("lumavane_relay_pending_hellos", 1));
  for (int a = 0; a < addresses; a++) {
    std::string source = "127.0.8." + std::to_string(a + 1);
    for (int i = 0; i < each; i++) {
      int fd = Track(ConnectRelay(relay.port, source.c_str()));
      ASSERT_GE(fd, 0);
      SendAll(fd, "LV", 2);  // fails when the relay has already turned it away
    }
  }
  // Every flood connection beyond the places is evicted or refused (both threads' places
  // are full long before); then the newcomer's hello is finished.
  const long long turnedAway = addresses * each + 1 - places;
  long long seen = 0;
  for (int tries = 0; tries < 500 && seen < turnedAway; tries++) {
    seen = Rejections("hello_evicted") + Rejections("max_connections");
    if (seen < turnedAway) usleep(10000);
  }
  ASSERT_EQ(turnedAway, seen) << Metrics();
  ASSERT_GT(Rejections("hello_evicted"), 0);
  std::vector<uint8_t> rest = HelloBytes(0, RandomRoom());
  ASSERT_TRUE(SendAll(newcomer, rest.data() + 2, rest.size() - 2));
  char reply = 0;
  ASSERT_EQ(1, ReceiveOne(newcomer, &reply));
  EXPECT_EQ('W', reply);
}

struct SharedCapCase {
  const char* name;
  const char* threads;
  std::vector<std::string> args;
  std::string (*source)(int i);  // the i-th client's source, all under one limit key
};

void PrintTo(const SharedCapCase& c, std::ostream* out) { *out << c.name; }

// Bound to the address before connecting, so that no two get the same port: the relay
// counts a refusal of the same address and port again as one.
std::string Ipv4Loopback(int) { return "127.0.0.1"; }
// Each from another /64 of one /48: the kernel hands them to different threads.
std::string Ipv6Slash48(int i) { return "fd00:12:0:" + std::to_string(i + 1) + "::10"; }

class RelaySharedPendingCap : public RelayAdmissionThreads,
                              public ::testing::WithParamInterface<SharedCapCase> {
 protected:
  int Connect(int i) {
    std::string source = GetParam().source(i);
    bool ipv6 = source.find(':') != std::string::npos;
    return Track(ipv6 ? ConnectIpv6From("fd00:12::1", relay.port, source.c_str())
                      : ConnectRelay(relay.port, source.c_str()));
  }
};

// An address's unfinished hellos are counted across every thread: counted per thread,
// each thread would let the address have its full share.
TEST_P(RelaySharedPendingCap, PendingHellosPerAddressAreCappedAcrossThreads) {
  const SharedCapCase& c = GetParam();
  if (!EnterPrivateIpv6Network()) GTEST_SKIP() << "needs a private network namespace (root)";
  std::vector<std::string> args = {"--listen", "[::]:0", "--metrics", "127.0.0.1:0",
                                   "--admission-threads", c.threads, "--max-pending-per-ip", "3"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  StartWith(args);
  std::vector<int> stalled;
  for (int i = 0; i < 3; i++) {
    stalled.push_back(Connect(i));
    ASSERT_TRUE(SendAll(stalled.back(), "LV", 2));
  }
  ASSERT_EQ(3, AwaitMetric("lumavane_relay_pending_hellos", 3));
  const int over = 12;
  for (int i = 0; i < over; i++) EXPECT_TRUE(ClosedWithoutReply(Connect(3 + i))) << i;
  EXPECT_EQ(over, Rejections("max_pending_per_ip"));
  EXPECT_GE(Track(OpenHost(relay.port, RandomRoom(), "127.0.0.2")), 0) << "another address has its own cap";
  // A hello that completes frees its address's place on every thread.
  std::vector<uint8_t> rest = HelloBytes(0, RandomRoom());
  ASSERT_TRUE(SendAll(stalled[0], rest.data() + 2, rest.size() - 2));
  char reply = 0;
  ASSERT_EQ(1, ReceiveOne(stalled[0], &reply));
  EXPECT_EQ('W', reply);
  ASSERT_TRUE(SendAll(Connect(3 + over), "LV", 2));
  ASSERT_EQ(3, AwaitMetric("lumavane_relay_pending_hellos", 3));
  EXPECT_EQ(over, Rejections("max_pending_per_ip"));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RelaySharedPendingCap,
    ::testing::Values(SharedCapCase{"ipv4_one_thread", "1", {}, Ipv4Loopback},
                      SharedCapCase{"ipv4_four_threads", "4", {}, Ipv4Loopback},
                      SharedCapCase{"ipv6_slash48_one_thread", "1", {"--ipv6-prefix", "48"}, Ipv6Slash48},
                      SharedCapCase{"ipv6_slash48_four_threads", "4", {"--ipv6-prefix", "48"}, Ipv6Slash48}),
    [](const ::testing::TestParamInfo<SharedCapCase>& info) { return std::string(info.param.name); });

}  // namespace
