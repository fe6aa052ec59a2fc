// Token buckets on a made-up clock: burst, steady rate without drift, waiting times.
#include <gtest/gtest.h>

#include "relay/tables/token_bucket.h"

namespace {

const uint64_t Second = 1000000000ull;

TEST(RelayTokenBucket, UncappedGrantsEverything) {
  TokenBucket bucket;
  StartTokenBucket(&bucket, 0, 5);
  EXPECT_EQ(UINT64_MAX, TokensAvailable(&bucket, 6));
  SpendTokens(&bucket, 1ull << 40);
  EXPECT_EQ(UINT64_MAX, TokensAvailable(&bucket, 7));
  EXPECT_EQ(0u, TokenWaitNs(&bucket, 1 << 20));
}

TEST(RelayTokenBucket, StartsFullAndNeverHoldsMoreThanItsBurst) {
  TokenBucket bucket;
  StartTokenBucket(&bucket, 1000000, 0);
  EXPECT_EQ(100000u, TokensAvailable(&bucket, 0));  // a tenth of a second
  EXPECT_EQ(100000u, TokensAvailable(&bucket, 3600 * Second));
  TokenBucket slow;
  StartTokenBucket(&slow, 1000, 0);
  EXPECT_EQ(16384u, TokensAvailable(&slow, 0));  // the smallest burst
}

TEST(RelayTokenBucket, RefillsAtTheRateWithoutDriftWhenReadOften) {
  // 3 MB/s is a third of a token per nanosecond: every read leaves a fraction behind.
  TokenBucket bucket;
  StartTokenBucket(&bucket, 3000000, 0);
  SpendTokens(&bucket, TokensAvailable(&bucket, 0));
  uint64_t taken = 0, last = 0;
  for (uint64_t now = 1234; now <= 3 * Second; now += 1234) {
    uint64_t tokens = TokensAvailable(&bucket, now);
    taken += tokens;
    SpendTokens(&bucket, tokens);
    last = now;
  }
  EXPECT_EQ(last * 3 / 1000, taken);
}

TEST(RelayTokenBucket, WaitTimeCoversWhatIsMissing) {
  TokenBucket bucket;
  StartTokenBucket(&bucket, 1000000, 0);
  SpendTokens(&bucket, 100000);
  EXPECT_EQ(0u, TokensAvailable(&bucket, 0));
  uint64_t wait = TokenWaitNs(&bucket, 2048);
  EXPECT_EQ(2048000u, wait);
  EXPECT_GE(TokensAvailable(&bucket, wait), 2048u);
  EXPECT_EQ(TokenWaitNs(&bucket, 100000), TokenWaitNs(&bucket, 1 << 30))
      << "never waits for more than the burst";
}

}  // namespace
