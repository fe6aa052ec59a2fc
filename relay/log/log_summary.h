// Lines an attacker can make the relay write by the thousand are summed up per interval:
// refusals and evictions one line per reason, the lines of each session (hold, pair,
// close) up to a number per kind; the rest are counted and reported in one summary line
// when the interval ends. The metrics count every one. Called from every thread.
#pragma once
#include <cstdint>

#include "relay/state/close_reason.h"

enum : uint64_t { LogSummaryIntervalMs = 10000 };

// A session's lines are written in full up to this many of each kind per interval: a
// hundred sessions a second, far above what the table's sessions make when they last.
enum : uint32_t { LogSessionLinesPerInterval = 1000 };

// The kinds of session line, numbered after the close reasons.
enum LogSessionLine : uint8_t { LogHoldLine = CloseReasonCount, LogPairLine, LogCloseLine, LogSummaryKinds };

// 1 when the line for an event of `reason` is to be written; 0 when it is counted instead.
int LogLineDue(uint8_t reason, uint64_t nowMs);

// The same for a session's line of `kind`.
int LogSessionLineDue(uint8_t kind, uint64_t nowMs);

// Writes the summary of every kind whose interval has ended (all of them when `all`).
void WriteLogSummaries(uint64_t nowMs, int all);

// When WriteLogSummaries has something to write next, or UINT64_MAX.
uint64_t NextLogSummaryMs(void);
