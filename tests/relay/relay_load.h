// Helpers for the relay's load and attack tests: CPU time of a process, a reader that
// tells a clean end from a reset, and clients bound to chosen IPv6 sources.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// User plus system CPU seconds of pid so far, from /proc/<pid>/stat; -1 when unreadable.
double ProcessCpuSeconds(pid_t pid);

// Monotonic milliseconds.
uint64_t LoadNowMs(void);

// Everything received until the peer ends the stream; *reset is set when it ended with
// an error (a reset) rather than a clean close or a time-out of timeoutMs without a byte.
std::vector<uint8_t> ReceiveUntilEnd(int fd, bool* reset, int timeoutMs);

// A TCP client to [target]:port from source (both IPv6 text), or -1.
int ConnectIpv6From(const char* target, int port, const char* source);

// Moves the calling process into a network namespace of its own (each test runs in its
// own process under ctest), where any address of fd00:12::/32 can be a client's source.
// false when it may not (not root).
bool EnterPrivateIpv6Network(void);

// Runs the relay with stderr on a pipe whose reader is the test; the start line is read
// to learn the ports. *logFd is the pipe's read end (non-blocking). Returns the pid or -1.
pid_t StartRelayOnPipe(const std::vector<std::string>& args, int pipeBytes, int* logFd, int* port,
                       int* metricsPort);

// What each viewer received while every host sent flat out for `ms`, counted from 0.5 s
// on, and the longest each went without a byte in that time.
struct ReceivedWhileSending {
  std::vector<uint64_t> bytes;
  std::vector<uint64_t> worstGapMs;
};
ReceivedWhileSending ReceiveWhileAllSend(const std::vector<int>& hosts, const std::vector<int>& viewers, int ms);

// A network namespace's TCP buffer sizes: the tcp_rmem and tcp_wmem triples (least,
// initial, most), as sysctl takes them.
struct TcpBufferSizes {
  const char* receive;
  const char* send;
};

// 64 KiB at most each way: for tests that stall many pairs. The kernel's TCP memory is
// shared by the whole machine, and a thousand stalled pairs at the default sizes pass
// its hard limit, which drops segments and shrinks buffers for every other test beside them.
extern const TcpBufferSizes SmallTcpBuffers;
// Debian's stock sizes (4 MiB to send, 6 MiB to receive at most): for tests of what the
// kernel holds for a few stalled pairs at the sizes a relay meets in service. The
// machine's own may differ (newer kernels receive up to 32 MiB).
extern const TcpBufferSizes DebianTcpBuffers;

// Moves this test process into a network namespace of its own with those TCP buffer
// sizes. False (nothing changed) without the rights.
bool EnterNetworkWithTcpBuffers(TcpBufferSizes sizes);

// Number of non-overlapping occurrences of needle in text.
size_t CountOccurrences(const std::string& text, const std::string& needle);
