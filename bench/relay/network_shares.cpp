// relay_bench net-shares PORT ATTACKERS SECONDS: ATTACKERS greedy pairs from 127.0.0.1,
// one greedy pair from 127.0.0.2, and a session from 127.0.0.3 that sends 1 MB/s in
// 10 ms slices stamped with their send time. Prints the greedy pair's rate, the
// session's rate and the delay of its last slice and of its worst, over SECONDS.
#include "bench/relay/network_shares.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/lib/bench_sockets.h"

namespace {

const size_t SliceBytes = 10000;  // every 10 ms: 1 MB/s

void SendGreedy(int fd, const std::atomic<bool>* stop) {
  std::vector<uint8_t> out(65536, 0x5A);
  pollfd p = {fd, POLLOUT, 0};
  while (!*stop)
    if (poll(&p, 1, 50) > 0) send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void SendPaced(int fd, const std::atomic<bool>* stop) {
  std::vector<uint8_t> slice(SliceBytes, 0);
  double next = NowSeconds();
  while (!*stop) {
    double now = NowSeconds();
    if (now < next) {
      poll(nullptr, 0, (int)((next - now) * 1000) + 1);
      continue;
    }
    memcpy(slice.data(), &next, sizeof(next));
    if (!WriteAll(fd, slice.data(), slice.size())) return;
    next += 0.01;
  }
}

}  // namespace

int MeasureNetworkShares(int port, int attackers, double seconds) {
  std::vector<int> hosts, viewers;
  for (int i = 0; i < attackers + 2; i++) {
    const char* source = i < attackers ? "127.0.0.1" : i == attackers ? "127.0.0.2" : "127.0.0.3";
    int host = -1, viewer = -1;
    if (!OpenBenchPair(port, source, source, &host, &viewer)) {
      fprintf(stderr, "relay_bench: pairing failed\n");
      return 1;
    }
    hosts.push_back(host);
    viewers.push_back(viewer);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int i = 0; i < attackers + 1; i++) senders.emplace_back(SendGreedy, hosts[(size_t)i], &stop);
  senders.emplace_back(SendPaced, hosts.back(), &stop);
  std::vector<pollfd> polls;
  for (int viewer : viewers) polls.push_back({viewer, POLLIN, 0});
  std::vector<unsigned long long> bytes(viewers.size(), 0);
  std::vector<uint8_t> in(65536);
  std::vector<uint8_t> slice(SliceBytes);
  size_t sliceAt = 0;
  double lastDelay = 0, worstDelay = 0;
  double start = NowSeconds(), from = start + 1, end = from + seconds;
  const size_t session = viewers.size() - 1;
  for (double now = start; now < end; now = NowSeconds()) {
    poll(polls.data(), polls.size(), 10);
    for (size_t i = 0; i < polls.size(); i++) {
      if (!(polls[i].revents & POLLIN)) continue;
      size_t room = i == session ? SliceBytes - sliceAt : in.size();
      uint8_t* into = i == session ? slice.data() + sliceAt : in.data();
      ssize_t n = recv(polls[i].fd, into, room, MSG_DONTWAIT);
      if (n <= 0) continue;
      if (now >= from) bytes[i] += (unsigned long long)n;
      if (i != session || (sliceAt += (size_t)n) < SliceBytes) continue;
      double sent;
      memcpy(&sent, slice.data(), sizeof(sent));
      sliceAt = 0;
      lastDelay = NowSeconds() - sent;
      if (now >= from && lastDelay > worstDelay) worstDelay = lastDelay;
    }
  }
  stop = true;
  for (std::thread& sender : senders) sender.join();
  double attackerBytes = 0;
  for (int i = 0; i < attackers; i++) attackerBytes += (double)bytes[(size_t)i];
  printf(
      "attacker_pairs=%d attackers_mbit_per_second=%.1f greedy_mbit_per_second=%.1f "
      "session_mb_per_second=%.2f "
      "session_delay_last_s=%.3f session_delay_worst_s=%.3f\n",
      attackers, attackerBytes * 8 / seconds / 1e6, (double)bytes[(size_t)attackers] * 8 / seconds / 1e6,
      (double)bytes[session] / seconds / 1e6, lastDelay, worstDelay);
  for (int fd : hosts) close(fd);
  for (int fd : viewers) close(fd);
  return 0;
}
