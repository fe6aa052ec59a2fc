// Pass-through through a real relay: large transfers arrive byte-exact, a closing end's
// bytes are delivered before its partner is closed, a stalled reader does not grow the
// relay, and bandwidth caps slow without dropping.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/relay/relay_fixture.h"

namespace {

uint64_t NowNs(void) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
}

int LocalPort(int fd) {
  sockaddr_in address = {};
  socklen_t length = sizeof(address);
  if (getsockname(fd, (sockaddr*)&address, &length) != 0) return -1;
  return ntohs(address.sin_port);
}

// Whether this machine's kernel holds an established IPv4 connection on `localPort` from
// `peerPort` (both ends on loopback, so the relay's socket is in this table too).
bool KernelHoldsEstablished(int localPort, int peerPort) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    unsigned local = 0, peer = 0, state = 0;
    if (sscanf(line.c_str(), " %*u: %*x:%x %*x:%x %x", &local, &peer, &state) != 3) continue;
    if ((int)local == localPort && (int)peer == peerPort && state == 1) return true;
  }
  return false;
}

class RelayForwarding : public RelayTest {
 protected:
  int host = -1, viewer = -1;

  void Pair() {
    ASSERT_TRUE(OpenPair(relay.port, &host, &viewer));
    Track(host);
    Track(viewer);
  }
};

TEST_F(RelayForwarding, FiftyMegabytesEachWayArriveByteExact) {
  StartWith({});
  Pair();
  const size_t length = 50u << 20;
  std::vector<uint8_t> up = PatternBytes(length, 1), down = PatternBytes(length, 2);
  std::vector<uint8_t> gotUp(length), gotDown(length);
  std::thread hostSends([&] { SendAll(host, up.data(), length); });
  std::thread viewerSends([&] { SendAll(viewer, down.data(), length); });
  int upArrived = 0;
  std::thread viewerReads([&] { upArrived = ReceiveExact(viewer, gotUp.data(), length); });
  int downArrived = ReceiveExact(host, gotDown.data(), length);
  viewerReads.join();
  hostSends.join();
  viewerSends.join();
  ASSERT_TRUE(upArrived);
  ASSERT_TRUE(downArrived);
  EXPECT_EQ(DigestHex(up.data(), length), DigestHex(gotUp.data(), length));
  EXPECT_EQ(DigestHex(down.data(), length), DigestHex(gotDown.data(), length));
  EXPECT_TRUE(StaysQuiet(viewer, 0));
}

struct CloseCase {
  const char* name;
  bool hostCloses;
  size_t bytes;       // sent by the closing end just before it closes
  int readerDelayMs;  // the other end starts reading this late
};
void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class RelayClosePropagation : public RelayForwarding, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(RelayClosePropagation, DeliversTheClosingEndsBytesThenClosesTheOther) {
  const CloseCase& c = GetParam();
  StartWith({});
  Pair();
  int closing = c.hostCloses ? host : viewer, other = c.hostCloses ? viewer : host;
  std::vector<uint8_t> bytes = PatternBytes(c.bytes, 7);
  std::thread sender([&] {
    SendAll(closing, bytes.data(), bytes.size());
    shutdown(closing, SHUT_WR);
  });
  if (c.readerDelayMs > 0) usleep(c.readerDelayMs * 1000);
  std::vector<uint8_t> got = ReceiveUntilClosed(other);
  sender.join();
  EXPECT_EQ(c.bytes, got.size());
  EXPECT_TRUE(got == bytes);
  // The relay lets go of both ends.
  std::string log;
  for (int i = 0; i < 1000 && log.find("event=close") == std::string::npos; i++) {
    log = ReadRelayLog(&relay);
    usleep(10000);
  }
  EXPECT_NE(std::string::npos, log.find(c.hostCloses ? "reason=host_closed" : "reason=viewer_closed")) << log;
  EXPECT_NE(std::string::npos, log.find("host_to_viewer=" + std::to_string(c.hostCloses ? c.bytes : 0)))
      << log;
}

