// Byte-at-a-time reading of one HTTP/1.x request head, checking every byte: no NUL and
// no control byte but CR, LF and tab, a bounded request line and bounded headers.
#include "relay/wire/metrics_request.h"

#include <cstring>

// Parses a request head one byte at a time, so it may arrive split at any point over several
// reads. FeedMetricsRequest sends each byte to FeedLineByte until the first line feed and to
// FeedHeaderByte after it, and JudgeRequestLine turns the stored line into a verdict.
// StartMetricsRequest must run first, because the zeroed state is what marks the request as
// incomplete with an empty line.
void StartMetricsRequest(MetricsRequest* request) { memset(request, 0, sizeof(*request)); }

// Bytes from 0x80 up pass, so text outside ASCII is not refused here.
static int IsForbiddenByte(uint8_t byte) {
  return (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F;
}

static int HasPrefix(const char* text, size_t length, const char* prefix) {
  size_t n = strlen(prefix);
  return length >= n && memcmp(text, prefix, n) == 0;
}

// "METHOD SP TARGET SP HTTP/1.x"; the method and target hold no space.
static MetricsRequestVerdict JudgeRequestLine(const MetricsRequest* request) {
  const char* line = request->line;
  size_t length = request->lineLength;
  const char* firstSpace = (const char*)memchr(line, ' ', length);
  if (firstSpace == nullptr || firstSpace == line) return RequestMalformed;
  const char* target = firstSpace + 1;
  size_t rest = length - (size_t)(target - line);
  const char* secondSpace = (const char*)memchr(target, ' ', rest);
  if (secondSpace == nullptr || secondSpace == target) return RequestMalformed;
  const char* version = secondSpace + 1;
  size_t versionLength = length - (size_t)(version - line);
  // Exactly eight characters, such as "HTTP/1.1". A further space in the target ends up in this
  // part and fails the check.
  if (versionLength != 8 || !HasPrefix(version, versionLength, "HTTP/1.") || version[7] < '0' || version[7] > '9')
    return RequestMalformed;
  // Tested after the line's form, so a garbled line counts as malformed whatever its method.
  if ((size_t)(firstSpace - line) != 3 || memcmp(line, "GET", 3) != 0) return RequestWrongMethod;
  size_t pathLength = (size_t)(secondSpace - target);
  const char* query = (const char*)memchr(target, '?', pathLength);
  // The query is cut off before comparing: "/metrics?x=1" leaves a path of 8 characters and
  // matches.
  if (query != nullptr) pathLength = (size_t)(query - target);
  if (pathLength == strlen("/metrics") && memcmp(target, "/metrics", pathLength) == 0) return RequestGetMetrics;
  if (pathLength == strlen("/health") && memcmp(target, "/health", pathLength) == 0) return RequestGetHealth;
  return RequestUnknownPath;
}

static MetricsRequestVerdict FeedLineByte(MetricsRequest* request, uint8_t byte) {
  if (byte == '\n') {
    if (request->lineLength > 0 && request->line[request->lineLength - 1] == '\r') request->lineLength--;
    request->inHeaders = 1;
    MetricsRequestVerdict verdict = JudgeRequestLine(request);
    // Only a malformed line is refused at once. A wrong method, an unknown path or a good request
    // waits for the end of the headers, where the stored line is judged again.
    return verdict == RequestMalformed ? RequestMalformed : RequestIncomplete;
  }
  // At most 2047 bytes are kept, a trailing CR included; one more that is not a line feed is
  // refused.
  if (request->lineLength + 1 >= MetricsRequestLineLimit) return RequestLineTooLong;
  request->line[request->lineLength++] = (char)byte;
  return RequestIncomplete;
}

static MetricsRequestVerdict FeedHeaderByte(MetricsRequest* request, uint8_t byte) {
  // Counts line ends as well, the empty line included.
  if (++request->headerBytes > MetricsHeaderLimit) return RequestHeadersTooLarge;
  // CR is left out of the line's length, so a bare CR LF still counts as the empty line.
  if (byte == '\r') return RequestIncomplete;
  if (byte != '\n') {
    request->headerLineBytes++;
    return RequestIncomplete;
  }
  if (request->headerLineBytes == 0) return JudgeRequestLine(request);  // the empty line ends the head
  request->headerLineBytes = 0;
  return RequestIncomplete;
}

MetricsRequestVerdict FeedMetricsRequest(MetricsRequest* request, const uint8_t* data, size_t length,
                                         size_t* used) {
  size_t at = 0;
  // After a verdict the loop does not run, so later calls take no bytes and return the same
  // verdict.
  while (request->verdict == RequestIncomplete && at < length) {
    uint8_t byte = data[at++];
    if (IsForbiddenByte(byte))
      request->verdict = RequestMalformed;
    else
      request->verdict = request->inHeaders ? FeedHeaderByte(request, byte) : FeedLineByte(request, byte);
  }
  *used = at;
  return (MetricsRequestVerdict)request->verdict;
}

const char* MetricsVerdictStatus(uint8_t verdict) {
  switch (verdict) {
    case RequestGetMetrics:
    case RequestGetHealth:
      return "200 OK";
    case RequestUnknownPath:
      return "404 Not Found";
    case RequestWrongMethod:
      return "405 Method Not Allowed";
    case RequestLineTooLong:
      return "414 URI Too Long";
    case RequestHeadersTooLarge:
      return "431 Request Header Fields Too Large";
    default:
      return "400 Bad Request";
  }
}
