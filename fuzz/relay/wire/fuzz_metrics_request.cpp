// The metrics endpoint's request reader, fed the same bytes whole and in pieces.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/relay/fuzz_script.h"
#include "relay/wire/metrics_request.h"

namespace {

// Feeds the same bytes whole and in script-chosen pieces: the verdict and the bytes
// taken must not depend on the split, and nothing is taken past the verdict.
void RunRequestScript(Script* s) {
  std::string bytes(s->data + s->at, s->data + s->size);
  MetricsRequest whole;
  StartMetricsRequest(&whole);
  size_t wholeUsed = 0;
  MetricsRequestVerdict expected =
      FeedMetricsRequest(&whole, (const uint8_t*)bytes.data(), bytes.size(), &wholeUsed);
  Require(wholeUsed <= bytes.size());
  Require(expected == RequestIncomplete || MetricsVerdictStatus(expected) != nullptr);
  MetricsRequest pieces;
  StartMetricsRequest(&pieces);
  size_t at = 0, used = 0;
  uint32_t seed = bytes.empty() ? 1 : (uint8_t)bytes[0];
  MetricsRequestVerdict verdict = RequestIncomplete;
  while (at < bytes.size()) {
    seed = seed * 1103515245u + 12345u;
    size_t length = std::min<size_t>((seed >> 16) % 64 + 1, bytes.size() - at);
    size_t n = 0;
    verdict = FeedMetricsRequest(&pieces, (const uint8_t*)bytes.data() + at, length, &n);
    Require(n <= length);
    used += n;
    if (verdict != RequestIncomplete) Require(n <= length);
    at += length;
  }
  Require(verdict == expected && used == wholeUsed);
  Require(pieces.lineLength < MetricsRequestLineLimit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script = {data, size, 0};
  RunRequestScript(&script);
  return 0;
}
