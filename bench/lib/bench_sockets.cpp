// Loopback sockets and relay pairing for the load generators.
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
#include <cstring>
#include <ctime>
#include <thread>

double NowSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int ConnectLoopback(int port, const char* source, bool nonBlocking) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (source != nullptr) {
    // Port chosen at connect time, by the whole address pair: many connections, few ports.
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    if (bind(fd, (const sockaddr*)&from, sizeof(from)) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (connect(fd, (const sockaddr*)&to, sizeof(to)) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

int ListenLoopback(int port, int backlog) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (bind(listener, (const sockaddr*)&address, sizeof(address)) != 0 || listen(listener, backlog) != 0) {
    close(listener);
    return -1;
  }
  return listener;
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

int OpenBenchPair(int port, const char* hostSource, const char* viewerSource, int* host, int* viewer) {
  uint8_t room[RelayRoomIdLength], hello[RelayHelloLength];
  char reply = 0;
  RAND_bytes(room, sizeof(room));
  *host = ConnectLoopback(port, hostSource, false);
  *viewer = ConnectLoopback(port, viewerSource, false);
  if (*host < 0 || *viewer < 0) return 0;
  WriteRelayHello(hello, RelayRoleHost, room);
  if (!WriteAll(*host, hello, sizeof(hello)) || !ReadExact(*host, &reply, 1) || reply != RelayWaiting) return 0;
  WriteRelayHello(hello, RelayRoleViewer, room);
  if (!WriteAll(*viewer, hello, sizeof(hello)) || !ReadExact(*viewer, &reply, 1) || reply != RelayPaired) return 0;
  return ReadExact(*host, &reply, 1) && reply == RelayPaired;
}

unsigned long long StreamAll(const std::vector<int>& senders, const std::vector<int>& receivers, double seconds,
                             double* elapsed) {
  std::atomic<unsigned long long> received{0};
  double start = NowSeconds();
  std::vector<std::thread> threads;
  for (size_t i = 0; i < senders.size(); i++) {
    threads.emplace_back([&, i] {
      std::vector<uint8_t> out(BenchChunk, 0x5A);
      while (NowSeconds() - start < seconds)
        if (!WriteAll(senders[i], out.data(), out.size())) break;
      shutdown(senders[i], SHUT_WR);
    });
    threads.emplace_back([&, i] {
      std::vector<uint8_t> in(BenchChunk);
      ssize_t n;
      while ((n = recv(receivers[i], in.data(), in.size(), 0)) > 0) received += (unsigned long long)n;
    });
  }
  for (std::thread& thread : threads) thread.join();
  *elapsed = NowSeconds() - start;
  return received.load();
}

void HoldUntilStdinCloses(const std::vector<int>& fds, int pairs) {
  printf("ready %d\n", pairs);
  fflush(stdout);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  for (int fd : fds) close(fd);
}
