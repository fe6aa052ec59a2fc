// Loopback client ends for relay tests: hellos, blocking sends and receives with a
// time-out so that a broken relay fails a test instead of hanging it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : int { ClientWaitMs = 15000 };

struct RoomId {
  uint8_t bytes[16];
};

RoomId RandomRoom(void);
std::vector<uint8_t> HelloBytes(uint8_t role, const RoomId& room);

// A TCP connection to target:port (family AF_INET or AF_INET6), bound to the
// address `source` first when given. -1 on failure.
int ConnectFromSource(int family, const char* target, int port, const char* source);

// A connected TCP socket to 127.0.0.1:port (or [::1] with ipv6), from `source` when given; -1 on failure.
int ConnectRelay(int port, const char* source = nullptr, bool ipv6 = false);

int SendAll(int fd, const void* data, size_t length);

// Receives exactly length bytes within timeoutMs; returns 1, or 0 on close, error or time-out.
int ReceiveExact(int fd, void* data, size_t length, int timeoutMs = ClientWaitMs);

// One byte: 1 when it came, 0 when the peer closed or reset first, -1 on time-out.
int ReceiveOne(int fd, char* byte, int timeoutMs = ClientWaitMs);

// Everything received until the peer closes (or ClientWaitMs passes without a byte).
std::vector<uint8_t> ReceiveUntilClosed(int fd);

// Waits for the peer to close: 1 when recv reports end or reset within timeoutMs
// (any bytes before it are discarded), 0 on time-out.
int WaitClosed(int fd, int timeoutMs = ClientWaitMs);

// 1 when nothing arrives and the connection stays open for waitMs.
int StaysQuiet(int fd, int waitMs);

// A host that sent its hello and received 'W' (fd), or -1.
int OpenHost(int port, const RoomId& room, const char* source = nullptr);

// A viewer that sent its hello and received 'P' (fd), or -1.
int OpenViewer(int port, const RoomId& room, const char* source = nullptr);

// Opens a host and a viewer for a fresh room and reads the host's 'P'. Returns 1 or 0.
int OpenPair(int port, int* host, int* viewer);

void CloseSocket(int fd);

// Deterministic bytes for a transfer, and a SHA-256 digest as hex for comparing them.
std::vector<uint8_t> PatternBytes(size_t length, uint32_t seed);
std::string DigestHex(const uint8_t* data, size_t length);
