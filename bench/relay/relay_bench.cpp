// Load generator for the relay benchmark (run by bench/relay/run.py):
//   relay_bench stream-relay PORT SECONDS          one pair through the relay, host to viewer
//   relay_bench stream-plain LISTEN CONNECT SECONDS  the same stream, connecting to CONNECT and
//                                                  accepting on LISTEN (direct, or through socat)
//   relay_bench idle PORT PAIRS SOURCE            opens PAIRS idle pairs, prints "ready", holds
//                                                  them until stdin closes
//   relay_bench latency PORT RATE SECONDS SOURCE  pairings at RATE per second; prints the latency
//                                                  from the viewer's hello to its 'P'
//   relay_bench streams-relay PORT SECONDS PAIRS   PAIRS concurrent streams through the relay
//   relay_bench streams-plain LISTEN CONNECT SECONDS PAIRS  the same, direct or through socat
//   relay_bench shares PORT PAIRS SECONDS          PAIRS busy pairs; prints each one's rate
//   relay_bench net-shares PORT ATTACKERS SECONDS  ATTACKERS busy pairs from one address beside a
//                                                  busy pair and a 1 MB/s session from two others
//                                                  (see network_shares.cpp)
//   relay_bench stalled PORT PAIRS SOURCE          PAIRS pairs whose ends both write and never
//                                                  read, fewer once the machine's TCP memory
//                                                  nears pressure (see HoldStalledPairs); prints
//                                                  "ready" (how many on stderr), holds until
//                                                  stdin closes
//   relay_bench capped PORT PAIRS SOURCE           PAIRS pairs streaming both ways under the
//                                                  relay's caps; prints "ready" once every end
//                                                  has received, streams until stdin closes,
//                                                  then closes every end at once
//   relay_bench flood PORT ADDRESSES PER_ADDRESS FRESH SECONDS  slow hellos from ADDRESSES
//                                                  sources (PER_ADDRESS each, reopened when
//                                                  closed), and FRESH pairings from other sources
//                                                  spread over SECONDS; prints how many paired,
//                                                  their p50 and the attacker's reopens; with
//                                                  FRESH 0 it only attacks, for SECONDS;
//                                                  FLOOD_FIRST_SOURCE=N starts at the Nth source
//   relay_bench pairing-rate PORT LOOPS SECONDS NET  LOOPS closed loops of fresh pairings for
//                                                  SECONDS, loop L from NET.L.1-250 (NET "127.4");
//                                                  prints pairings per second and the p50/p99
//                                                  from the host's connect to its 'P'
//   relay_bench rooms PORT ADDRESSES PER_ADDRESS SECONDS  complete host hellos holding rooms
//                                                  from ADDRESSES sources, held for SECONDS
//   relay_bench hogs PORT ADDRESSES PAIRS_EACH SECONDS  self-paired sessions: PAIRS_EACH pairs
//                                                  whose host and viewer share a source, from
//                                                  ADDRESSES sources, each pair sending a byte
//                                                  every 30 s; prints how many paired, holds them
//                                                  SECONDS, then how many the relay closed;
//                                                  FLOOD_FIRST_SOURCE=N starts at the Nth source
//   relay_bench drip PORT CONNECTIONS FRESH SECONDS  PROXY headers dripped a byte a second from
//                                                  127.0.0.1, FRESH proxied and direct pairings
#include "bench/lib/bench_sockets.h"
#include "bench/relay/network_shares.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

const size_t Chunk = BenchChunk;

// Opens a host and a viewer on a fresh room; returns 1 with both connected and paired.
int OpenPair(int port, const char* source, int* host, int* viewer) {
  return OpenBenchPair(port, source, source, host, viewer);
}

// Sends for `seconds`, closes, and reports what the receiver got in the time it took.
int Stream(int sender, int receiver, double seconds) {
  std::vector<uint8_t> out(Chunk, 0x5A), in(Chunk);
  unsigned long long received = 0;
  double start = NowSeconds(), end = start;
  std::thread reader([&] {
    ssize_t n;
    while ((n = recv(receiver, in.data(), in.size(), 0)) > 0) received += (unsigned long long)n;
    end = NowSeconds();
  });
  while (NowSeconds() - start < seconds)
    if (!WriteAll(sender, out.data(), out.size())) break;
  shutdown(sender, SHUT_WR);
  reader.join();
  double mbps = (double)received * 8 / (end - start) / 1e6;
  printf("bytes=%llu seconds=%.3f mbit_per_second=%.0f\n", received, end - start, mbps);
  return received > 0 ? 0 : 1;
}

int Fail(const char* what) {
  fprintf(stderr, "relay_bench: %s\n", what);
  return 1;
}

