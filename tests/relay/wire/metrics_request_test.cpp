// The metrics endpoint's request reader: a verdict as soon as the bytes allow one, in
// every split of the request.
#include <gtest/gtest.h>

#include <string>

#include "relay/wire/metrics_request.h"

namespace {

// Feeds HTTP requests to the reader byte by byte, in sevens and whole, and requires the same
// verdict and the same number of bytes taken each way. FeedInPieces keeps one MetricsRequest
// across the pieces, adds up what each call took and stops at the first verdict other than
// RequestIncomplete. The table gives the verdict and that total for each request.
struct RequestCase {
  const char* name;
  std::string bytes;
  MetricsRequestVerdict verdict;
  size_t used;  // bytes taken; the rest is left for the caller to drop
};

MetricsRequestVerdict FeedInPieces(const std::string& bytes, size_t piece, size_t* used) {
  MetricsRequest request;
  StartMetricsRequest(&request);
  MetricsRequestVerdict verdict = RequestIncomplete;
  *used = 0;
  // The position moves by a whole piece, not by what was taken, so an incomplete call that left
  // bytes behind would make the total come out wrong.
  for (size_t at = 0; at < bytes.size() && verdict == RequestIncomplete; at += piece) {
    // The last piece may be short: 34 bytes in sevens end with one of 6.
    size_t n = 0, length = std::min(piece, bytes.size() - at);
    verdict = FeedMetricsRequest(&request, (const uint8_t*)bytes.data() + at, length, &n);
    *used += n;
  }
  return verdict;
}

TEST(RelayMetricsRequest, VerdictsComeAsSoonAsTheBytesAllowInEverySplit) {
  const std::string get = "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n";
  // A bad version is known at the end of its line, after 23 bytes, while a wrong method or unknown
  // path is reported only after the blank line. The oversized header case counts its 23-byte
  // request line, the limit and the one byte beyond it. The case with a zero byte passes its
  // length, since a C string would end before that byte.
  const RequestCase cases[] = {
      {"get", get, RequestGetMetrics, get.size()},
      {"get_with_body", get + "body", RequestGetMetrics, get.size()},
      {"query", "GET /metrics?x=1 HTTP/1.0\n\n", RequestGetMetrics, 27},
      {"other_path", "GET /metricsx HTTP/1.1\r\n\r\n", RequestUnknownPath, 26},
      {"health", "GET /health HTTP/1.0\r\n\r\n", RequestGetHealth, 24},
      {"health_prefix", "GET /healthz HTTP/1.0\r\n\r\n", RequestUnknownPath, 25},
      {"post", "POST /metrics HTTP/1.1\r\n\r\n", RequestWrongMethod, 26},
      {"nul_in_line", std::string("GET /m\0", 7), RequestMalformed, 7},
      {"control_in_header", "GET /metrics HTTP/1.1\r\nA: \x01", RequestMalformed, 27},
      {"no_version", "GET /metrics\r\n", RequestMalformed, 14},
      {"bad_version", "GET /metrics HTTP/2.0\r\n", RequestMalformed, 23},
      {"empty_method", " /metrics HTTP/1.1\r\n", RequestMalformed, 20},
      {"line_too_long", "GET /" + std::string(3000, 'a'), RequestLineTooLong, MetricsRequestLineLimit},
      {"headers_too_large", "GET /metrics HTTP/1.1\r\nA: " + std::string(20000, 'a'), RequestHeadersTooLarge,
       23 + MetricsHeaderLimit + 1},
      {"incomplete", "GET /metrics HTTP/1.1\r\nHost: a\r\n", RequestIncomplete, 32},
  };
  for (const RequestCase& c : cases)
    for (size_t piece : {(size_t)1, (size_t)7, c.bytes.size()}) {
      size_t used = 0;
      EXPECT_EQ(c.verdict, FeedInPieces(c.bytes, piece, &used)) << c.name << " in pieces of " << piece;
      EXPECT_EQ(c.used, used) << c.name << " in pieces of " << piece;
    }
  EXPECT_STREQ("400 Bad Request", MetricsVerdictStatus(RequestMalformed));
  EXPECT_STREQ("431 Request Header Fields Too Large", MetricsVerdictStatus(RequestHeadersTooLarge));
}

}  // namespace
