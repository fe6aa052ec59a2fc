// The hello reader: complete hellos in any split, the first wrong byte rejected at
// once, and never a byte taken past the hello.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "relay/wire/hello.h"

namespace {

// Builds a valid hello of four magic bytes, a role and sixteen room bytes, then feeds it to the
// reader in two parts, with extra bytes behind it, and with one byte spoiled. The RelayHello
// starts zeroed and carries the progress from one FeedHello call to the next. Through used, each
// call reports how many of its own bytes it took, not the running total.
std::vector<uint8_t> Hello(uint8_t role) {
  std::vector<uint8_t> bytes = {'L', 'V', 'S', '1', role};
  for (uint8_t i = 0; i < 16; i++) bytes.push_back((uint8_t)(0xA0 + i));
  return bytes;
}

TEST(RelayHello, CompleteInEverySplit) {
  for (uint8_t role = 0; role < 2; role++)
    for (size_t split = 0; split <= RelayHelloLength; split++) {
      std::vector<uint8_t> bytes = Hello(role);
      RelayHello hello = {};
      size_t used = 0;
      HelloStatus first = FeedHello(&hello, bytes.data(), split, &used);
      EXPECT_EQ(split, used);
      EXPECT_EQ(split == RelayHelloLength ? HelloComplete : HelloIncomplete, first);
      EXPECT_EQ(RelayHelloLength - split, HelloBytesWanted(&hello));
      // At the last split this call is given no bytes and must still report a complete hello; at
      // split 0 it is given all of them.
      EXPECT_EQ(HelloComplete, FeedHello(&hello, bytes.data() + split, bytes.size() - split, &used));
      EXPECT_EQ(role, HelloRole(&hello));
      EXPECT_EQ(0, memcmp(HelloRoomId(&hello), bytes.data() + 5, 16));
    }
}

TEST(RelayHello, TakesNothingBeyondTheHello) {
  std::vector<uint8_t> bytes = Hello(1);
  bytes.insert(bytes.end(), {1, 2, 3});
  RelayHello hello = {};
  size_t used = 0;
  EXPECT_EQ(HelloComplete, FeedHello(&hello, bytes.data(), bytes.size(), &used));
  EXPECT_EQ(RelayHelloLength, used);
  EXPECT_EQ(0u, HelloBytesWanted(&hello));
  // Feeding a finished hello repeats its verdict and takes nothing, so used falls back to 0.
  EXPECT_EQ(HelloComplete, FeedHello(&hello, bytes.data() + used, 3, &used));
  EXPECT_EQ(0u, used);
}

TEST(RelayHello, RejectsTheFirstWrongByte) {
  struct Case {
    size_t offset;
    uint8_t value;
    HelloStatus status;
  };
  // The role is a binary value, so the character '0', which is 48, is refused just like 2 and 255.
  const Case cases[] = {
      {0, 'l', HelloBadMagic}, {1, 0, HelloBadMagic},   {2, 'X', HelloBadMagic}, {3, '2', HelloBadMagic},
      {4, 2, HelloBadRole},    {4, 0xFF, HelloBadRole}, {4, '0', HelloBadRole},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Hello(0);
    bytes[c.offset] = c.value;
    RelayHello hello = {};
    size_t used = 0;
    EXPECT_EQ(c.status, FeedHello(&hello, bytes.data(), bytes.size(), &used)) << c.offset;
    // The wrong byte itself is not counted: a bad role at offset 4 leaves used at 4.
    EXPECT_EQ(c.offset, used) << "stops at the wrong byte";
    // Byte by byte, it is caught as soon as that byte arrives.
    RelayHello slow = {};
    HelloStatus status = HelloIncomplete;
    for (size_t i = 0; i <= c.offset; i++) status = FeedHello(&slow, &bytes[i], 1, &used);
    EXPECT_EQ(c.status, status) << c.offset;
  }
}

}  // namespace
