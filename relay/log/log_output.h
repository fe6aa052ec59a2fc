// Where log lines go: a bounded buffer in front of stderr, written only as far as
// stderr takes bytes without blocking, so a reader that stops never stops the relay.
#pragma once
#include <cstdint>

enum : uint32_t { LogOutputBytes = 256 * 1024 };

// Makes stderr non-blocking unless it is a regular file (which never blocks).
void StartLogOutput(void);

// Queues a whole line (dropping and counting it when the buffer is full) and writes.
void QueueLogLine(const char* line, uint32_t length);

// Writes what stderr takes now. Returns 1 when nothing is left waiting.
int FlushLogOutput(void);

int LogOutputWaiting(void);
int LogOutputFits(uint32_t length);

uint64_t LogLinesDropped(void);

// Dropped lines not yet reported in a log line, taken (so that one thread reports them)
// when `room` bytes fit for the report; else 0.
uint64_t TakeUnsaidLogDrops(uint32_t room);

// At exit: waits up to waitMs for stderr to take the rest, then restores its flags.
void FinishLogOutput(int waitMs);
