// The metrics endpoint against clients that stall, send malformed requests, or send
// more than a request: a scraper always gets its answer, and answers end cleanly. A
// balancer's check with its PROXY header passes only where users' proxied connections
// would be taken, and passes under a flood of other clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_load.h"

namespace {

// Sends raw bytes to the metrics port of a started relay and judges the answer by its status line,
// how soon it comes, or how the connection ends. Most tests write a request to relay.metricsPort,
// read until the connection ends and compare the start of the text with the expected status. Two
// case tables feed the parameterised tests: one varies only the request, the other also the
// relay's options and the client's source address. The flood test runs client threads beside its
// checks and counts how many checks pass.
class RelayMetricsEndpoint : public RelayTest {
 protected:
  // Port 0 asks the system for any free port, so a fixed one cannot clash; the tests then read the
  // real one from relay.metricsPort.
  void SetUp() override { StartWith({"--metrics", "127.0.0.1:0"}); }

  // Sends request and reads the answer to its end.
  std::string Exchange(const std::string& request, bool* reset) {
    int fd = Track(ConnectRelay(relay.metricsPort));
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a string.
    EXPECT_TRUE(SendAll(fd, request.data(), request.size()));
    std::vector<uint8_t> response = ReceiveUntilEnd(fd, reset, 3000);
    return std::string(response.begin(), response.end());
  }
};

TEST_F(RelayMetricsEndpoint, StalledClientsDoNotKeepAScraperOut) {
  for (int i = 0; i < 16; i++) {
    int fd = Track(ConnectRelay(relay.metricsPort));
    ASSERT_TRUE(SendAll(fd, "G", 1));
  }
  // Gives the relay time to take in the 16 unfinished requests, so that the scrape below really
  // competes with them; the clock starts only afterwards.
  usleep(100000);
  uint64_t start = LoadNowMs();
  std::string response = Metrics();
  // Finding the status at position 0 means the text begins with it; an empty answer gives npos and
  // fails too.
  EXPECT_EQ(0u, response.find("HTTP/1.1 200 OK")) << response;
  EXPECT_LT(LoadNowMs() - start, 2000u);
}

// The request is a std::string because some cases hold NUL bytes, which would end a C string
// early. The name becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores.
struct RequestCase {
  const char* name;
  std::string request;
  const char* status;
};
// GoogleTest finds this by argument type and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class RelayMetricsRequests : public RelayMetricsEndpoint, public ::testing::WithParamInterface<RequestCase> {};

// The answer comes at once (well before the client deadline), whole, and the connection
// ends with a close, not a reset that could destroy the answer.
TEST_P(RelayMetricsRequests, AreAnsweredAtOnceAndClosedCleanly) {
  const RequestCase& c = GetParam();
  bool reset = false;
  uint64_t start = LoadNowMs();
  std::string response = Exchange(c.request, &reset);
  EXPECT_LT(LoadNowMs() - start, 2000u) << "answered only at the deadline";
  EXPECT_EQ(0u, response.find(std::string("HTTP/1.1 ") + c.status)) << response.substr(0, 200);
  size_t head = response.find("\r\n\r\n");
  size_t length = response.find("Content-Length: ");
  // Both positions must be real before the arithmetic below, since npos would turn it into
  // nonsense.
  ASSERT_NE(std::string::npos, head);
  ASSERT_NE(std::string::npos, length);
  // Skips the 16 characters of "Content-Length: " to read the announced size, and the 4 of the
  // blank line to measure the body: a 1,000-byte answer whose blank line starts at 96 must
  // announce 900.
  EXPECT_EQ(response.size() - head - 4, (size_t)atol(response.c_str() + length + 16)) << "answer cut short";
  EXPECT_FALSE(reset) << "the connection was reset";
}

// The head must end with its own line break and without a blank line, because the length header
// and the blank line are added here.
std::string WithBody(const char* head, size_t length) {
  return std::string(head) + "Content-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(length, 'b');
}

// Cases with NUL bytes pass an explicit length, or the literal would be cut at the first NUL. The
// cases with bodies matter for the reset check: closing a TCP socket that still has unread input
// commonly sends a reset. A 6,000-character header passes while a request line of over 5,000 gets
// 414.
INSTANTIATE_TEST_SUITE_P(
    Requests, RelayMetricsRequests,
    ::testing::Values(
        RequestCase{"plain_get", "GET /metrics HTTP/1.1\r\nHost: relay\r\n\r\n", "200"},
        RequestCase{"bare_newlines", "GET /metrics HTTP/1.0\n\n", "200"},
        RequestCase{"nul_in_request_line", std::string("GET /metrics\0 HTTP/1.1\r\n\r\n", 26), "400"},
        RequestCase{"nul_in_header", std::string("GET /metrics HTTP/1.1\r\nHost: a\0b\r\n\r\n", 36), "400"},
        RequestCase{"binary_junk", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), "400"},
        RequestCase{"long_header", "GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(6000, 'p') + "\r\n\r\n", "200"},
        RequestCase{"post_with_body", WithBody("POST /metrics HTTP/1.1\r\n", 60000), "405"},
        RequestCase{"get_with_body", WithBody("GET /metrics HTTP/1.1\r\n", 20000), "200"},
        RequestCase{"request_line_too_long", "GET /" + std::string(5000, 'x') + " HTTP/1.1\r\n\r\n", "414"}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// HAProxy's health check as it comes with check-send-proxy: a PROXY v2 LOCAL header
// (no addresses), then the request, in one segment.
const std::string LocalProxyHeader("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16);
// Must stay below LocalProxyHeader, as strings at this level are built from top to bottom; 16
// header bytes and 24 of request make 40.
const std::string HealthCheck = LocalProxyHeader + "GET /health HTTP/1.0\r\n\r\n";

// Here the status includes the reason phrase, because three refusals share 503 and only the phrase
// tells them apart.
struct GateCase {
  const char* name;
  std::vector<std::string> args;
  const char* source;
  std::string request;
  const char* status;
};
void PrintTo(const GateCase& c, std::ostream* out) { *out << c.name; }

class RelayMetricsGate : public RelayTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(RelayMetricsGate, AnswersOnlyWhatUsersConnectionsWouldBeTakenLike) {
  const GateCase& c = GetParam();
  std::vector<std::string> args = {"--metrics", "127.0.0.1:0"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ASSERT_NO_FATAL_FAILURE(StartWith(args));
  int fd = Track(ConnectRelay(relay.metricsPort, c.source));
  ASSERT_TRUE(SendAll(fd, c.request.data(), c.request.size()));
  bool reset = false;
  std::vector<uint8_t> bytes = ReceiveUntilEnd(fd, &reset, 3000);
  std::string response(bytes.begin(), bytes.end());
  EXPECT_EQ(0u, response.find(std::string("HTTP/1.1 ") + c.status)) << response.substr(0, 200);
  EXPECT_FALSE(reset) << "the connection was reset";
}

const std::vector<std::string> ListsBalancer = {"--proxy-protocol", "127.0.0.2"};

INSTANTIATE_TEST_SUITE_P(
    Checks, RelayMetricsGate,
    ::testing::Values(
        GateCase{"check_from_listed_balancer", ListsBalancer, "127.0.0.2", HealthCheck, "200 OK"},
        GateCase{"check_with_proxy_command", ListsBalancer, "127.0.0.2",
                 std::string("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c"
                             "\x0a\x00\x00\x05\x7f\x00\x00\x01\x30\x39\x52\x6f",
                             28) +
                     "GET /health HTTP/1.0\r\n\r\n",
                 "200 OK"},
        GateCase{"check_without_proxy_protocol", {}, "127.0.0.2", HealthCheck, "503 PROXY Header Not Expected"},
        GateCase{"check_from_unlisted_address", ListsBalancer, "127.0.0.3", HealthCheck,
                 "503 PROXY Header From Unlisted Address"},
        GateCase{"bad_header_from_listed_balancer", ListsBalancer, "127.0.0.2",
                 std::string("\r\n\r\n\0\r\nQUIT\n\x10\x00\x00\x00", 16) + "GET /health HTTP/1.0\r\n\r\n",
                 "503 Bad PROXY Header"},
        GateCase{"scrape_without_header_from_listed_balancer", ListsBalancer, "127.0.0.2",
                 "GET /metrics HTTP/1.1\r\n\r\n", "200 OK"},
        GateCase{"scrape_without_header_from_elsewhere", ListsBalancer, "127.0.0.3",
                 "GET /metrics HTTP/1.1\r\n\r\n", "200 OK"},
        GateCase{"health_without_header_or_proxy_protocol", {}, "127.0.0.3", "GET /health HTTP/1.0\r\n\r\n",
                 "200 OK"}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// Idle connections opened to the metrics port at `perSecond`, without waiting for each
// handshake (as a flood does), each kept until 2,000 newer ones are open.
void FloodWithIdleConnections(int port, int perSecond, const std::atomic<bool>* stop, std::atomic<long>* opened) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::deque<int> held;
  uint64_t start = LoadNowMs();
  // Connection n is due n * 1000 / perSecond ms after the start, so at 2,500 a second number 5,000
  // is due at 2,000 ms. A thread that falls behind catches up without sleeping.
  for (long n = 0; !stop->load(); n++) {
    while (LoadNowMs() - start < (uint64_t)(n * 1000 / perSecond)) usleep(200);
    // Non-blocking, so connect returns before the handshake ends; its result is ignored, and
    // `opened` counts attempts, not established connections.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    connect(fd, (const sockaddr*)&to, sizeof(to));
    held.push_back(fd);
    opened->fetch_add(1);
    // Bounds the descriptors at about 2,000 a thread; at 2,500 a second each connection lives
    // about 0.8 s.
    if (held.size() > 2000) {
      close(held.front());
      held.pop_front();
    }
  }
  for (int fd : held) close(fd);
}

// Each check gets HAProxy's 2 s (timeout check) to bring its whole 200 answer.
TEST_F(RelayTest, BalancersChecksPassUnderAFloodOfIdleMetricsClients) {
  ASSERT_NO_FATAL_FAILURE(StartWith({"--metrics", "127.0.0.1:0", "--proxy-protocol", "127.0.0.2"}));
  std::atomic<bool> stop{false};
  std::atomic<long> opened{0};
  std::vector<std::thread> flood;
  // Three threads aim at 7,500 connections a second in all. They hold pointers to stop and opened,
  // and destroying an unjoined thread ends the program, so nothing before the join may leave this
  // function: the loop below counts failures without asserting.
  for (int i = 0; i < 3; i++)
    flood.emplace_back(FloodWithIdleConnections, relay.metricsPort, 2500, &stop, &opened);
  usleep(300000);
  long openedBefore = opened.load();
  uint64_t start = LoadNowMs();
  int passed = 0;
  const int checks = 40;
  for (int n = 0; n < checks; n++) {
    int fd = ConnectRelay(relay.metricsPort, "127.0.0.2");
    bool reset = false;
    std::string response;
    if (fd >= 0 && SendAll(fd, HealthCheck.data(), HealthCheck.size())) {
      std::vector<uint8_t> bytes = ReceiveUntilEnd(fd, &reset, 2000);
      response.assign(bytes.begin(), bytes.end());
    }
    CloseSocket(fd);
    // Compares the 15 characters of the status; an empty answer simply differs.
    if (response.compare(0, 15, "HTTP/1.1 200 OK") == 0) passed++;
    usleep(50000);
  }
  // Counts only what was opened during the checks; the added 1 ms rules out division by zero. For
  // example, 30,000 in 4,000 ms gives 7,498 a second.
  long rate = (opened.load() - openedBefore) * 1000 / (long)(LoadNowMs() - start + 1);
  stop = true;
  for (std::thread& thread : flood) thread.join();
  printf("%d of %d checks passed under %ld idle metrics connections a second\n", passed, checks, rate);
  EXPECT_EQ(passed, checks);
  EXPECT_GT(rate, 2000) << "the flood was too thin to show anything";
}

}  // namespace
