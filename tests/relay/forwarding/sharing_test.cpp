// Shares of the relay's capacity among busy pairs: the relay-wide bandwidth cap split
// fairly, and the relay-wide budget for bytes held for stalled readers.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_load.h"

namespace {

class RelaySharing : public RelayPairsTest {};

// A socket's receive buffer fixed at `bytes`: the kernel no longer grows it, so what
// the test's own ends can hold does not depend on the machine's TCP settings.
void FixReceiveBuffer(int fd, int bytes) {
  ASSERT_EQ(0, setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)));
}

// The most a relay's socket may queue for sending (the third figure of tcp_wmem).
size_t KernelSendBufferMax() {
  unsigned long least = 0, initial = 0, most = 4u << 20;
  FILE* file = fopen("/proc/sys/net/ipv4/tcp_wmem", "r");
  if (file != nullptr) {
    if (fscanf(file, "%lu %lu %lu", &least, &initial, &most) != 3) most = 4u << 20;
    fclose(file);
  }
  return most;
}

// Every host sends as fast as it can; over two seconds each viewer must get its share
// of the cap and none may go without bytes for long (a client gives up after 10 s).
TEST_F(RelaySharing, TotalCapIsSharedFairlyAmongBusyPairs) {
  const int pairs = 4;
  const double mbps = 16;
  StartWith({"--total-mbps", std::to_string(mbps)});
  OpenPairs(pairs);
  // Equal fixed buffers: a test thread that falls behind on a busy machine must not let
  // a viewer whose buffer grew larger take more of the cap.
  for (int viewer : viewers) FixReceiveBuffer(viewer, 256 << 10);
  ReceivedWhileSending got = ReceiveWhileAllSend(hosts, viewers, 2500);
  const std::vector<uint64_t>& bytes = got.bytes;
  const std::vector<uint64_t>& worstGapMs = got.worstGapMs;
  const double share = mbps * 125000.0 * 2.0 / pairs;
  double mean = 0;
  for (int i = 0; i < pairs; i++) mean += (double)bytes[i] / pairs;
  // Fair among themselves, and none starved; a loaded machine may move less than the cap
  // allows, all pairs alike, so the cap's share is no floor: a pair waiting long for
  // its turn shows in its worst gap.
  for (int i = 0; i < pairs; i++) {
    EXPECT_GT((double)bytes[i], 0.75 * mean) << "pair " << i << " got " << bytes[i] << " of a mean of " << mean;
    EXPECT_LT((double)bytes[i], 1.25 * share) << "pair " << i << " got " << bytes[i] << " of a share of " << share;
    EXPECT_LT(worstGapMs[i], 500u) << "pair " << i << " waited " << worstGapMs[i] << " ms for a byte";
  }
}

// Many pairs from one network and one pair from another, every host sending flat out:
// the lone pair's network gets about half the cap, not one pair's share of it. Run with
// one forwarding thread and with several, whose parts of the cap must add up the same.
class RelayNetworkSharing : public RelaySharing, public ::testing::WithParamInterface<int> {
 protected:
  void OpenPairFrom(const char* source) {
    RoomId room = RandomRoom();
    int host = OpenHost(relay.port, room, source);
    int viewer = OpenViewer(relay.port, room, source);
    ASSERT_GE(host, 0);
    ASSERT_GE(viewer, 0);
    hosts.push_back(Track(host));
    viewers.push_back(Track(viewer));
    char go = 0;
    ASSERT_EQ(1, ReceiveOne(host, &go));
  }
};