INSTANTIATE_TEST_SUITE_P(Ends, RelayClosePropagation,
                         ::testing::Values(CloseCase{"host_closes_quietly", true, 0, 0},
                                           CloseCase{"viewer_closes_quietly", false, 0, 0},
                                           CloseCase{"host_closes_after_sending", true, 1 << 20, 0},
                                           CloseCase{"viewer_closes_after_sending", false, 1 << 20, 0},
                                           CloseCase{"host_closes_before_a_slow_reader", true, 8 << 20, 300}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(RelayForwarding, EndThatResetsGetsItsPartnerClosed) {
  StartWith({});
  for (int hostResets = 0; hostResets < 2; hostResets++) {
    Pair();
    int resetting = hostResets ? host : viewer, other = hostResets ? viewer : host;
    linger hard = {1, 0};
    setsockopt(resetting, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    close(resetting);
    EXPECT_TRUE(WaitClosed(other));
    (hostResets ? host : viewer) = -1;
  }
}

// The host resets while the relay is not reading it (its viewer is full): what the relay
// had already received from the host still reaches the viewer, then the viewer is closed.
// Under TCP memory pressure (the machine's, shared with every other test) the relay's
// kernel drops some of the host's segments, so the reset's sequence lies past what it
// kept; it answers with a challenge ACK, which its rate limit may skip, and then
// discards the reset. The relay, which sends the host nothing here, cannot know until it
// writes to it: a live viewer's keep-alive does that, and the host's kernel answers it
// with a reset the relay takes. So only when the relay's kernel still holds the host's
// connection as established does the viewer send one byte; a relay that ignored a reset
// its kernel took still fails.
TEST_F(RelayForwarding, HostResetWhileItsViewerIsFullStillDeliversWhatArrived) {
  StartWith({});
  Pair();
  const size_t length = 64u << 20;
  std::vector<uint8_t> bytes = PatternBytes(length, 5);
  timeval patience = {0, 300000};
  setsockopt(host, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
  EXPECT_FALSE(SendAll(host, bytes.data(), length)) << "the viewer never filled up";
  int hostPort = LocalPort(host);
  linger hard = {1, 0};
  setsockopt(host, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  close(host);
  host = -1;
  std::vector<uint8_t> got = ReceiveUntilClosed(viewer);
  if (StaysQuiet(viewer, 0) && KernelHoldsEstablished(relay.port, hostPort)) {
    const uint8_t keepAlive = 0;
    ASSERT_TRUE(SendAll(viewer, &keepAlive, 1));
    std::vector<uint8_t> rest = ReceiveUntilClosed(viewer);
    got.insert(got.end(), rest.begin(), rest.end());
  }
  ASSERT_GT(got.size(), 0u);
  ASSERT_LT(got.size(), length);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin())) << "not a prefix of what the host sent";
  EXPECT_TRUE(WaitClosed(viewer, 0)) << "the viewer was not closed";
}

// The viewer reads nothing while the host pushes 200 MB: the relay stops reading the
// host once the viewer's socket is full, so its memory must not follow the transfer.
// Afterwards the viewer reads everything, intact.
TEST_F(RelayForwarding, StalledViewerDoesNotGrowRelayMemory) {
  StartWith({}, LUMAVANE_RELAY_PLAIN_PATH);
  Pair();
  const size_t length = 200u << 20;
  std::vector<uint8_t> bytes = PatternBytes(length, 9);
  long baseline = RelayResidentKib(&relay);
  std::atomic<size_t> sent{0};
  std::thread sender([&] {
    const size_t chunk = 1 << 20;
    for (size_t at = 0; at < length; at += chunk) {
      if (!SendAll(host, bytes.data() + at, chunk)) return;
      sent += chunk;
    }
  });
  long peak = baseline;
  size_t lastSent = 0;
  for (int quietTurns = 0, turn = 0; quietTurns < 20 && turn < 2000; turn++) {
    usleep(10000);
    long now = RelayResidentKib(&relay);
    if (now > peak) peak = now;
    quietTurns = sent == lastSent ? quietTurns + 1 : 0;
    lastSent = sent;
  }
  EXPECT_LT(sent.load(), length) << "the host was never held back";
  EXPECT_LT(peak - baseline, 16 * 1024) << "baseline " << baseline << " KiB, peak " << peak << " KiB";
  std::vector<uint8_t> got(length);
  ASSERT_TRUE(ReceiveExact(viewer, got.data(), length));
  sender.join();
  EXPECT_EQ(DigestHex(bytes.data(), length), DigestHex(got.data(), length));
}

struct CapCase {
  const char* name;
  const char* option;
  double mbps;
};
void PrintTo(const CapCase& c, std::ostream* out) { *out << c.name; }

class RelayBandwidthCap : public RelayForwarding, public ::testing::WithParamInterface<CapCase> {};

// A cap slows the reading, never drops: every byte arrives, and at no point has more
// arrived than the burst plus the rate allows since before the pair existed.
TEST_P(RelayBandwidthCap, SlowsWithoutDropping) {
  const CapCase& c = GetParam();
  StartWith({c.option, std::to_string(c.mbps)});
  uint64_t start = NowNs();
  Pair();
  const double bytesPerSecond = c.mbps * 125000.0;
  const double burst = bytesPerSecond / 10 > 16384 ? bytesPerSecond / 10 : 16384;
  const size_t length = (size_t)(bytesPerSecond * 1.5);
  std::vector<uint8_t> bytes = PatternBytes(length, 3);
  std::thread sender([&] { SendAll(host, bytes.data(), length); });
  std::vector<uint8_t> got;
  uint8_t buffer[65536];
  double worstExcess = -1e18;
  while (got.size() < length) {
    pollfd p = {viewer, POLLIN, 0};
    if (poll(&p, 1, ClientWaitMs) <= 0) break;
    ssize_t n = recv(viewer, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
    double allowed = burst + bytesPerSecond * (double)(NowNs() - start) / 1e9;
    if ((double)got.size() - allowed > worstExcess) worstExcess = (double)got.size() - allowed;
  }
  sender.join();
  ASSERT_EQ(length, got.size());
  EXPECT_TRUE(got == bytes);
  EXPECT_LE(worstExcess, 0.0) << "received more than the cap allows";
}

INSTANTIATE_TEST_SUITE_P(Caps, RelayBandwidthCap,
                         ::testing::Values(CapCase{"per_session", "--session-mbps", 8},
                                           CapCase{"relay_total", "--total-mbps", 8}),
                         [](const ::testing::TestParamInfo<CapCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
