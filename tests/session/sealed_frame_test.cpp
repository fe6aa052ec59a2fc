// The sealed frame's clear parts: length header and counter nonce byte order.
#include "session/sealed_frame.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(SealedFrameHeader, LittleEndianWithByteThreeZero) {
  struct Case {
    uint32_t length;
    unsigned char bytes[4];
  } cases[] = {
      {1, {1, 0, 0, 0}},
      {0x0102, {2, 1, 0, 0}},
      {MaxMessageLength, {0x01, 0x12, 0x2C, 0}},  // 2,888,193 = 0x2C1201
  };
  for (const Case& c : cases) {
    unsigned char header[SealedHeaderSize];
    WriteSealedHeader(c.length, header);
    EXPECT_EQ(memcmp(header, c.bytes, 4), 0) << c.length;
    EXPECT_EQ(ReadSealedHeader(header), c.length);
  }
}

TEST(SealedFrameHeader, ByteThreeCountsWhenRead) {
  const unsigned char header[4] = {0, 0, 0, 1};
  EXPECT_EQ(ReadSealedHeader(header), 16777216u);
  const unsigned char all[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(ReadSealedHeader(all), 0xFFFFFFFFu);
}

TEST(SealedFrameSizes, LargestFrameFillsTheWireBuffer) {
  EXPECT_EQ(MaxMessageLength, 2888193u);
  EXPECT_EQ(WireBufferSize, 2888213u);
}

TEST(CounterNonce, FourZeroBytesThenBigEndianCounter) {
  struct Case {
    uint64_t counter;
    unsigned char nonce[12];
  } cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {0x0102030405060708ull, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {CounterLimit - 1, {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE}},
  };
  for (const Case& c : cases) {
    unsigned char nonce[SealedNonceSize];
    memset(nonce, 0xAA, sizeof(nonce));
    BuildCounterNonce(c.counter, nonce);
    EXPECT_EQ(memcmp(nonce, c.nonce, 12), 0) << c.counter;
  }
}

}  // namespace
