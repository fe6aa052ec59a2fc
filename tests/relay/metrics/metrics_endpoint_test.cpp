// The metrics endpoint against clients that stall, send malformed requests, or send
// more than a request: a scraper always gets its answer, and answers end cleanly.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_load.h"

namespace {

class RelayMetricsEndpoint : public RelayTest {
 protected:
  void SetUp() override { StartWith({"--metrics", "127.0.0.1:0"}); }

  // Sends request and reads the answer to its end.
  std::string Exchange(const std::string& request, bool* reset) {
    int fd = Track(ConnectRelay(relay.metricsPort));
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
  usleep(100000);
  uint64_t start = LoadNowMs();
  std::string response = Metrics();
  EXPECT_EQ(0u, response.find("HTTP/1.1 200 OK")) << response;
  EXPECT_LT(LoadNowMs() - start, 2000u);
}

struct RequestCase {
  const char* name;
  std::string request;
  const char* status;
};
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
  ASSERT_NE(std::string::npos, head);
  ASSERT_NE(std::string::npos, length);
  EXPECT_EQ(response.size() - head - 4, (size_t)atol(response.c_str() + length + 16)) << "answer cut short";
  EXPECT_FALSE(reset) << "the connection was reset";
}

std::string WithBody(const char* head, size_t length) {
  return std::string(head) + "Content-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(length, 'b');
}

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

}  // namespace
