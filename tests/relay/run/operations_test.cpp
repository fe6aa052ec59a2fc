// What an operator meets: the help text, option errors, the metrics endpoint and an
// IPv6 listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/relay/relay_fixture.h"

namespace {

// Runs the relay as an operator would and checks what it prints, how it exits and what its
// endpoints answer. The command-line tests start a process that is expected to exit and inspect
// its status, output and error text. The fixture tests start a relay on free ports, open hosts and
// viewers against it, and then read its metrics or health page or pass bytes through. Loopback
// addresses are used throughout, and sockets handed to Track are left to the fixture.
TEST(RelayCommandLine, HelpDocumentsEveryOption) {
  CommandResult result = RunRelayCommand({"--help"});
  EXPECT_EQ(0, result.status);
  for (const char* option :
       {"--listen", "--metrics", "--hello-seconds", "--room-seconds", "--idle-seconds", "--drain-seconds",
        "--max-connections", "--max-per-ip", "--max-pending", "--max-pending-per-ip", "--ipv6-prefix",
        "--max-waiting-per-ip", "--ipv6-network-prefix", "--max-waiting-per-ipv6-network",
        "--max-buffered-mb", "--session-mbps", "--total-mbps", "--log-level", "--help", "--version"})
    EXPECT_NE(std::string::npos, result.out.find(option)) << option;
  // These strings pin the defaults as well as the names. The third runs across a line break, which
  // ties "(default 64)" to the option printed just before --max-buffered-mb.
  for (const char* line : {"--max-pending N          connections still sending their hello, in all (default 4096)",
                           "--max-pending-per-ip N   connections still sending their hello from one address (default 8)",
                           "(default 64)\n  --max-buffered-mb", "in MiB (default 256)"})
    EXPECT_NE(std::string::npos, result.out.find(line)) << line;
}

TEST(RelayCommandLine, VersionPrintsTheReleaseAndExits) {
  CommandResult result = RunRelayCommand({"--version"});
  EXPECT_EQ(0, result.status) << result.err;
  // Compares the whole output, so an extra line or a missing newline fails. LUMAVANE_VERSION must
  // be a string literal, since it is joined to its neighbours at compile time.
  EXPECT_EQ("lumavane-relay " LUMAVANE_VERSION "\n", result.out);
}

// Status 2 marks a command line that cannot be used, while a valid one whose start fails exits
// with 1.
TEST(RelayCommandLine, BadOptionsExitWithStatusTwoAndSayWhich) {
  // The values sit at or just past a limit, or are malformed: port 65536 is one above the highest,
  // prefix 129 is one more than an IPv6 address has bits, and "[::1]21127" lacks the colon before
  // the port. "--hello-seconds" comes without a value and "stray" is no option at all.
  const std::vector<std::vector<std::string>> cases = {
      {"--listen", "localhost:21127"},
      {"--listen", "1.2.3.4"},
      {"--listen", "1.2.3.4:65536"},
      {"--listen", "[::1]21127"},
      {"--metrics", "127.0.0.1:x"},
      {"--idle-seconds", "0"},
      {"--room-seconds", "-5"},
      {"--max-connections", "1e9"},
      {"--max-per-ip", ""},
      {"--max-pending", "0"},
      {"--max-pending-per-ip", "x"},
      {"--ipv6-prefix", "129"},
      {"--max-buffered-mb", "0"},
      {"--session-mbps", "0"},
      {"--total-mbps", "fast"},
      {"--log-level", "loud"},
      {"--hello-seconds"},
      {"--no-such-option", "1"},
      {"stray"},
  };
  for (const std::vector<std::string>& args : cases) {
    CommandResult result = RunRelayCommand(args);
    EXPECT_EQ(2, result.status) << args[0];
    EXPECT_NE(std::string::npos, result.err.find("lumavane-relay: ")) << args[0];
    // The message must repeat the offending option, not just say that something was wrong.
    EXPECT_NE(std::string::npos, result.err.find(args[0])) << result.err;
  }
}

// A socket listening on a free loopback port, and that port as "127.0.0.1:PORT"; -1 on failure.
int HoldLoopbackPort(std::string* endpoint) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the kernel picks a free one; getsockname below reads back which.
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t length = sizeof(address);
  // Listening, not just binding, matters: on Linux a listening socket keeps others off the port
  // even if they set SO_REUSEADDR. A failed socket call ends here too, because bind rejects -1.
  if (bind(fd, (const sockaddr*)&address, sizeof(address)) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  getsockname(fd, (sockaddr*)&address, &length);
  *endpoint = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // The caller owns the descriptor and has to keep it open for as long as the port must stay
  // taken.
  return fd;
}

TEST(RelayCommandLine, ListenAddressInUseFailsToStart) {
  std::string taken;
  int fd = HoldLoopbackPort(&taken);
  ASSERT_GE(fd, 0);
  CommandResult result = RunRelayCommand({"--listen", taken});
  // Closed after the command has finished, since closing it earlier would free the port, and
  // before the checks, so that a failed one leaves nothing open.
  close(fd);
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos, result.err.find("event=start_failed step=listen")) << result.err;
}

