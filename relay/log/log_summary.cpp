// One record per reason: when its interval began and how many lines it held back.
#include "relay/log/log_summary.h"

#include <cinttypes>

#include "relay/log/log.h"
#include "relay/state/close_reason.h"

struct ReasonInterval {
  uint64_t startMs;
  uint64_t heldBack;
  uint8_t open;  // a line was written and the interval has not ended
};

static ReasonInterval logIntervals[CloseReasonCount];

int LogLineDue(uint8_t reason, uint64_t nowMs) {
  if (reason >= CloseReasonCount) return 1;
  ReasonInterval* interval = &logIntervals[reason];
  if (interval->open && nowMs - interval->startMs < LogSummaryIntervalMs) {
    interval->heldBack++;
    return 0;
  }
  interval->open = 1;
  interval->startMs = nowMs;
  return 1;
}

void WriteLogSummaries(uint64_t nowMs, int all) {
  for (uint8_t reason = 0; reason < CloseReasonCount; reason++) {
    ReasonInterval* interval = &logIntervals[reason];
    if (!interval->open || (!all && nowMs - interval->startMs < LogSummaryIntervalMs)) continue;
    if (interval->heldBack > 0)
      LogEvent(LogInfo, "summary", "reason=%s lines_held_back=%" PRIu64 " seconds=%.3f",
               CloseReasonName(reason), interval->heldBack, (double)(nowMs - interval->startMs) / 1000.0);
    interval->open = 0;
    interval->heldBack = 0;
  }
}

uint64_t NextLogSummaryMs(void) {
  uint64_t next = UINT64_MAX;
  for (const ReasonInterval& interval : logIntervals)
    if (interval.open && interval.heldBack > 0 && interval.startMs + LogSummaryIntervalMs < next)
      next = interval.startMs + LogSummaryIntervalMs;
  return next;
}
