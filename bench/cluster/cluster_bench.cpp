// Load generator for the cluster benchmarks (run by bench/cluster/run.py and failover.py):
//   cluster_bench stream PORTS PAIRS SECONDS   PAIRS pairs at once, each host streaming to
//                                             its viewer, pair i on the i-th port of the
//                                             comma-separated PORTS in turn; prints the
//                                             aggregate rate
//   cluster_bench pairing PORTS WORKERS SECONDS WORKERS loops, each opening a pair (on the
//                                             ports in turn), passing a byte each way and
//                                             closing; prints pairings/s
//   cluster_bench hold PORT PAIRS              opens PAIRS idle pairs, prints "ready", holds
//                                             them until stdin closes
// Ends connect from 127.0.0.2 and up, so per-address caps and the PROXY header see many users.
#include "bench/lib/bench_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Ends connect from 127.0.0.2 up to 127.0.0.201, one address per user.
std::string UserAddress(int user) { return "127.0.0." + std::to_string(2 + user % 200); }

int OpenPair(int port, int user, int* host, int* viewer) {
  return OpenBenchPair(port, UserAddress(user).c_str(), UserAddress(user + 1).c_str(), host, viewer);
}

std::vector<int> PortList(const char* text) {
  std::vector<int> ports;
  for (const char* at = text; *at != '\0'; at = strchr(at, ',') ? strchr(at, ',') + 1 : "")
    ports.push_back(atoi(at));
  return ports;
}

int Stream(const std::vector<int>& ports, int pairs, double seconds) {
  std::vector<int> hosts(pairs), viewers(pairs);
  for (int i = 0; i < pairs; i++)
    if (!OpenPair(ports[(size_t)i % ports.size()], 2 * i, &hosts[i], &viewers[i]))
      return fprintf(stderr, "pair %d failed\n", i), 1;
  double elapsed = 0;
  unsigned long long received = StreamAll(hosts, viewers, seconds, &elapsed);
  printf("pairs=%d bytes=%llu seconds=%.3f gbit_per_second=%.2f\n", pairs, received, elapsed,
         (double)received * 8 / elapsed / 1e9);
  for (int i = 0; i < pairs; i++) close(hosts[i]), close(viewers[i]);
  return 0;
}

int Pairing(const std::vector<int>& ports, int workers, double seconds) {
  std::atomic<long> done{0}, failed{0};
  std::vector<std::thread> threads;
  double start = NowSeconds();
  for (int w = 0; w < workers; w++)
    threads.emplace_back([&, w] {
      for (int n = 0; NowSeconds() - start < seconds; n++) {
        int host = -1, viewer = -1;
        char byte = 'x';
        int ok = OpenPair(ports[(size_t)(w + n) % ports.size()], 2 * (w * 7 + n), &host, &viewer) &&
                 WriteAll(host, &byte, 1) && ReadExact(viewer, &byte, 1) && WriteAll(viewer, &byte, 1) &&
                 ReadExact(host, &byte, 1);
        (ok ? done : failed)++;
        if (host >= 0) close(host);
        if (viewer >= 0) close(viewer);
      }
    });
  for (std::thread& thread : threads) thread.join();
  double elapsed = NowSeconds() - start;
  printf("pairings=%ld failed=%ld seconds=%.3f pairings_per_second=%.0f\n", done.load(), failed.load(),
         elapsed, (double)done.load() / elapsed);
  return failed.load() == 0 ? 0 : 1;
}

int Hold(int port, int pairs) {
  std::vector<int> fds;
  for (int i = 0; i < pairs; i++) {
    int host = -1, viewer = -1;
    if (!OpenPair(port, 2 * i, &host, &viewer)) return fprintf(stderr, "idle pair %d failed\n", i), 1;
    fds.push_back(host);
    fds.push_back(viewer);
  }
  HoldUntilStdinCloses(fds, pairs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "stream") == 0)
    return Stream(PortList(argv[2]), atoi(argv[3]), atof(argv[4]));
  if (argc == 5 && strcmp(argv[1], "pairing") == 0)
    return Pairing(PortList(argv[2]), atoi(argv[3]), atof(argv[4]));
  if (argc == 4 && strcmp(argv[1], "hold") == 0) return Hold(atoi(argv[2]), atoi(argv[3]));
  fprintf(stderr, "usage: see the comment at the top of cluster_bench.cpp\n");
  return 2;
}