int StreamRelay(int port, double seconds) {
  int host = -1, viewer = -1;
  if (!OpenPair(port, nullptr, &host, &viewer)) return Fail("pairing failed");
  return Stream(host, viewer, seconds);
}

int StreamPlain(int listenPort, int connectPort, double seconds) {
  int listener = ListenLoopback(listenPort, 4);
  if (listener < 0) return Fail("cannot listen");
  int one = 1;
  printf("listening\n");
  fflush(stdout);
  for (int tries = 0; tries < 500; tries++) {
    int sender = ConnectLoopback(connectPort, nullptr, false);
    if (sender >= 0) {
      int receiver = accept(listener, nullptr, nullptr);
      setsockopt(receiver, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      return Stream(sender, receiver, seconds);
    }
    usleep(10000);
  }
  return Fail("cannot connect");
}

int HoldIdlePairs(int port, int pairs, const char* source) {
  std::vector<int> fds;
  for (int i = 0; i < pairs; i++) {
    int host = -1, viewer = -1;
    if (!OpenPair(port, source, &host, &viewer)) return Fail("an idle pair failed to open");
    fds.push_back(host);
    fds.push_back(viewer);
  }
  HoldUntilStdinCloses(fds, pairs);
  return 0;
}

// One scheduled pairing of the latency run.
struct Pairing {
  int host, viewer;
  uint8_t room[RelayRoomIdLength];
  int stage;  // 0 connecting, 1 host waiting for 'W', 2 ready, 3 viewer waiting for 'P', 4 done
  double due, helloSent;
};

const double LeadSeconds = 0.02;  // ends connect this long before their pairing is due

void StartPairing(Pairing* p, int epollFd, int port, const char* source, int index) {
  RAND_bytes(p->room, sizeof(p->room));
  p->host = ConnectLoopback(port, source, false);
  p->viewer = ConnectLoopback(port, source, true);
  uint8_t hello[RelayHelloLength];
  WriteRelayHello(hello, RelayRoleHost, p->room);
  WriteAll(p->host, hello, sizeof(hello));
  epoll_event event = {};
  event.events = EPOLLIN;
  event.data.u64 = (uint64_t)index << 1;
  epoll_ctl(epollFd, EPOLL_CTL_ADD, p->host, &event);
  event.data.u64 = (uint64_t)index << 1 | 1;
  epoll_ctl(epollFd, EPOLL_CTL_ADD, p->viewer, &event);
  p->stage = 1;
}

void SendViewerHello(Pairing* p) {
  uint8_t hello[RelayHelloLength];
  WriteRelayHello(hello, RelayRoleViewer, p->room);
  p->helloSent = NowSeconds();
  WriteAll(p->viewer, hello, sizeof(hello));
  p->stage = 3;
}

int MeasurePairingLatency(int port, double rate, double seconds, const char* source) {
  int count = (int)(rate * seconds);
  std::vector<Pairing> pairings((size_t)count);
  std::vector<double> latencies;
  int epollFd = epoll_create1(0), started = 0, finished = 0, late = 0;
  double start = NowSeconds() + LeadSeconds;
  for (int i = 0; i < count; i++) pairings[(size_t)i].due = start + i / rate;
  while (finished < count && NowSeconds() < start + seconds + 10) {
    double now = NowSeconds();
    for (; started < count && pairings[(size_t)started].due - LeadSeconds <= now; started++)
      StartPairing(&pairings[(size_t)started], epollFd, port, source, started);
    for (int i = finished; i < started; i++)
      if (pairings[(size_t)i].stage == 2 && pairings[(size_t)i].due <= now)
        SendViewerHello(&pairings[(size_t)i]);
    epoll_event events[64];
    int ready = epoll_wait(epollFd, events, 64, 0);
    for (int e = 0; e < ready; e++) {
      Pairing* p = &pairings[events[e].data.u64 >> 1];
      bool viewer = events[e].data.u64 & 1;
      char reply = 0;
      if (recv(viewer ? p->viewer : p->host, &reply, 1, 0) != 1) continue;
      double at = NowSeconds();
      if (!viewer && reply == RelayWaiting) {
        p->stage = 2;
        if (p->due < at) late++;  // its viewer goes as soon as it can
      }
      if (viewer && reply == RelayPaired) {
        latencies.push_back(at - p->helloSent);
        p->stage = 4;
        close(p->viewer);
        close(p->host);  // the host's 'P' is left unread: nobody needs it
      }
    }
    while (finished < started && pairings[(size_t)finished].stage == 4) finished++;
  }
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) return Fail("no pairing completed");
  auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1, (size_t)(q * latencies.size()))] * 1e6;
  };
  printf("pairings=%zu of=%d p50_us=%.0f p99_us=%.0f max_us=%.0f hosts_late=%d\n", latencies.size(), count,
         at(0.5), at(0.99), latencies.back() * 1e6, late);
  return latencies.size() == (size_t)count ? 0 : 1;
}

