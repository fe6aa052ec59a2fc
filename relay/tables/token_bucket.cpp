// Refill counts in token-nanoseconds and carries the part short of a whole token to the
// next read, so no fraction is lost however often the bucket is read.
#include "relay/tables/token_bucket.h"

static const uint64_t NsPerSecond = 1000000000ull;
static const uint64_t MinimumBurst = 16384;

void StartTokenBucket(TokenBucket* bucket, uint64_t bytesPerSecond, uint64_t nowNs) {
  uint64_t burst = bytesPerSecond / 10;  // a tenth of a second
  bucket->bytesPerSecond = bytesPerSecond;
  bucket->capacity = burst > MinimumBurst ? burst : MinimumBurst;
  bucket->tokens = bucket->capacity;
  bucket->lastNs = nowNs;
  bucket->remainder = 0;
}

static void RefillTokenBucket(TokenBucket* bucket, uint64_t nowNs) {
  if (nowNs <= bucket->lastNs) return;
  uint64_t elapsed = nowNs - bucket->lastNs;
  bucket->lastNs = nowNs;
  if (elapsed >= TokenWaitNs(bucket, bucket->capacity)) {
    bucket->tokens = bucket->capacity;
    bucket->remainder = 0;
    return;
  }
  // elapsed is below the time to fill the whole capacity, so the product cannot overflow.
  uint64_t credit = elapsed * bucket->bytesPerSecond + bucket->remainder;
  bucket->tokens += credit / NsPerSecond;
  bucket->remainder = credit % NsPerSecond;
  if (bucket->tokens >= bucket->capacity) {
    bucket->tokens = bucket->capacity;
    bucket->remainder = 0;
  }
}

uint64_t TokensAvailable(TokenBucket* bucket, uint64_t nowNs) {
  if (bucket->bytesPerSecond == 0) return UINT64_MAX;
  RefillTokenBucket(bucket, nowNs);
  return bucket->tokens;
}

void RetuneTokenBucket(TokenBucket* bucket, uint64_t bytesPerSecond, uint64_t nowNs) {
  TokensAvailable(bucket, nowNs);  // what the old rate has added up to now
  uint64_t burst = bytesPerSecond / 10;
  bucket->bytesPerSecond = bytesPerSecond;
  bucket->capacity = burst > MinimumBurst ? burst : MinimumBurst;
  if (bucket->tokens > bucket->capacity) bucket->tokens = bucket->capacity;
  bucket->remainder = 0;
}

void SpendTokens(TokenBucket* bucket, uint64_t n) {
  if (bucket->bytesPerSecond == 0) return;
  bucket->tokens -= n <= bucket->tokens ? n : bucket->tokens;
}

uint64_t TokenWaitNs(const TokenBucket* bucket, uint64_t wanted) {
  if (bucket->bytesPerSecond == 0) return 0;
  if (wanted > bucket->capacity) wanted = bucket->capacity;
  if (bucket->tokens >= wanted) return 0;
  uint64_t missing = wanted - bucket->tokens;
  return (missing * NsPerSecond + bucket->bytesPerSecond - 1) / bucket->bytesPerSecond;
}
