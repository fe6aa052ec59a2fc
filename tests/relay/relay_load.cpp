// Process and socket helpers for the relay's load and attack tests.
#include "tests/relay/relay_load.h"
#include "tests/relay/relay_client.h"
#include "tests/support/relay_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <atomic>
#include <algorithm>
#include <thread>

extern char** environ;

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; i++) {
    if (i == 14) user = strtoull(field.c_str(), nullptr, 10);
    if (i == 15) system = strtoull(field.c_str(), nullptr, 10);
  }
  return (double)(user + system) / (double)sysconf(_SC_CLK_TCK);
}

uint64_t LoadNowMs(void) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000ull + (uint64_t)now.tv_nsec / 1000000ull;
}

std::vector<uint8_t> ReceiveUntilEnd(int fd, bool* reset, int timeoutMs) {
  std::vector<uint8_t> all;
  uint8_t buffer[65536];
  *reset = false;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return all;
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *reset = true;
    if (n <= 0) return all;
    all.insert(all.end(), buffer, buffer + n);
  }
}

int ConnectIpv6From(const char* target, int port, const char* source) {
  return ConnectFromSource(AF_INET6, target, port, source);
}

static std::string ReadFirstLine(int fd, int timeoutMs) {
  std::string line;
  uint64_t until = LoadNowMs() + (uint64_t)timeoutMs;
  while (LoadNowMs() < until) {
    char byte = 0;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(fd, &byte, 1);
    if (n == 0) return line;
    if (n < 0) continue;
    if (byte == '\n') return line;
    line += byte;
  }
  return line;
}

pid_t StartRelayOnPipe(const std::vector<std::string>& args, int pipeBytes, int* logFd, int* port,
                       int* metricsPort) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  fcntl(ends[1], F_SETPIPE_SZ, pipeBytes);
  std::vector<std::string> all = {"--listen", "127.0.0.1:0"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(LUMAVANE_RELAY_PATH));
  for (const std::string& arg : all) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, LUMAVANE_RELAY_PATH, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  std::string first = pid > 0 ? ReadFirstLine(ends[0], 20000) : "";
  *port = RelayLogPort(first, "listen=");
  *metricsPort = RelayLogPort(first, "metrics=");
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  *logFd = ends[0];
  return pid;
}

const TcpBufferSizes SmallTcpBuffers = {"4096 32768 65536", "4096 16384 65536"};
const TcpBufferSizes DebianTcpBuffers = {"4096 131072 6291456", "4096 16384 4194304"};

bool EnterNetworkWithTcpBuffers(TcpBufferSizes sizes) {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const std::string command = std::string("ip link set lo up && sysctl -qw net.ipv4.tcp_rmem='") + sizes.receive +
                              "' net.ipv4.tcp_wmem='" + sizes.send + "'";
  return system(command.c_str()) == 0;
}

size_t CountOccurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
    count++;
  return count;
}

ReceivedWhileSending ReceiveWhileAllSend(const std::vector<int>& hosts, const std::vector<int>& viewers, int ms) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int host : hosts)
    senders.emplace_back([host, &stop] {
      std::vector<uint8_t> chunk(65536, 0x5A);
      pollfd p = {host, POLLOUT, 0};
      while (!stop)
        if (poll(&p, 1, 50) > 0) send(host, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    });
  std::vector<pollfd> polls;
  for (int viewer : viewers) polls.push_back({viewer, POLLIN, 0});
  const uint64_t start = LoadNowMs(), measureFrom = start + 500, end = start + (uint64_t)ms;
  ReceivedWhileSending got = {std::vector<uint64_t>(viewers.size(), 0), std::vector<uint64_t>(viewers.size(), 0)};
  std::vector<uint64_t> lastMs(viewers.size(), measureFrom);
  uint8_t buffer[65536];
  while (LoadNowMs() < end) {
    poll(polls.data(), polls.size(), 20);
    uint64_t now = LoadNowMs();
    for (size_t i = 0; i < polls.size(); i++) {
      if (!(polls[i].revents & POLLIN)) continue;
      ssize_t n = recv(polls[i].fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n <= 0 || now < measureFrom || now >= end) continue;
      got.bytes[i] += (uint64_t)n;
      got.worstGapMs[i] = std::max(got.worstGapMs[i], now - lastMs[i]);
      lastMs[i] = now;
    }
  }
  for (size_t i = 0; i < polls.size(); i++) got.worstGapMs[i] = std::max(got.worstGapMs[i], end - lastMs[i]);
  stop = true;
  for (std::thread& sender : senders) sender.join();
  return got;
}

bool EnterPrivateIpv6Network(void) {
  if (unshare(CLONE_NEWNET) != 0) return false;
  return system("ip link set lo up && ip -6 route add local fd00:12::/32 dev lo && "
                "sysctl -qw net.ipv6.ip_nonlocal_bind=1") == 0;
}
