// What the relay and cluster load generators share (Linux): a monotonic clock,
// loopback connections from a chosen source address, whole reads and writes,
// and a fresh host and viewer paired through a relay.
#pragma once

#include "session/relay_hello_wire.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t BenchChunk = 256 * 1024;

double NowSeconds();

// A TCP connection to 127.0.0.1:port, from `source` (an address, any port) when
// given, with Nagle off. -1 on failure; a non-blocking one may still be connecting.
int ConnectLoopback(int port, const char* source, bool nonBlocking);

// A listening socket on 127.0.0.1:port (address reuse on). -1 on failure.
int ListenLoopback(int port, int backlog);

int ReadExact(int fd, void* data, size_t length);
int WriteAll(int fd, const void* data, size_t length);

// A host from hostSource and a viewer from viewerSource on a fresh random room;
// 1 once both have been paired.
int OpenBenchPair(int port, const char* hostSource, const char* viewerSource, int* host, int* viewer);

// Prints "ready PAIRS", holds the connections until standard input closes
// (the benchmark script measures the relay meanwhile), then closes them.
void HoldUntilStdinCloses(const std::vector<int>& fds, int pairs);

// Every sender streams to its receiver at once for `seconds`, then shuts down
// writing; the bytes all receivers got, and in *elapsed the time it took.
unsigned long long StreamAll(const std::vector<int>& senders, const std::vector<int>& receivers, double seconds,
                             double* elapsed);