TEST_P(RelayNetworkSharing, TotalCapIsSharedByNetworkBeforePairs) {
  if (GetParam() > 1 && RunsUnderThreadSanitizer())
    GTEST_SKIP() << "shares of a rate between threads: the sanitizer's slowdown skews them";
  const int crowd = 8;
  const double mbps = 16;
  StartWith({"--total-mbps", std::to_string(mbps), "--workers", std::to_string(GetParam())});
  for (int i = 0; i < crowd; i++) OpenPairFrom("127.0.0.1");
  OpenPairFrom("127.0.0.2");
  // Each network's viewers hold the same together: while the test thread falls behind on
  // a busy machine, a lone viewer with one pair's buffer would fill first and hand its
  // network's turns to the crowd, whose eight buffers still had room.
  for (int i = 0; i < crowd; i++) FixReceiveBuffer(viewers[i], 32 << 10);
  FixReceiveBuffer(viewers[crowd], crowd * (32 << 10));
  ReceivedWhileSending got = ReceiveWhileAllSend(hosts, viewers, 2500);
  double crowdBytes = 0;
  for (int i = 0; i < crowd; i++) crowdBytes += (double)got.bytes[i];
  double lone = (double)got.bytes[crowd];
  // Shared by pair, the lone pair would get a ninth of what all moved; a half is the
  // fair share, and a busy machine (the sanitized build at load gave 30 %) may lean it.
  EXPECT_GT(lone, 0.25 * (lone + crowdBytes)) << "the lone network got " << lone << " of " << lone + crowdBytes;
  EXPECT_LT(lone, 0.65 * (lone + crowdBytes)) << "the lone network got " << lone << " of " << lone + crowdBytes;
  for (int i = 0; i < crowd; i++) EXPECT_GT(got.bytes[i], 0u) << "crowd pair " << i << " starved";
}

INSTANTIATE_TEST_SUITE_P(Workers, RelayNetworkSharing, ::testing::Values(1, 4));

// Receives length bytes and compares them with expected as they come. Returns 1 when all matched.
int ReceiveMatching(int fd, const std::vector<uint8_t>& expected) {
  std::vector<uint8_t> chunk(65536);
  for (size_t at = 0; at < expected.size();) {
    size_t want = std::min(chunk.size(), expected.size() - at);
    if (!ReceiveExact(fd, chunk.data(), want)) return 0;
    if (!std::equal(chunk.begin(), chunk.begin() + (long)want, expected.begin() + (long)at)) return 0;
    at += want;
  }
  return 1;
}

// Both ends of 16 pairs write more than the kernel can hold for them and read nothing:
// with a 1 MiB budget the relay holds back the senders instead of buffering up to
// 512 KiB per pair, and once the ends read, every byte arrives intact.
TEST_F(RelaySharing, BufferBudgetHoldsSendersBackInsteadOfGrowing) {
  const int pairs = 16;
  // Past the relay's own send queue and the reader's small buffer, bytes can only wait
  // in the relay's budget, whatever the machine's TCP settings.
  const size_t length = KernelSendBufferMax() + (4u << 20);
  StartWith({"--metrics", "127.0.0.1:0", "--max-buffered-mb", "1"});
  OpenPairs(pairs);
  for (int i = 0; i < pairs; i++) {
    FixReceiveBuffer(hosts[i], 64 << 10);
    FixReceiveBuffer(viewers[i], 64 << 10);
  }
  const std::vector<uint8_t> toViewer = PatternBytes(length, 1), toHost = PatternBytes(length, 2);
  std::vector<std::thread> senders;
  for (int i = 0; i < pairs; i++) {
    senders.emplace_back([&, i] { SendAll(hosts[i], toViewer.data(), length); });
    senders.emplace_back([&, i] { SendAll(viewers[i], toHost.data(), length); });
  }
  // Until the relay has held a sender back and its buffers stay put; a busy machine may
  // take seconds to get there.
  long long buffered = -1, peak = 0, waits = 0;
  for (int quiet = 0, turn = 0; (quiet < 10 || waits == 0) && turn < 1500; turn++) {
    usleep(20000);
    const std::string metrics = Metrics();
    long long now = MetricValue(metrics, "lumavane_relay_buffered_bytes");
    waits = MetricValue(metrics, "lumavane_relay_buffer_budget_waits_total");
    quiet = now == buffered ? quiet + 1 : 0;
    buffered = now;
    peak = std::max(peak, now);
  }
  EXPECT_GT(peak, 0);
  EXPECT_LE(peak, 1 << 20) << "buffered beyond the budget";
  EXPECT_EQ(1 << 20, MetricValue(Metrics(), "lumavane_relay_buffer_budget_bytes"));
  EXPECT_GT(waits, 0);
  std::vector<std::thread> readers;
  std::vector<int> ok(2 * pairs, 0);
  for (int i = 0; i < pairs; i++) {
    readers.emplace_back([&, i] { ok[2 * i] = ReceiveMatching(viewers[i], toViewer); });
    readers.emplace_back([&, i] { ok[2 * i + 1] = ReceiveMatching(hosts[i], toHost); });
  }
  for (std::thread& reader : readers) reader.join();
  for (std::thread& sender : senders) sender.join();
  for (int i = 0; i < 2 * pairs; i++) EXPECT_TRUE(ok[i]) << "pair " << i / 2 << (i % 2 ? " to host" : " to viewer");
  EXPECT_EQ(0, AwaitMetric("lumavane_relay_buffered_bytes", 0));
}