// Streams on every pair at once for `seconds`; prints the bytes all receivers got.
int StreamEveryPair(const std::vector<int>& senders, const std::vector<int>& receivers, double seconds) {
  double elapsed = 0;
  unsigned long long received = StreamAll(senders, receivers, seconds, &elapsed);
  printf("streams=%zu bytes=%llu seconds=%.3f mbit_per_second=%.0f\n", senders.size(), received, elapsed,
         (double)received * 8 / elapsed / 1e6);
  return received > 0 ? 0 : 1;
}

int StreamsRelay(int port, double seconds, int pairs) {
  std::vector<int> hosts, viewers;
  for (int i = 0; i < pairs; i++) {
    int host = -1, viewer = -1;
    if (!OpenPair(port, nullptr, &host, &viewer)) return Fail("pairing failed");
    hosts.push_back(host);
    viewers.push_back(viewer);
  }
  return StreamEveryPair(hosts, viewers, seconds);
}

int StreamsPlain(int listenPort, int connectPort, double seconds, int pairs) {
  int listener = ListenLoopback(listenPort, 64);
  if (listener < 0) return Fail("cannot listen");
  int one = 1;
  std::vector<int> senders, receivers;
  for (int failures = 0; failures < 500 && (int)senders.size() < pairs;) {
    int sender = ConnectLoopback(connectPort, nullptr, false);
    if (sender < 0) {
      failures++;
      usleep(10000);
      continue;
    }
    int receiver = accept(listener, nullptr, nullptr);
    setsockopt(receiver, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    senders.push_back(sender);
    receivers.push_back(receiver);
  }
  if ((int)senders.size() < pairs) return Fail("cannot connect");
  return StreamEveryPair(senders, receivers, seconds);
}

// Every host sends as fast as it can; each viewer's rate over the last `seconds` minus
// the first half second is printed, with the longest wait for a byte.
int MeasureShares(int port, int pairs, double seconds) {
  std::vector<int> hosts, viewers;
  for (int i = 0; i < pairs; i++) {
    int host = -1, viewer = -1;
    if (!OpenPair(port, nullptr, &host, &viewer)) return Fail("pairing failed");
    hosts.push_back(host);
    viewers.push_back(viewer);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int host : hosts)
    senders.emplace_back([host, &stop] {
      std::vector<uint8_t> out(65536, 0x5A);
      pollfd p = {host, POLLOUT, 0};
      while (!stop)
        if (poll(&p, 1, 50) > 0) send(host, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    });
  std::vector<pollfd> polls;
  for (int viewer : viewers) polls.push_back({viewer, POLLIN, 0});
  std::vector<unsigned long long> bytes((size_t)pairs, 0);
  std::vector<double> last((size_t)pairs, 0), worstGap((size_t)pairs, 0);
  std::vector<uint8_t> in(65536);
  double start = NowSeconds(), from = start + 0.5, end = from + seconds;
  for (double& at : last) at = from;
  for (double now = start; now < end; now = NowSeconds()) {
    poll(polls.data(), polls.size(), 10);
    for (size_t i = 0; i < polls.size(); i++) {
      if (!(polls[i].revents & POLLIN)) continue;
      ssize_t n = recv(polls[i].fd, in.data(), in.size(), MSG_DONTWAIT);
      if (n <= 0 || now < from) continue;
      bytes[i] += (unsigned long long)n;
      worstGap[i] = std::max(worstGap[i], now - last[i]);
      last[i] = now;
    }
  }
  stop = true;
  for (std::thread& sender : senders) sender.join();
  printf("pair_mbit_per_second=");
  for (size_t i = 0; i < bytes.size(); i++) printf("%s%.1f", i ? "," : "", (double)bytes[i] * 8 / seconds / 1e6);
  double worst = 0;
  for (size_t i = 0; i < bytes.size(); i++) worst = std::max(worst, std::max(worstGap[i], end - last[i]));
  printf(" longest_wait_ms=%.0f\n", worst * 1000);
  return 0;
}

// The machine's TCP memory in pages (the "mem" figure of /proc/net/sockstat's TCP line),
// or -1.
long TcpMemoryPages(void) {
  FILE* file = fopen("/proc/net/sockstat", "r");
  if (file == nullptr) return -1;
  char line[256];
  long pages = -1;
  while (fgets(line, sizeof(line), file) != nullptr) {
    const char* mem = strstr(line, " mem ");
    if (strncmp(line, "TCP:", 4) == 0 && mem != nullptr) pages = atol(mem + 5);
  }
  fclose(file);
  return pages;
}

// The pressure threshold of net.ipv4.tcp_mem (its second field, in pages). A network
// namespace other than the first has no tcp_mem of its own to show, though the limit is
// the machine's: then the kernel's default, a sixteenth of the memory's pages; -1 when
// neither is readable.
long TcpPressurePages(void) {
  long low = 0, pressure = -1, high = 0;
  FILE* file = fopen("/proc/sys/net/ipv4/tcp_mem", "r");
  if (file != nullptr) {
    if (fscanf(file, "%ld %ld %ld", &low, &pressure, &high) != 3) pressure = -1;
    fclose(file);
    return pressure;
  }
  file = fopen("/proc/meminfo", "r");
  if (file == nullptr) return -1;
  long kib = 0;
  if (fscanf(file, "MemTotal: %ld kB", &kib) == 1) pressure = kib / 4 / 16;
  fclose(file);
  return pressure;
}

long EnvironmentNumber(const char* name, long otherwise) {
  const char* value = getenv(name);
  return value != nullptr && *value != 0 ? atol(value) : otherwise;
}

// Writes to fds[from..] without blocking until `quietRounds` rounds 20 ms apart move
// nothing, or until the machine's TCP memory reaches `guard` pages (0: no guard).
void WriteUntilRefused(const std::vector<int>& fds, size_t from, const std::vector<uint8_t>& out, int quietRounds,
                       long guard) {
  for (int quiet = 0; quiet < quietRounds && (guard <= 0 || TcpMemoryPages() < guard);) {
    unsigned long long moved = 0;
    for (size_t i = from; i < fds.size(); i++) {
      ssize_t n = send(fds[i], out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) moved += (unsigned long long)n;
    }
    quiet = moved == 0 ? quiet + 1 : 0;
    usleep(quiet ? 20000 : 0);
  }
}

// Both ends of each pair write until their sockets refuse more, then read nothing. Each
// pair is filled as it opens; once the machine's TCP memory reaches STALLED_TCP_MEM_GUARD
// pages (default three quarters of the pressure threshold; 0: no guard), no more pairs
// open after the first and nothing more is written: that memory is shared by every socket
// on the machine. STALLED_CLIENT_BUFFER_KB fixes this load's own receive buffers and
// bounds what its sockets hold unsent, so that what the machine holds is mostly the
// relay's; what it sends at once, and so the windows the relay offers, stay as large as
// they would be.
int HoldStalledPairs(int port, int pairs, const char* source) {
  std::vector<int> fds;
  std::vector<uint8_t> out(Chunk, 0x33);
  const long pressure = TcpPressurePages();
  const long guard = EnvironmentNumber("STALLED_TCP_MEM_GUARD", pressure > 0 ? pressure / 4 * 3 : 0);
  const int clientBuffer = (int)EnvironmentNumber("STALLED_CLIENT_BUFFER_KB", 0) * 1024;
  const long before = TcpMemoryPages();
  int opened = 0;
  for (; opened < pairs && (opened == 0 || guard <= 0 || TcpMemoryPages() < guard); opened++) {
    int host = -1, viewer = -1;
    if (!OpenPair(port, source, &host, &viewer)) return Fail("a stalled pair failed to open");
    for (int fd : {host, viewer}) {
      if (clientBuffer > 0) setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &clientBuffer, sizeof(clientBuffer));
      if (clientBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &clientBuffer, sizeof(clientBuffer));
      fds.push_back(fd);
    }
    WriteUntilRefused(fds, fds.size() - 2, out, 2, guard);
  }
  WriteUntilRefused(fds, 0, out, 20, guard);
  fprintf(stderr, "stalled_pairs=%d of %d tcp_mem_pages=%ld (at start %ld, guard %ld, pressure %ld)\n", opened,
          pairs, TcpMemoryPages(), before, guard, pressure);
  HoldUntilStdinCloses(fds, opened);
  return 0;
}

// 1 once stdin has closed (the caller lets go), without waiting.
int StdinClosed(void) {
  pollfd p = {0, POLLIN, 0};
  char byte;
  return poll(&p, 1, 0) > 0 && read(0, &byte, 1) <= 0;
}

// Both ends of every pair write and read, without blocking, as fast as the relay lets them.
int StreamCappedPairs(int port, int pairs, const char* source) {
  std::vector<int> ends;
  for (int i = 0; i < pairs; i++) {
    int host = -1, viewer = -1;
    if (!OpenPair(port, source, &host, &viewer)) return Fail("a capped pair failed to open");
    ends.push_back(host);
    ends.push_back(viewer);
  }
  std::vector<uint8_t> out(16384, 0x44), in(Chunk);
  std::vector<uint8_t> received(ends.size(), 0);
  size_t receivedCount = 0;
  int ready = 0;
  while (!ready || !StdinClosed()) {
    for (size_t i = 0; i < ends.size(); i++) {
      send(ends[i], out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      while (recv(ends[i], in.data(), in.size(), MSG_DONTWAIT) > 0) {
        if (received[i]) continue;
        received[i] = 1;
        receivedCount++;
      }
    }
    if (!ready && receivedCount == ends.size()) {
      printf("ready %d\n", pairs);
      fflush(stdout);
      ready = 1;
    }
  }
  for (int fd : ends) close(fd);
  return 0;
}

std::string FloodSource(int address) {
  return "127.1." + std::to_string(address / 250) + "." + std::to_string(address % 250 + 1);
}

int OpenSlowHello(int port, const std::string& source) {
  int fd = ConnectLoopback(port, source.c_str(), true);
  pollfd p = {fd, POLLOUT, 0};
  if (fd >= 0 && poll(&p, 1, 5) > 0) send(fd, "LVS", 3, MSG_NOSIGNAL);  // a partial hello, or none yet
  return fd;
}

// Where one fresh pairing's time went: both connects (a dropped SYN is sent again after
// a second), the host's hello to its 'W' (the wait in the listen queue, then the relay's
// admission) and the whole, from the host's connect to the host's 'P'.
struct FreshTimes {
  double connect, waiting, total;
};

// One fresh pairing with a two-second patience; 1 when both ends got 'P'.
int FreshPairing(int port, const char* hostSource, const char* viewerSource, FreshTimes* times) {
  uint8_t room[RelayRoomIdLength], hello[RelayHelloLength];
  char reply = 0;
  RAND_bytes(room, sizeof(room));
  double start = NowSeconds();
  int host = ConnectLoopback(port, hostSource, false), viewer = ConnectLoopback(port, viewerSource, false), ok = 0;
  double connected = NowSeconds(), sent = connected;
  times->waiting = 0;
  timeval patience = {2, 0};
  for (int fd : {host, viewer})
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
  WriteRelayHello(hello, RelayRoleHost, room);
  if (host >= 0 && viewer >= 0 && WriteAll(host, hello, sizeof(hello)) && ReadExact(host, &reply, 1) && reply == RelayWaiting) {
    times->waiting = NowSeconds() - sent;
    WriteRelayHello(hello, RelayRoleViewer, room);
    ok = WriteAll(viewer, hello, sizeof(hello)) && ReadExact(viewer, &reply, 1) && reply == RelayPaired && ReadExact(host, &reply, 1) &&
         reply == RelayPaired;
  }
  times->connect = connected - start;
  times->total = NowSeconds() - start;
  if (host >= 0) close(host);
  if (viewer >= 0) close(viewer);
  return ok;
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, (size_t)(q * (double)values.size()))];
}

