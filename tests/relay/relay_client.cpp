// Client ends for the relay tests, on blocking sockets with poll-based time-outs.
#include "tests/relay/relay_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

RoomId RandomRoom(void) {
  RoomId room;
  RAND_bytes(room.bytes, sizeof(room.bytes));
  return room;
}

std::vector<uint8_t> HelloBytes(uint8_t role, const RoomId& room) {
  std::vector<uint8_t> hello = {'L', 'V', 'S', '1', role};
  hello.insert(hello.end(), room.bytes, room.bytes + sizeof(room.bytes));
  return hello;
}

// A TCP connection to target:port of the family's addresses, bound to `source`
// (an address, any port) first when given. -1 on failure.
int ConnectFromSource(int family, const char* target, int port, const char* source) {
  sockaddr_storage to = {}, from = {};
  socklen_t length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  to.ss_family = from.ss_family = (sa_family_t)family;
  void* toAddress = family == AF_INET6 ? (void*)&((sockaddr_in6*)&to)->sin6_addr : (void*)&((sockaddr_in*)&to)->sin_addr;
  void* fromAddress =
      family == AF_INET6 ? (void*)&((sockaddr_in6*)&from)->sin6_addr : (void*)&((sockaddr_in*)&from)->sin_addr;
  if (family == AF_INET6) ((sockaddr_in6*)&to)->sin6_port = htons((uint16_t)port);
  else ((sockaddr_in*)&to)->sin_port = htons((uint16_t)port);
  if (inet_pton(family, target, toAddress) != 1) return -1;
  if (source != nullptr && inet_pton(family, source, fromAddress) != 1) return -1;
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if ((source != nullptr && bind(fd, (const sockaddr*)&from, length) != 0) ||
      connect(fd, (const sockaddr*)&to, length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectRelay(int port, const char* source, bool ipv6) {
  int fd = ipv6 ? ConnectFromSource(AF_INET6, "::1", port, nullptr)
                : ConnectFromSource(AF_INET, "127.0.0.1", port, source);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

int SendAll(int fd, const void* data, size_t length) {
  const uint8_t* bytes = (const uint8_t*)data;
  while (length > 0) {
    ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    bytes += n;
    length -= (size_t)n;
  }
  return 1;
}

static int WaitReadable(int fd, int timeoutMs) {
  pollfd p = {fd, POLLIN, 0};
  int ready;
  do ready = poll(&p, 1, timeoutMs);
  while (ready < 0 && errno == EINTR);
  return ready > 0;
}

int ReceiveExact(int fd, void* data, size_t length, int timeoutMs) {
  uint8_t* bytes = (uint8_t*)data;
  while (length > 0) {
    if (!WaitReadable(fd, timeoutMs)) return 0;
    ssize_t n = recv(fd, bytes, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    bytes += n;
    length -= (size_t)n;
  }
  return 1;
}

int ReceiveOne(int fd, char* byte, int timeoutMs) {
  for (;;) {
    if (!WaitReadable(fd, timeoutMs)) return -1;
    ssize_t n = recv(fd, byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 ? 1 : 0;
  }
}

std::vector<uint8_t> ReceiveUntilClosed(int fd) {
  std::vector<uint8_t> all;
  uint8_t buffer[65536];
  while (WaitReadable(fd, ClientWaitMs)) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.insert(all.end(), buffer, buffer + n);
  }
  return all;
}

int WaitClosed(int fd, int timeoutMs) {
  uint8_t buffer[65536];
  for (;;) {
    if (!WaitReadable(fd, timeoutMs)) return 0;
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
  }
}

int StaysQuiet(int fd, int waitMs) { return !WaitReadable(fd, waitMs); }

static int OpenEnd(int port, uint8_t role, const RoomId& room, const char* source, char expected) {
  int fd = ConnectRelay(port, source);
  std::vector<uint8_t> hello = HelloBytes(role, room);
  char reply = 0;
  if (fd < 0) return -1;
  if (!SendAll(fd, hello.data(), hello.size()) || !ReceiveExact(fd, &reply, 1) || reply != expected) {
    close(fd);
    return -1;
  }
  return fd;
}

int OpenHost(int port, const RoomId& room, const char* source) { return OpenEnd(port, 0, room, source, 'W'); }

int OpenViewer(int port, const RoomId& room, const char* source) {
  return OpenEnd(port, 1, room, source, 'P');
}

int OpenPair(int port, int* host, int* viewer) {
  RoomId room = RandomRoom();
  char reply = 0;
  *host = OpenHost(port, room);
  *viewer = *host >= 0 ? OpenViewer(port, room) : -1;
  if (*viewer >= 0 && ReceiveExact(*host, &reply, 1) && reply == 'P') return 1;
  CloseSocket(*host);
  CloseSocket(*viewer);
  *host = *viewer = -1;
  return 0;
}

void CloseSocket(int fd) {
  if (fd >= 0) close(fd);
}

std::vector<uint8_t> PatternBytes(size_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < length; i++) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    bytes[i] = (uint8_t)(state >> 56);
  }
  return bytes;
}

std::string DigestHex(const uint8_t* data, size_t length) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(data, length, digest, &digestLength, EVP_sha256(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < digestLength; i++) {
    snprintf(pair, sizeof(pair), "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}