// Both ends of a capped pair send more than their burst and then close with bytes
// unread, so the relay sees each of them gone while it waits for their tokens and is
// not reading either: the pair ends then, not at its idle time a minute later.
TEST_F(RelaySharing, CappedPairEndsWhenBothEndsCloseWhileWaitingForTokens) {
  StartWith({"--metrics", "127.0.0.1:0", "--session-mbps", "0.1"});
  int host = -1, viewer = -1;
  ASSERT_TRUE(OpenPair(relay.port, &host, &viewer));
  std::vector<uint8_t> bytes(65536, 0x5A);
  ASSERT_EQ((ssize_t)bytes.size(), send(host, bytes.data(), bytes.size(), MSG_NOSIGNAL));
  ASSERT_EQ((ssize_t)bytes.size(), send(viewer, bytes.data(), bytes.size(), MSG_NOSIGNAL));
  usleep(300000);  // each end's burst has crossed, the rest waits for tokens
  CloseSocket(host);
  CloseSocket(viewer);
  EXPECT_EQ(0, AwaitMetric("lumavane_relay_open_connections", 0)) << "the pair was kept until its idle time";
}

// Many pairs, every end closed by the test itself rather than by the fixture, in a
// network namespace of the test's own with small TCP buffers.
class RelayStall : public RelaySharing {
 protected:
  std::vector<int> ends;  // host, viewer, host, ...

  void SetUp() override { EnterNetwork(SmallTcpBuffers); }
  void EnterNetwork(TcpBufferSizes sizes) {
    if (!EnterNetworkWithTcpBuffers(sizes)) GTEST_SKIP() << "needs a private network namespace (root)";
  }