// Fresh pairings from sources of their own, spread over `seconds`; prints how many paired,
// the p50, p99 and longest time of those that did, and the p50 and p99 of their connects
// and of their hosts' waits for 'W', with how many connects took over half a second.
void RunFreshPairings(int port, int fresh, double seconds, const char* hostNet, const char* viewerNet) {
  std::vector<double> totals, connects, waits;
  int slowConnects = 0;
  double start = NowSeconds();
  for (int i = 0; i < fresh; i++) {
    double due = start + seconds * i / fresh;
    if (NowSeconds() < due) usleep((useconds_t)((due - NowSeconds()) * 1e6));
    std::string host = std::string(hostNet) + std::to_string(i % 250 + 1);
    std::string viewer = std::string(viewerNet) + std::to_string(i % 250 + 1);
    FreshTimes took = {};
    int paired = FreshPairing(port, host.c_str(), viewer.c_str(), &took);
    connects.push_back(took.connect);
    if (took.connect > 0.5) slowConnects++;
    if (!paired) continue;
    totals.push_back(took.total);
    waits.push_back(took.waiting);
  }
  double worst = totals.empty() ? 0 : *std::max_element(totals.begin(), totals.end());
  printf("fresh_paired=%zu of=%d fresh_p50_ms=%.3f fresh_p99_ms=%.3f fresh_max_ms=%.3f", totals.size(), fresh,
         Quantile(totals, 0.5) * 1e3, Quantile(totals, 0.99) * 1e3, worst * 1e3);
  printf(" connect_p50_ms=%.3f connect_p99_ms=%.3f connects_over_500ms=%d wait_p50_ms=%.3f wait_p99_ms=%.3f",
         Quantile(connects, 0.5) * 1e3, Quantile(connects, 0.99) * 1e3, slowConnects, Quantile(waits, 0.5) * 1e3,
         Quantile(waits, 0.99) * 1e3);
}

