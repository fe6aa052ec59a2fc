// Load generator for the cluster benchmark (run by bench/cluster/run.sh):
//   cluster_bench stream PORT PAIRS SECONDS    PAIRS pairs at once, each host streaming to
//                                             its viewer; prints the aggregate rate
//   cluster_bench pairing PORT WORKERS SECONDS WORKERS loops, each opening a pair, passing a
//                                             byte each way and closing; prints pairings/s
//   cluster_bench hold PORT PAIRS              opens PAIRS idle pairs, prints "ready", holds
//                                             them until stdin closes
// Ends connect from 127.0.0.2 and up, so per-address caps and the PROXY header see many users.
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

const size_t Chunk = 256 * 1024;

double NowSeconds(void) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int Connect(int port, int user) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
  sockaddr_in from = {};
  from.sin_family = AF_INET;
  std::string source = "127.0.0." + std::to_string(2 + user % 200);
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd, (const sockaddr*)&from, sizeof(from)) != 0 ||
      connect(fd, (const sockaddr*)&to, sizeof(to)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ReadExact(int fd, void* data, size_t length) {
  uint8_t* bytes = (uint8_t*)data;
  while (length > 0) {
    ssize_t n = recv(fd, bytes, length, 0);
    if (n <= 0) return 0;
    bytes += n;
    length -= (size_t)n;
  }
  return 1;
}

int WriteAll(int fd, const void* data, size_t length) {
  const uint8_t* bytes = (const uint8_t*)data;
  while (length > 0) {
    ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
    if (n <= 0) return 0;
    bytes += n;
    length -= (size_t)n;
  }
  return 1;
}

int OpenPair(int port, int user, int* host, int* viewer) {
  uint8_t hello[21] = {'L', 'V', 'S', '1', 0};
  char reply = 0;
  RAND_bytes(hello + 5, 16);
  *host = Connect(port, user);
  *viewer = Connect(port, user + 1);
  if (*host < 0 || *viewer < 0) return 0;
  if (!WriteAll(*host, hello, 21) || !ReadExact(*host, &reply, 1) || reply != 'W') return 0;
  hello[4] = 1;
  if (!WriteAll(*viewer, hello, 21) || !ReadExact(*viewer, &reply, 1) || reply != 'P') return 0;
  return ReadExact(*host, &reply, 1) && reply == 'P';
}

int Stream(int port, int pairs, double seconds) {
  std::vector<int> hosts(pairs), viewers(pairs);
  for (int i = 0; i < pairs; i++)
    if (!OpenPair(port, 2 * i, &hosts[i], &viewers[i])) return fprintf(stderr, "pair %d failed\n", i), 1;
  std::atomic<unsigned long long> received{0};
  std::vector<std::thread> threads;
  double start = NowSeconds();
  for (int i = 0; i < pairs; i++) {
    threads.emplace_back([&, i] {
      std::vector<uint8_t> out(Chunk, 0x5A);
      while (NowSeconds() - start < seconds)
        if (!WriteAll(hosts[i], out.data(), out.size())) break;
      shutdown(hosts[i], SHUT_WR);
    });
    threads.emplace_back([&, i] {
      std::vector<uint8_t> in(Chunk);
      ssize_t n;
      while ((n = recv(viewers[i], in.data(), in.size(), 0)) > 0) received += (unsigned long long)n;
    });
  }
  for (std::thread& thread : threads) thread.join();
  double elapsed = NowSeconds() - start;
  printf("pairs=%d bytes=%llu seconds=%.3f gbit_per_second=%.2f\n", pairs, received.load(), elapsed,
         (double)received.load() * 8 / elapsed / 1e9);
  for (int i = 0; i < pairs; i++) close(hosts[i]), close(viewers[i]);
  return 0;
}

int Pairing(int port, int workers, double seconds) {
  std::atomic<long> done{0}, failed{0};
  std::vector<std::thread> threads;
  double start = NowSeconds();
  for (int w = 0; w < workers; w++)
    threads.emplace_back([&, w] {
      for (int n = 0; NowSeconds() - start < seconds; n++) {
        int host = -1, viewer = -1;
        char byte = 'x';
        int ok = OpenPair(port, 2 * (w * 7 + n), &host, &viewer) && WriteAll(host, &byte, 1) &&
                 ReadExact(viewer, &byte, 1) && WriteAll(viewer, &byte, 1) && ReadExact(host, &byte, 1);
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
  printf("ready %d\n", pairs);
  fflush(stdout);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  for (int fd : fds) close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "stream") == 0) return Stream(atoi(argv[2]), atoi(argv[3]), atof(argv[4]));
  if (argc == 5 && strcmp(argv[1], "pairing") == 0)
    return Pairing(atoi(argv[2]), atoi(argv[3]), atof(argv[4]));
  if (argc == 4 && strcmp(argv[1], "hold") == 0) return Hold(atoi(argv[2]), atoi(argv[3]));
  fprintf(stderr, "usage: see the comment at the top of cluster_bench.cpp\n");
  return 2;
}
