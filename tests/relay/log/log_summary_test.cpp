// Refusal lines past the first in an interval are held back for its summary, whichever
// thread asks: each passes the clock it read at the start of its turn, which may be a
// little before the interval another thread has just opened.
#include <gtest/gtest.h>

#include "relay/log/log_summary.h"
#include "relay/state/close_reason.h"

namespace {

TEST(RelayLogSummary, AClockJustBeforeTheIntervalOpenedIsInsideIt) {
  const uint64_t opened = 1000000;
  ASSERT_EQ(1, LogLineDue(RejectBadRole, opened));
  EXPECT_EQ(0, LogLineDue(RejectBadRole, opened - 1)) << "another thread's clock, read a moment earlier";
  EXPECT_EQ(0, LogLineDue(RejectBadRole, opened + LogSummaryIntervalMs - 1));
  EXPECT_EQ(1, LogLineDue(RejectBadRole, opened + LogSummaryIntervalMs));
}

}  // namespace