  void OpenEnds(int pairs) {
    for (int i = 0; i < pairs; i++) {
      int host = -1, viewer = -1;
      ASSERT_TRUE(OpenPair(relay.port, &host, &viewer)) << i;
      ends.push_back(host);
      ends.push_back(viewer);
    }
  }
  // Ends [from, to) write until the relay's buffered bytes stop growing; nobody reads.
  // Returns the bytes buffered then.
  long long Stall(size_t from, size_t to) {
    std::vector<uint8_t> chunk(1 << 18, 0x5A);
    long long buffered = -1;
    for (int quiet = 0, turn = 0; quiet < 5 && turn < 200; turn++) {
      for (size_t i = from; i < to; i++)
        while (send(ends[i], chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) {
        }
      usleep(20000);
      long long now = MetricValue(Metrics(), "lumavane_relay_buffered_bytes");
      quiet = now == buffered ? quiet + 1 : 0;
      buffered = now;
    }
    return buffered;
  }
  void TearDown() override {
    for (int fd : ends) CloseSocket(fd);
    RelaySharing::TearDown();
  }
};

// A few stalled pairs at the TCP buffer sizes a relay meets in service: with the small
// buffers of the stall fixture every kernel queue would stay small whatever the relay did.
class RelayKernelQueues : public RelayStall {
 protected:
  void SetUp() override { EnterNetwork(DebianTcpBuffers); }
};

// The largest of one figure of ss's socket memory (e.g. "w": bytes queued to send, "r":
// bytes received and not read) among the relay's established sockets on `port`; -1 when
// ss gives nothing.
long long LargestRelaySocketMemory(int port, const char* figure) {
  std::string command = "ss -tmnH state established '( sport = :" + std::to_string(port) + " )'";
  const std::string key = std::string(",") + figure, first = std::string("(") + figure;
  FILE* ss = popen(command.c_str(), "r");
  if (ss == nullptr) return -1;
  long long largest = -1;
  char line[1024];
  while (fgets(line, sizeof(line), ss) != nullptr) {
    const char* memory = strstr(line, "skmem:");
    if (memory == nullptr) continue;
    const char* at = strncmp(memory + 6, first.c_str(), first.size()) == 0 ? memory + 6 : strstr(memory, key.c_str());
    if (at != nullptr) largest = std::max(largest, atoll(at + key.size()));
  }
  pclose(ss);
  return largest;
}

// Both ends of a few pairs write and never read: what the kernel queues in the relay's
// sockets for them stays near the unsent limit, not at the autotuned send buffer of
// several megabytes that the relay's budget never sees.
TEST_F(RelayKernelQueues, SendQueuesOfStalledPairsStaySmall) {
  StartWith({"--metrics", "127.0.0.1:0"});
  OpenEnds(4);
  Stall(0, ends.size());
  long long largest = LargestRelaySocketMemory(relay.port, "w");
  ASSERT_GT(largest, 0) << "ss showed no socket memory";
  // What the relay's sockets received and cannot pass on is the receive window the
  // kernel had offered before the pair stalled; it is shown, not bounded here.
  printf("largest relay-side queue of a stalled pair: %lld bytes to send, %lld received\n", largest,
         LargestRelaySocketMemory(relay.port, "r"));
  EXPECT_LT(largest, 1024 * 1024) << "a stalled end's send queue in the relay held " << largest << " bytes";
}

// Both ends of each pair write until the relay holds part of a read for every one of
// them, then nobody reads. One pair stalled last stays open, so its buffers sit above
// the others in the heap. Once the other pairs have closed, the memory their buffers
// took goes back to the system instead of staying with the relay at its peak.
TEST_F(RelayStall, BufferMemoryIsReturnedOnceStalledPairsClose) {
  const int pairs = 1000;
  // One thread reads a stalled sender's socket only after more has piled up, so each
  // pending buffer holds a large part of a read; forwarding threads read as the bytes
  // come and would leave too little buffered here to tell the memory apart.
  StartWith({"--metrics", "127.0.0.1:0", "--max-per-ip", "100000", "--max-pending-per-ip", "100000", "--workers",
             "1"},
            LUMAVANE_RELAY_PLAIN_PATH);
  OpenEnds(pairs);
  const long idle = RelayResidentKib(&relay);
  const size_t kept = ends.size() - 2;
  Stall(0, kept);
  const long long buffered = Stall(kept, ends.size());
  const long stalled = RelayResidentKib(&relay);
  // How much a stall holds depends on how the relay's reads met the senders' writes
  // (less on a loaded machine); what is measured is the share of it given back.
  ASSERT_GT(buffered, 16ll << 20) << "the stall held too little to tell";
  ASSERT_GT(stalled - idle, 16 * 1024) << "idle " << idle << " KiB, stalled " << stalled << " KiB";
  for (size_t i = 0; i < kept; i++) {
    CloseSocket(ends[i]);
    ends[i] = -1;
  }
  ASSERT_EQ(2, AwaitMetric("lumavane_relay_open_connections", 2));
  const long after = RelayResidentKib(&relay);
  printf("relay resident memory: idle %ld KiB, %d stalled pairs %ld KiB (%lld bytes buffered), all but one "
         "closed %ld KiB\n",
         idle, pairs, stalled, buffered, after);
  EXPECT_LT(after - idle, (stalled - idle) / 4) << "idle " << idle << " KiB, stalled " << stalled << " KiB, after " << after
                                      << " KiB";
}

}  // namespace