// Closed loops, each pairing fresh ends one after the other until `seconds` have passed.
int MeasurePairingRate(int port, int loops, double seconds, const char* net) {
  std::vector<std::vector<double>> times((size_t)loops);
  std::atomic<unsigned long long> failed{0};
  std::vector<std::thread> threads;
  double start = NowSeconds();
  for (int loop = 0; loop < loops; loop++)
    threads.emplace_back([&, loop] {
      for (int i = 0; NowSeconds() - start < seconds; i++) {
        std::string source = std::string(net) + "." + std::to_string(loop) + "." + std::to_string(i % 250 + 1);
        FreshTimes took = {};
        if (FreshPairing(port, source.c_str(), source.c_str(), &took))
          times[(size_t)loop].push_back(took.total);
        else
          failed++;
      }
    });
  for (std::thread& thread : threads) thread.join();
  double elapsed = NowSeconds() - start;
  std::vector<double> all;
  for (const std::vector<double>& some : times) all.insert(all.end(), some.begin(), some.end());
  std::sort(all.begin(), all.end());
  if (all.empty()) return Fail("no pairing completed");
  auto at = [&](double q) { return all[std::min(all.size() - 1, (size_t)(q * all.size()))] * 1e6; };
  printf("pairings=%zu failed=%llu seconds=%.3f pairs_per_second=%.0f p50_us=%.0f p99_us=%.0f max_us=%.0f\n",
         all.size(), failed.load(), elapsed, (double)all.size() / elapsed, at(0.5), at(0.99), all.back() * 1e6);
  return 0;
}

