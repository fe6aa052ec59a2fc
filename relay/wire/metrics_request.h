// The metrics endpoint's request reader: the request line is kept, header lines are
// only checked and counted, and a verdict comes as soon as the bytes allow one, so a
// malformed request is refused at once. Portable (platform-free).
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  MetricsRequestLineLimit = 2048,
  MetricsHeaderLimit = 16384,
};

enum MetricsRequestVerdict : uint8_t {
  RequestIncomplete,
  RequestGetMetrics,       // 200
  RequestGetHealth,        // 200: "ok", or "draining"
  RequestUnknownPath,      // 404
  RequestWrongMethod,      // 405
  RequestMalformed,        // 400: a control byte, or no "METHOD TARGET HTTP/1.x" line
  RequestLineTooLong,      // 414
  RequestHeadersTooLarge,  // 431
};

struct MetricsRequest {
  char line[MetricsRequestLineLimit];
  uint32_t lineLength;
  uint32_t headerBytes;     // bytes after the request line
  uint32_t headerLineBytes; // bytes of the header line being read, without CR
  uint8_t inHeaders;
  uint8_t verdict;
};

void StartMetricsRequest(MetricsRequest* request);

// Reads bytes until a verdict; *used says how many were taken (the rest is a body or
// more, which the caller reads and drops). Once a verdict is given, it stays.
MetricsRequestVerdict FeedMetricsRequest(MetricsRequest* request, const uint8_t* data, size_t length,
                                         size_t* used);

// The status line text for a verdict other than RequestIncomplete, e.g. "404 Not Found".
const char* MetricsVerdictStatus(uint8_t verdict);