// The line an operator reads names the listener's address, the system's error and the
// option to change, for the relay's port and for the metrics port alike.
TEST(RelayCommandLine, PortInUseNamesTheAddressTheErrorAndAHint) {
  struct PortCase {
    const char* option;
    const char* step;
  };
  for (const PortCase& c : {PortCase{"--listen", "listen"}, PortCase{"--metrics", "metrics"}}) {
    std::string taken;
    int fd = HoldLoopbackPort(&taken);
    ASSERT_GE(fd, 0);
    // Port 0 lets the relay's own listener succeed in the metrics case, so the taken port is the
    // one thing that can stop the start.
    std::vector<std::string> args = {"--listen", "127.0.0.1:0"};
    if (std::string(c.option) == "--listen")
      args[1] = taken;
    else
      args.insert(args.end(), {"--metrics", taken});
    CommandResult result = RunRelayCommand(args);
    close(fd);
    EXPECT_EQ(1, result.status) << c.option;
    // Builds the line from step to hint in one string, so the order of the fields is checked along
    // with their values.
    std::string line = std::string("level=error event=start_failed step=") + c.step + " address=" + taken +
                       " error=\"Address already in use\" hint=\"";
    EXPECT_NE(std::string::npos, result.err.find(line)) << line << "\n" << result.err;
    EXPECT_NE(std::string::npos, result.err.find(std::string("give ") + c.option + " another port"))
        << result.err;
  }
}

class RelayMetrics : public RelayTest {};

TEST_F(RelayMetrics, EndpointReportsConnectionsRoomsPairsAndBytes) {
  StartWith({"--metrics", "127.0.0.1:0"});
  ASSERT_GT(relay.metricsPort, 0);
  // This host gets no viewer, so it accounts for the one waiting room and for the third open
  // connection beside the pair.
  int waiting = Track(OpenHost(relay.port, RandomRoom()));
  int host = -1, viewer = -1;
  ASSERT_TRUE(OpenPair(relay.port, &host, &viewer));
  Track(host);
  Track(viewer);
  ASSERT_GE(waiting, 0);
  // Different amounts go each way, 12345 bytes to the viewer and 3 back, so swapped direction
  // labels would be noticed.
  std::vector<uint8_t> bytes = PatternBytes(12345, 1), got(12345);
  ASSERT_TRUE(SendAll(host, bytes.data(), bytes.size()));
  ASSERT_TRUE(ReceiveExact(viewer, got.data(), got.size()));
  ASSERT_TRUE(SendAll(viewer, "abc", 3));
  ASSERT_TRUE(ReceiveExact(host, got.data(), 3));
  // A worker counts a delivery just after its send, so the count may trail the bytes
  // the test has read by a moment.
  AwaitMetric("lumavane_relay_forwarded_bytes_total{direction=\"viewer_to_host\"}", 3);
  AwaitMetric("lumavane_relay_forwarded_bytes_total{direction=\"host_to_viewer\"}", 12345);
  std::string response = Metrics();
  EXPECT_EQ(0u, response.find("HTTP/1.1 200 OK\r\n")) << response;
  // Three, although a metrics request is being served at this moment: that connection is not
  // counted among the relay's own.
  EXPECT_EQ(3, MetricValue(response, "lumavane_relay_open_connections"));
  EXPECT_EQ(1, MetricValue(response, "lumavane_relay_waiting_rooms"));
  EXPECT_EQ(1, MetricValue(response, "lumavane_relay_active_pairs"));
  EXPECT_EQ(1, MetricValue(response, "lumavane_relay_pairs_total"));
  EXPECT_EQ(12345,
            MetricValue(response, "lumavane_relay_forwarded_bytes_total{direction=\"host_to_viewer\"}"));
  EXPECT_EQ(3, MetricValue(response, "lumavane_relay_forwarded_bytes_total{direction=\"viewer_to_host\"}"));
  // A reason that has not occurred must still be listed, with the value 0.
  EXPECT_EQ(0, MetricValue(response, "lumavane_relay_rejections_total{reason=\"bad_magic\"}"));
  EXPECT_NE(std::string::npos, response.find("# TYPE lumavane_relay_pairs_total counter"));
}

