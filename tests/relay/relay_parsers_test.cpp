// The small readers and counters behind the relay's hardening: the metrics request
// reader, IPv6 prefix keys, the throttle queue and the log buffer.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <deque>
#include <string>

#include "relay/log/log_buffer.h"
#include "relay/tables/address_prefix.h"
#include "relay/tables/throttle_queue.h"
#include "relay/wire/metrics_request.h"

namespace {

// Drives four small relay components through their public calls and compares the results with
// hand-worked values or a simple model. Request bytes go through FeedInPieces, which replays one
// request in pieces of different sizes so that the verdict and the byte count can be shown not to
// depend on how the network splits it. Addresses go through LimitKeyText, which turns a masked key
// back into text. The queue runs beside a std::deque, and the log buffer is filled, partly drained
// and refilled so that its contents cross the end of the array.
struct RequestCase {
  const char* name;
  std::string bytes;
  MetricsRequestVerdict verdict;
  size_t used;  // bytes taken; the rest is left for the caller to drop
};

// Mimics a connection that reads at most `piece` bytes at a time: one request object carries the
// parse state across calls, and the counts of taken bytes add up in `used`.
MetricsRequestVerdict FeedInPieces(const std::string& bytes, size_t piece, size_t* used) {
  MetricsRequest request;
  StartMetricsRequest(&request);
  MetricsRequestVerdict verdict = RequestIncomplete;
  *used = 0;
  // Stops at the first final verdict, so bytes after the request are not offered again. With
  // "get_with_body" sent whole, one call sees the body too and must still report just the length
  // of the GET.
  for (size_t at = 0; at < bytes.size() && verdict == RequestIncomplete; at += piece) {
    size_t n = 0, length = std::min(piece, bytes.size() - at);
    verdict = FeedMetricsRequest(&request, (const uint8_t*)bytes.data() + at, length, &n);
    *used += n;
  }
  return verdict;
}

TEST(RelayMetricsRequest, VerdictsComeAsSoonAsTheBytesAllowInEverySplit) {
  const std::string get = "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n";
  // Each count ends at the byte that settles the verdict. "other_path" takes 22 characters, CR LF
  // and the empty line's CR LF, 26 in all, while "no_version" is settled by its first line at 14.
  // An overlong request line takes exactly the limit; overlong headers take the 23-byte request
  // line, the whole header limit and the one byte that exceeds it.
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

// Gives the limit key as text, so a wrong mask shows up as a readable address. Text that does not
// parse gives "bad address", which matches no expected value.
std::string LimitKeyText(const char* address, uint8_t bits) {
  uint8_t bytes[16] = {}, key[16];
  if (inet_pton(AF_INET6, address, bytes) != 1) return "bad address";
  AddressLimitKey(bytes, bits, key);
  char text[64];
  inet_ntop(AF_INET6, key, text, sizeof(text));
  return text;
}

// The group 02ff shows cuts inside a byte. At 56 bits the byte ff is cleared, giving 200; at 57
// its top bit survives, ff & 80 = 80, giving 280; at 52 the high half of 02 is all that is kept,
// which is zero. An IPv4-mapped address ignores the 64, which would otherwise give every IPv4
// client the same key.
TEST(RelayAddressPrefix, Ipv6IsCutToItsPrefixAndIpv4StaysWhole) {
  EXPECT_EQ("2001:db8:1:2::", LimitKeyText("2001:db8:1:2:aaaa:bbbb:cccc:dddd", 64));
  EXPECT_EQ("2001:db8:1:200::", LimitKeyText("2001:db8:1:2ff::1", 56));
  EXPECT_EQ("2001:db8:1:280::", LimitKeyText("2001:db8:1:2ff::1", 57));
  EXPECT_EQ("2001:db8:1::", LimitKeyText("2001:db8:1:2ff::1", 52));
  EXPECT_EQ("2001:db8::1", LimitKeyText("2001:db8::1", 128));
  EXPECT_EQ("8000::", LimitKeyText("ffff::1", 1));
  EXPECT_EQ("::ffff:10.1.2.3", LimitKeyText("::ffff:10.1.2.3", 64));
}

TEST(RelayThrottleQueue, KeepsOrderThroughWrapsAndRemovals) {
  ThrottleQueue queue;
  ASSERT_TRUE(CreateThrottleQueue(&queue, 5));
  std::deque<int32_t> model;
  uint32_t state = 7;
  for (int step = 0; step < 2000; step++) {
    // Unsigned arithmetic wraps, so the sequence is the same on each run. The first step yields
    // index 2 and case 1, a pop from the empty queue, which must give -1.
    state = state * 1103515245u + 12345u;
    int32_t index = (int32_t)((state >> 16) % 5);
    bool queued = std::find(model.begin(), model.end(), index) != model.end();
    switch ((state >> 8) % 3) {
      case 0:
        // An index is pushed just when it is not queued, so five indexes can never overfill a
        // queue made for five.
        if (!queued) {
          PushThrottled(&queue, index);
          model.push_back(index);
        }
        break;
      case 1:
        ASSERT_EQ(model.empty() ? -1 : model.front(), PopThrottled(&queue));
        if (!model.empty()) model.pop_front();
        break;
      default:
        // Called for absent indexes too, which must leave the queue as it was.
        RemoveThrottled(&queue, index);
        if (queued) model.erase(std::find(model.begin(), model.end(), index));
    }
    ASSERT_EQ(model.size(), queue.count);
    ASSERT_EQ(model.empty() ? -1 : model.front(), PeekThrottled(&queue));
  }
  DestroyThrottleQueue(&queue);
}

TEST(RelayLogBuffer, KeepsWholeLinesAndCountsWhatItDrops) {
  char bytes[16];
  LogBuffer buffer;
  // The buffer works in the test's 16 bytes: after the first line of 11, 5 are free, too few for
  // the next line of 7.
  InitLogBuffer(&buffer, bytes, sizeof(bytes));
  EXPECT_TRUE(AppendLogLine(&buffer, "aaaaaaaaaa\n", 11));
  EXPECT_FALSE(AppendLogLine(&buffer, "bbbbbb\n", 7));  // would split: dropped whole
  EXPECT_EQ(1u, buffer.droppedTotal);
  const char* data = nullptr;
  ASSERT_EQ(11u, LogBufferSpan(&buffer, &data));
  // Leaves "aa" and its newline, 3 bytes, so 11 more fit: 5 up to the end of the array and 6 from
  // its start.
  ConsumeLogBytes(&buffer, 8);
  EXPECT_TRUE(AppendLogLine(&buffer, "cccccccccc\n", 11));  // wraps around the end
  std::string out;
  // A span is one contiguous run, so wrapped text takes more than one pass; consuming each span is
  // what moves the loop on to the next and finally to 0.
  for (uint32_t n; (n = LogBufferSpan(&buffer, &data)) > 0; ConsumeLogBytes(&buffer, n)) out.append(data, n);
  EXPECT_EQ("aa\ncccccccccc\n", out);
  EXPECT_EQ(1u, buffer.droppedUnsaid);
}

}  // namespace
