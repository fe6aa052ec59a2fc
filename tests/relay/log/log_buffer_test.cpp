// The log's bounded buffer: whole lines kept, the rest dropped and counted.
#include <gtest/gtest.h>

#include <string>

#include "relay/log/log_buffer.h"

namespace {

TEST(RelayLogBuffer, KeepsWholeLinesAndCountsWhatItDrops) {
  char bytes[16];
  LogBuffer buffer;
  InitLogBuffer(&buffer, bytes, sizeof(bytes));
  EXPECT_TRUE(AppendLogLine(&buffer, "aaaaaaaaaa\n", 11));
  EXPECT_FALSE(AppendLogLine(&buffer, "bbbbbb\n", 7));  // would split: dropped whole
  EXPECT_EQ(1u, buffer.droppedTotal);
  const char* data = nullptr;
  ASSERT_EQ(11u, LogBufferSpan(&buffer, &data));
  ConsumeLogBytes(&buffer, 8);
  EXPECT_TRUE(AppendLogLine(&buffer, "cccccccccc\n", 11));  // wraps around the end
  std::string out;
  for (uint32_t n; (n = LogBufferSpan(&buffer, &data)) > 0; ConsumeLogBytes(&buffer, n)) out.append(data, n);
  EXPECT_EQ("aa\ncccccccccc\n", out);
  EXPECT_EQ(1u, buffer.droppedUnsaid);
}

}  // namespace