TEST_F(RelayMetrics, OtherPathsAndMethodsAreRefused) {
  StartWith({"--metrics", "127.0.0.1:0"});
  // Position 0 means the response starts with this status line. "/metricsx" shows that sharing a
  // prefix with the real path is not enough.
  EXPECT_EQ(0u, FetchMetrics(&relay, "/").find("HTTP/1.1 404 "));
  EXPECT_EQ(0u, FetchMetrics(&relay, "/metricsx").find("HTTP/1.1 404 "));
  int fd = Track(ConnectRelay(relay.metricsPort));
  const char post[] = "POST /metrics HTTP/1.1\r\n\r\n";
  // One less than the array size, so the literal's terminating NUL is not sent.
  ASSERT_TRUE(SendAll(fd, post, sizeof(post) - 1));
  // Returns once the relay closes the connection, so this also needs the relay to hang up after
  // refusing.
  std::vector<uint8_t> response = ReceiveUntilClosed(fd);
  EXPECT_EQ(0u, std::string(response.begin(), response.end()).find("HTTP/1.1 405 "));
}

// The balancer's check: answered by the relay's own loop, still 200 while it drains (a
// failed check would make HAProxy cut the sessions the drain lets finish).
TEST_F(RelayMetrics, HealthAnswersOkAndSaysWhenTheRelayDrains) {
  // The open pair gives the drain something to wait for, and 30 seconds outlast the polling below,
  // so the relay is still there to answer.
  StartWith({"--metrics", "127.0.0.1:0", "--drain-seconds", "30"});
  int host = -1, viewer = -1;
  ASSERT_TRUE(OpenPair(relay.port, &host, &viewer));
  Track(host);
  Track(viewer);
  std::string health = FetchMetrics(&relay, "/health");
  EXPECT_EQ(0u, health.find("HTTP/1.1 200 OK\r\n")) << health;
  EXPECT_NE(std::string::npos, health.find("\r\n\r\nok\n")) << health;
  ASSERT_EQ(0, kill(relay.pid, SIGTERM));
  // SIGTERM is handled some time after kill returns, so this polls: up to 250 rounds with a 20 ms
  // sleep each, about 5 seconds plus the time of the fetches.
  for (int waited = 0; waited < 5000 && health.find("draining") == std::string::npos; waited += 20) {
    usleep(20000);
    health = FetchMetrics(&relay, "/health");
  }
  EXPECT_EQ(0u, health.find("HTTP/1.1 200 OK\r\n")) << health;
  EXPECT_NE(std::string::npos, health.find("\r\n\r\ndraining\n")) << health;
}

// Tries to bind ::1 on a port the kernel chooses, which fails where IPv6 is absent or switched
// off; the test is then skipped instead of failing for the machine's sake.
static bool HaveIpv6Loopback(void) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address = {};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool ok = fd >= 0 && bind(fd, (const sockaddr*)&address, sizeof(address)) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

class RelayIpv6 : public RelayTest {};

TEST_F(RelayIpv6, PairsOverIpv6) {
  if (!HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  StartWith({"--listen", "[::1]:0"});
  RoomId room = RandomRoom();
  int ends[2];
  // Role 0 joins first and is told W, as it has to wait; role 1 then names the same room and is
  // told P. Reversing the order would leave the viewer without a host.
  const char expected[2] = {'W', 'P'};
  for (int role = 0; role < 2; role++) {
    ends[role] = Track(ConnectRelay(relay.port, nullptr, true));
    std::vector<uint8_t> hello = HelloBytes((uint8_t)role, room);
    ASSERT_TRUE(SendAll(ends[role], hello.data(), hello.size()));
    char reply = 0;
    ASSERT_EQ(1, ReceiveOne(ends[role], &reply));
    EXPECT_EQ(expected[role], reply);
  }
  ASSERT_TRUE(SendAll(ends[1], "v6", 2));
  char got[3] = {};
  // The waiting end has read just its W so far. Its P arrives when the second end joins, ahead of
  // any forwarded bytes, so three bytes are due: P and then "v6".
  ASSERT_TRUE(ReceiveExact(ends[0], got, 3));
  EXPECT_EQ(std::string("Pv6"), std::string(got, 3));
}

}  // namespace