// Slow hellos, each reopened as soon as the relay closes it, on an epoll set so that the
// attacker's cost per reopen does not grow with its connections.
struct SlowHelloAttacker {
  std::atomic<bool> stop{false};
  std::atomic<unsigned long long> reopens{0};
  std::thread thread;

  void Run(int port, int addresses, int perAddress) {
    int epollFd = epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> fds;
    std::vector<std::string> sources;
    auto watch = [&](size_t i) {
      fds[i] = OpenSlowHello(port, sources[i]);
      epoll_event event = {};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.u64 = i;
      if (fds[i] >= 0) epoll_ctl(epollFd, EPOLL_CTL_ADD, fds[i], &event);
    };
    const char* first = getenv("FLOOD_FIRST_SOURCE");
    int from = first != nullptr ? atoi(first) : 0;
    for (int a = from; a < from + addresses; a++)
      for (int i = 0; i < perAddress; i++) {
        sources.push_back(FloodSource(a));
        fds.push_back(-1);
        watch(fds.size() - 1);
      }
    std::vector<size_t> failed;
    while (!stop) {
      epoll_event events[256];
      int ready = epoll_wait(epollFd, events, 256, 10);
      for (int e = 0; e < ready && !stop; e++) {
        size_t i = events[e].data.u64;
        close(fds[i]);
        watch(i);
        reopens++;
      }
      for (size_t i = 0; i < fds.size() && ready == 0 && !stop; i++)
        if (fds[i] < 0) watch(i);
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
    close(epollFd);
  }
  void Start(int port, int addresses, int perAddress) {
    if (addresses > 0) thread = std::thread([=, this] { Run(port, addresses, perAddress); });
  }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

int RunFlood(int port, int addresses, int perAddress, int fresh, double seconds) {
  SlowHelloAttacker attacker;
  attacker.Start(port, addresses, perAddress);
  if (addresses > 0) sleep(2);  // the flood is in place
  double start = NowSeconds();
  unsigned long long before = attacker.reopens;
  if (fresh > 0) RunFreshPairings(port, fresh, seconds, "127.2.0.", "127.3.0.");
  if (fresh == 0) usleep((useconds_t)(seconds * 1e6));
  double elapsed = NowSeconds() - start;
  unsigned long long reopens = attacker.reopens - before;
  attacker.Stop();
  printf(" attackers=%d connections_each=%d attacker_reopens=%llu reopens_per_second=%.0f\n", addresses,
         perAddress, reopens, (double)reopens / elapsed);
  return 0;
}

// Complete host hellos, each holding a room of its own, from ADDRESSES sources (from the
// FLOOD_FIRST_SOURCE-th on); prints how many the relay held, holds them for SECONDS, then
// prints how many of them the relay closed meanwhile.
int RunRoomFill(int port, int addresses, int perAddress, double seconds) {
  std::vector<int> held;
  int refused = 0;
  const char* first = getenv("FLOOD_FIRST_SOURCE");
  int from = first != nullptr ? atoi(first) : 0;
  for (int a = from; a < from + addresses; a++)
    for (int i = 0; i < perAddress; i++) {
      uint8_t room[RelayRoomIdLength], hello[RelayHelloLength];
      char reply = 0;
      RAND_bytes(room, sizeof(room));
      WriteRelayHello(hello, RelayRoleHost, room);
      int fd = ConnectLoopback(port, FloodSource(a).c_str(), false);
      timeval patience = {0, 200000};
      if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
      if (fd >= 0 && WriteAll(fd, hello, sizeof(hello)) && ReadExact(fd, &reply, 1) && reply == RelayWaiting) {
        held.push_back(fd);
        continue;
      }
      refused++;
      if (fd >= 0) close(fd);
    }
  printf("rooms_held=%zu refused=%d\n", held.size(), refused);
  fflush(stdout);
  usleep((useconds_t)(seconds * 1e6));
  int closed = 0;
  for (int fd : held) {
    char byte = 0;
    if (recv(fd, &byte, 1, MSG_DONTWAIT) == 0) closed++;
    close(fd);
  }
  printf("rooms_closed=%d\n", closed);
  return 0;
}

// The hosts of held pairs still open: a pair the relay closed reads end or reset.
int CountClosedPairs(const std::vector<int>& hosts) {
  int closed = 0;
  for (int fd : hosts) {
    char byte = 0;
    ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed++;
  }
  return closed;
}

int RunHogs(int port, int addresses, int pairsEach, double seconds) {
  std::vector<int> hosts, viewers;
  int refused = 0;
  const char* first = getenv("FLOOD_FIRST_SOURCE");
  int from = first != nullptr ? atoi(first) : 0;
  for (int a = from; a < from + addresses; a++)
    for (int i = 0; i < pairsEach; i++) {
      int host = -1, viewer = -1;
      if (!OpenPair(port, FloodSource(a).c_str(), &host, &viewer)) {
        refused++;
        continue;
      }
      hosts.push_back(host);
      viewers.push_back(viewer);
    }
  printf("hog_pairs=%zu refused=%d\n", hosts.size(), refused);
  fflush(stdout);
  double start = NowSeconds(), lastKeepAlive = start;
  while (NowSeconds() - start < seconds) {
    usleep(100000);
    if (NowSeconds() - lastKeepAlive < 30) continue;
    for (int fd : hosts) send(fd, "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    lastKeepAlive = NowSeconds();
  }
  printf("hog_pairs_closed=%d\n", CountClosedPairs(hosts));
  for (size_t i = 0; i < hosts.size(); i++) {
    close(hosts[i]);
    close(viewers[i]);
  }
  return 0;
}

// A PROXY v2 header for TCP over IPv4 from 10.9.a.b:port.
std::vector<uint8_t> ProxyHeaderFrom(int user, uint16_t port) {
  std::vector<uint8_t> header = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
  header.insert(header.end(), {0x21, 0x11, 0x00, 0x0C, 10, 9, (uint8_t)(user >> 8), (uint8_t)user});
  header.insert(header.end(), {127, 0, 0, 1, (uint8_t)(port >> 8), (uint8_t)port, 0x52, 0x97});
  return header;
}

// One pairing of two ends that come through the balancer (from 127.0.0.1, each behind a
// PROXY header of its own user); *seconds as for FreshPairing.
int ProxiedPairing(int port, int user, double* seconds) {
  uint8_t room[RelayRoomIdLength], hello[RelayHelloLength];
  char reply = 0;
  RAND_bytes(room, sizeof(room));
  double start = NowSeconds();
  int host = ConnectLoopback(port, "127.0.0.1", false), viewer = ConnectLoopback(port, "127.0.0.1", false),
      ok = 0;
  timeval patience = {2, 0};
  for (int fd : {host, viewer})
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
  std::vector<uint8_t> hostHead = ProxyHeaderFrom(2 * user, 4000),
                       viewerHead = ProxyHeaderFrom(2 * user + 1, 4001);
  WriteRelayHello(hello, RelayRoleHost, room);
  hostHead.insert(hostHead.end(), hello, hello + sizeof(hello));
  WriteRelayHello(hello, RelayRoleViewer, room);
  viewerHead.insert(viewerHead.end(), hello, hello + sizeof(hello));
  if (host >= 0 && viewer >= 0 && WriteAll(host, hostHead.data(), hostHead.size()) &&
      ReadExact(host, &reply, 1) && reply == RelayWaiting)
    ok = WriteAll(viewer, viewerHead.data(), viewerHead.size()) && ReadExact(viewer, &reply, 1) &&
         reply == RelayPaired && ReadExact(host, &reply, 1) && reply == RelayPaired;
  *seconds = NowSeconds() - start;
  if (host >= 0) close(host);
  if (viewer >= 0) close(viewer);
  return ok;
}

// CONNECTIONS from the balancer's address each drip a PROXY header one byte a second
// (reopened when the relay closes them), while FRESH proxied pairings and as many direct
// ones are spread over SECONDS; prints both groups' results.
int RunDrip(int port, int connections, int fresh, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<unsigned long long> reopens{0};
  std::thread dripper([&] {
    std::vector<int> fds((size_t)connections, -1);
    std::vector<size_t> sent((size_t)connections, 0);
    std::vector<uint8_t> header = ProxyHeaderFrom(7, 7000);
    for (int& fd : fds) fd = ConnectLoopback(port, "127.0.0.1", true);
    while (!stop) {
      for (size_t i = 0; i < fds.size() && !stop; i++) {
        char byte = 0;
        ssize_t n = fds[i] >= 0 ? recv(fds[i], &byte, 1, MSG_DONTWAIT) : 0;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)) {
          // Still open: one more byte, short of the whole header.
          if (sent[i] + 1 < header.size() &&
              send(fds[i], &header[sent[i]], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
            sent[i]++;
          continue;
        }
        if (fds[i] >= 0) close(fds[i]);
        fds[i] = ConnectLoopback(port, "127.0.0.1", true);
        sent[i] = 0;
        reopens++;
      }
      for (int t = 0; t < 100 && !stop; t++) usleep(10000);
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
  });
  sleep(3);  // every dripping connection is in
  std::vector<double> times;
  double start = NowSeconds();
  for (int i = 0; i < fresh; i++) {
    double due = start + seconds * i / fresh, took = 0;
    if (NowSeconds() < due) usleep((useconds_t)((due - NowSeconds()) * 1e6));
    if (ProxiedPairing(port, i + 1, &took)) times.push_back(took);
  }
  std::sort(times.begin(), times.end());
  printf("proxied_paired=%zu of=%d proxied_p50_ms=%.3f proxied_max_ms=%.3f ", times.size(), fresh,
         times.empty() ? 0 : times[times.size() / 2] * 1e3, times.empty() ? 0 : times.back() * 1e3);
  RunFreshPairings(port, fresh, 2, "127.2.0.", "127.3.0.");
  stop = true;
  dripper.join();
  printf(" dripping=%d dripper_reopens=%llu\n", connections, reopens.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && strcmp(argv[1], "stream-relay") == 0) return StreamRelay(atoi(argv[2]), atof(argv[3]));
  if (argc >= 5 && strcmp(argv[1], "stream-plain") == 0)
    return StreamPlain(atoi(argv[2]), atoi(argv[3]), atof(argv[4]));
  if (argc >= 5 && strcmp(argv[1], "idle") == 0) return HoldIdlePairs(atoi(argv[2]), atoi(argv[3]), argv[4]);
  if (argc >= 5 && strcmp(argv[1], "streams-relay") == 0)
    return StreamsRelay(atoi(argv[2]), atof(argv[3]), atoi(argv[4]));
  if (argc >= 6 && strcmp(argv[1], "streams-plain") == 0)
    return StreamsPlain(atoi(argv[2]), atoi(argv[3]), atof(argv[4]), atoi(argv[5]));
  if (argc >= 5 && strcmp(argv[1], "shares") == 0) return MeasureShares(atoi(argv[2]), atoi(argv[3]), atof(argv[4]));
  if (argc >= 5 && strcmp(argv[1], "net-shares") == 0)
    return MeasureNetworkShares(atoi(argv[2]), atoi(argv[3]), atof(argv[4]));
  if (argc >= 5 && strcmp(argv[1], "stalled") == 0) return HoldStalledPairs(atoi(argv[2]), atoi(argv[3]), argv[4]);
  if (argc >= 5 && strcmp(argv[1], "capped") == 0) return StreamCappedPairs(atoi(argv[2]), atoi(argv[3]), argv[4]);
  if (argc >= 7 && strcmp(argv[1], "flood") == 0)
    return RunFlood(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atof(argv[6]));
  if (argc >= 6 && strcmp(argv[1], "pairing-rate") == 0)
    return MeasurePairingRate(atoi(argv[2]), atoi(argv[3]), atof(argv[4]), argv[5]);
  if (argc >= 6 && strcmp(argv[1], "rooms") == 0)
    return RunRoomFill(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atof(argv[5]));
  if (argc >= 6 && strcmp(argv[1], "hogs") == 0)
    return RunHogs(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atof(argv[5]));
  if (argc >= 6 && strcmp(argv[1], "drip") == 0)
    return RunDrip(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atof(argv[5]));
  if (argc >= 6 && strcmp(argv[1], "latency") == 0)
    return MeasurePairingLatency(atoi(argv[2]), atof(argv[3]), atof(argv[4]), argv[5]);
  fprintf(stderr, "usage: see the comment at the top of relay_bench.cpp\n");
  return 2;
}
