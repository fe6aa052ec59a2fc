// One record per reason or kind of line: when its interval began, how many lines it has
// written and how many it held back (kept across a new interval until summed up). A lock keeps them, as forwarding threads close pairs.
#include "relay/log/log_summary.h"

#include <cinttypes>
#include <mutex>

#include "relay/log/log.h"

struct LineInterval {
  uint64_t startMs;
  uint64_t heldBack;
  uint32_t written;
  uint8_t open;  // a line was written and the interval has not ended
};

static std::mutex intervalsLock;
static LineInterval logIntervals[LogSummaryKinds];

// Each thread passes the clock it read at the start of its turn, which may be a little
// before the interval another thread has just opened: that is still inside it.
static int InsideInterval(const LineInterval* interval, uint64_t nowMs) {
  return nowMs < interval->startMs || nowMs - interval->startMs < LogSummaryIntervalMs;
}

static int LinesDue(uint8_t kind, uint64_t nowMs, uint32_t allowed) {
  std::lock_guard<std::mutex> held(intervalsLock);
  LineInterval* interval = &logIntervals[kind];
  if (interval->open && InsideInterval(interval, nowMs)) {
    if (interval->written < allowed) {
      interval->written++;
      return 1;
    }
    interval->heldBack++;
    return 0;
  }
  interval->open = 1;
  interval->startMs = nowMs;
  interval->written = 1;
  return 1;
}

int LogLineDue(uint8_t reason, uint64_t nowMs) {
  if (reason >= CloseReasonCount) return 1;
  return LinesDue(reason, nowMs, 1);
}

int LogSessionLineDue(uint8_t kind, uint64_t nowMs) {
  if (kind < CloseReasonCount || kind >= LogSummaryKinds) return 1;
  return LinesDue(kind, nowMs, LogSessionLinesPerInterval);
}

static const char* KindName(uint8_t kind) {
  static const char* const SessionLines[] = {"hold", "pair", "close"};
  return kind < CloseReasonCount ? CloseReasonName(kind) : SessionLines[kind - CloseReasonCount];
}

void WriteLogSummaries(uint64_t nowMs, int all) {
  for (uint8_t kind = 0; kind < LogSummaryKinds; kind++) {
    uint64_t heldBack = 0, startMs = 0;
    {
      std::lock_guard<std::mutex> held(intervalsLock);
      LineInterval* interval = &logIntervals[kind];
      if (!interval->open || (!all && InsideInterval(interval, nowMs))) continue;
      heldBack = interval->heldBack;
      startMs = interval->startMs;
      *interval = LineInterval{};
    }
    if (heldBack > 0)
      LogEvent(LogInfo, "summary", "%s=%s lines_held_back=%" PRIu64 " seconds=%.3f",
               kind < CloseReasonCount ? "reason" : "line", KindName(kind), heldBack,
               (double)(nowMs > startMs ? nowMs - startMs : 0) / 1000.0);
  }
}

uint64_t NextLogSummaryMs(void) {
  std::lock_guard<std::mutex> held(intervalsLock);
  uint64_t next = UINT64_MAX;
  for (const LineInterval& interval : logIntervals)
    if (interval.open && interval.heldBack > 0 && interval.startMs + LogSummaryIntervalMs < next)
      next = interval.startMs + LogSummaryIntervalMs;
  return next;
}
