// Token buckets for the optional bandwidth caps. Readers ask how many bytes they may
// take and wait when none are left; nothing is ever dropped.
#pragma once
#include <cstdint>

struct TokenBucket {
  uint64_t bytesPerSecond;  // 0: no cap
  uint64_t capacity;        // the largest burst
  uint64_t tokens;
  uint64_t lastNs;     // time up to which tokens have been added
  uint64_t remainder;  // token-nanoseconds short of the next whole token
};

// A full bucket refilling at bytesPerSecond; 0 makes every call grant without limit.
void StartTokenBucket(TokenBucket* bucket, uint64_t bytesPerSecond, uint64_t nowNs);

// Bytes that may be taken now (UINT64_MAX when uncapped).
uint64_t TokensAvailable(TokenBucket* bucket, uint64_t nowNs);

// Changes the rate of a capped bucket from now on (bytesPerSecond not 0), keeping the
// tokens it has up to the new burst.
void RetuneTokenBucket(TokenBucket* bucket, uint64_t bytesPerSecond, uint64_t nowNs);

// Takes n bytes; n must not exceed what TokensAvailable granted.
void SpendTokens(TokenBucket* bucket, uint64_t n);

// Nanoseconds until at least `wanted` tokens (at most the capacity) are there.
uint64_t TokenWaitNs(const TokenBucket* bucket, uint64_t wanted);
