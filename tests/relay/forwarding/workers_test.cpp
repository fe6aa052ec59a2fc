// Relay-wide rules with pairs forwarded on several threads: the connection cap, the
// bandwidth cap shared per busy pair whatever thread forwards it, the drain, and the
// log and metrics telling each pair once.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_load.h"

namespace {

class RelayWorkers : public RelayPairsTest {};

// Three pairs on two workers: the least loaded worker takes the first two pairs one
// each and the third goes back to the first, so one worker forwards two busy pairs and
// the other one. Each pair still gets a third of the cap, not a half or a quarter.
TEST_F(RelayWorkers, TotalCapIsSharedPerBusyPairNotPerWorker) {
  if (RunsUnderThreadSanitizer())
    GTEST_SKIP() << "shares of a rate: the sanitizer's slowdown skews when each sender starts";
  const int pairs = 3;
  const double mbps = 24;
  StartWith({"--workers", "2", "--total-mbps", std::to_string(mbps)});
  OpenPairs(pairs);
  std::vector<uint64_t> bytes = ReceiveWhileAllSend(hosts, viewers, 2500).bytes;
  const double share = mbps * 125000.0 * 2.0 / pairs;
  double mean = 0;
  for (int i = 0; i < pairs; i++) mean += (double)bytes[i] / pairs;
  // A split by worker gives the pair alone on its worker twice what each of the other
  // two gets: the comparison with the mean catches it whatever the machine's speed, and
  // the upper bound catches it against the cap. A busy machine may move less than the
  // cap allows, all pairs alike, so the cap's share is no floor.
  for (int i = 0; i < pairs; i++) {
    EXPECT_GT((double)bytes[i], 0.75 * mean) << "pair " << i << " got " << bytes[i] << " of a mean of " << mean;
    EXPECT_LT((double)bytes[i], 1.25 * mean) << "pair " << i << " got " << bytes[i] << " of a mean of " << mean;
    EXPECT_LT((double)bytes[i], 1.25 * share)
        << "pair " << i << " got " << bytes[i] << " of a share of " << share;
  }
}

// Twenty pairs spread over four workers fill a cap of forty connections: the next
// connection is refused. Each pair moves its own amounts both ways and closes; the
// metrics sum to what the pairs moved and the log has one close line per pair with
// that pair's bytes.
TEST_F(RelayWorkers, CapsLogAndMetricsCountEveryPairOnceWhateverWorkerForwardsIt) {
  const int pairs = 20;
  StartWith({"--workers", "4", "--metrics", "127.0.0.1:0", "--max-connections", "40"});
  OpenPairs(pairs);
  EXPECT_TRUE(ClosedWithoutReply(Track(ConnectRelay(relay.port))));
  EXPECT_EQ(1, Rejections("max_connections"));
  uint64_t toViewer = 0, toHost = 0;
  for (int i = 0; i < pairs; i++) {
    std::vector<uint8_t> down = PatternBytes(1000u * (i + 1), 2 * i),
                         up = PatternBytes(300u * (i + 1), 2 * i + 1);
    ASSERT_TRUE(SendAll(hosts[i], down.data(), down.size()));
    ASSERT_TRUE(SendAll(viewers[i], up.data(), up.size()));
    std::vector<uint8_t> got(std::max(down.size(), up.size()));
    ASSERT_TRUE(ReceiveExact(viewers[i], got.data(), down.size())) << "pair " << i;
    EXPECT_TRUE(std::equal(down.begin(), down.end(), got.begin())) << "pair " << i;
    ASSERT_TRUE(ReceiveExact(hosts[i], got.data(), up.size())) << "pair " << i;
    EXPECT_TRUE(std::equal(up.begin(), up.end(), got.begin())) << "pair " << i;
    toViewer += down.size();
    toHost += up.size();
  }
  for (int i = 0; i < pairs; i++) {
    shutdown(hosts[i], SHUT_WR);
    EXPECT_TRUE(WaitClosed(viewers[i])) << "pair " << i;
    shutdown(viewers[i], SHUT_WR);
    EXPECT_TRUE(WaitClosed(hosts[i])) << "pair " << i;
  }
  ASSERT_EQ(0, AwaitMetric("lumavane_relay_open_connections", 0));
  std::string metrics = Metrics();
  EXPECT_EQ((long long)toViewer,
            MetricValue(metrics, "lumavane_relay_forwarded_bytes_total{direction=\"host_to_viewer\"}"));
  EXPECT_EQ((long long)toHost,
            MetricValue(metrics, "lumavane_relay_forwarded_bytes_total{direction=\"viewer_to_host\"}"));
  EXPECT_EQ(pairs, Ends("host_closed"));
  EXPECT_EQ(0, MetricValue(metrics, "lumavane_relay_active_pairs"));
  // A freed place is usable again.
  int host = -1, viewer = -1;
  EXPECT_TRUE(OpenPair(relay.port, &host, &viewer));
  Track(host);
  Track(viewer);
  std::string log = ReadRelayLog(&relay);
  EXPECT_EQ((size_t)pairs, CountOccurrences(log, "reason=host_closed host_to_viewer=")) << log;
  for (int i = 0; i < pairs; i++) {
    std::string line = "host_to_viewer=" + std::to_string(1000 * (i + 1)) +
                       " viewer_to_host=" + std::to_string(300 * (i + 1)) + " ";
    EXPECT_EQ(1u, CountOccurrences(log, line)) << line;
  }
}

// On SIGTERM the pairs on every worker go on forwarding until the drain time, then are
// closed with the drain's reason, one line each, and the relay exits cleanly.
TEST_F(RelayWorkers, DrainLetsPairsOnEveryWorkerRunThenClosesThem) {
  const int pairs = 8;
  StartWith({"--workers", "4", "--drain-seconds", "1"});
  OpenPairs(pairs);
  ASSERT_EQ(0, kill(relay.pid, SIGTERM));
  usleep(200000);
  for (int i = 0; i < pairs; i++) {
    char byte = (char)i, got = 0;
    ASSERT_TRUE(SendAll(hosts[i], &byte, 1));
    ASSERT_EQ(1, ReceiveOne(viewers[i], &got)) << "pair " << i << " stopped forwarding during the drain";
    EXPECT_EQ(byte, got);
  }
  for (int i = 0; i < pairs; i++) {
    EXPECT_TRUE(WaitClosed(viewers[i])) << "pair " << i;
    EXPECT_TRUE(WaitClosed(hosts[i])) << "pair " << i;
  }
  EXPECT_EQ(0, WaitRelayExit(&relay, 5000));
  EXPECT_EQ((size_t)pairs, CountOccurrences(ReadRelayLog(&relay), "reason=drain host_to_viewer="));
}

// Idle pairs on every worker are closed at the idle time while a busy one is kept.
TEST_F(RelayWorkers, IdlePairsAreClosedOnEveryWorker) {
  const int pairs = 6;
  StartWith({"--workers", "3", "--metrics", "127.0.0.1:0", "--idle-seconds", "2"});
  OpenPairs(pairs + 1);
  int busyHost = hosts.back(), busyViewer = viewers.back();
  for (int i = 0; i < 30; i++) {
    char byte = (char)i, got = 0;
    ASSERT_TRUE(SendAll(busyHost, &byte, 1));
    ASSERT_EQ(1, ReceiveOne(busyViewer, &got)) << "busy pair closed after " << i << " bytes";
    usleep(100000);
  }
  for (int i = 0; i < pairs; i++) {
    EXPECT_TRUE(WaitClosed(hosts[i])) << "pair " << i;
    EXPECT_TRUE(WaitClosed(viewers[i])) << "pair " << i;
  }
  EXPECT_EQ(pairs, AwaitMetric("lumavane_relay_ends_total{reason=\"idle\"}", pairs));
}

}  // namespace
