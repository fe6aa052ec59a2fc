// Lines an attacker can make the relay write by the thousand (refusals, evictions) are
// written one per reason per interval: the first of each reason in full, the rest counted
// and reported in one summary line when the interval ends. The metrics count every one.
#pragma once
#include <cstdint>

enum : uint64_t { LogSummaryIntervalMs = 10000 };

// 1 when the line for an event of `reason` is to be written; 0 when it is counted instead.
int LogLineDue(uint8_t reason, uint64_t nowMs);

// Writes the summary of every reason whose interval has ended (all of them when `all`).
void WriteLogSummaries(uint64_t nowMs, int all);

// When WriteLogSummaries has something to write next, or UINT64_MAX.
uint64_t NextLogSummaryMs(void);
