// The log's bounded buffer: whole lines go in while they fit, the writer takes bytes
// out as the output accepts them, and a line that does not fit is dropped and counted,
// never split. Portable (platform-free).
#pragma once
#include <cstdint>

struct LogBuffer {
  char* bytes;  // a ring of `size` bytes
  uint32_t size, start, length;
  uint64_t droppedTotal;   // lines dropped since start
  uint64_t droppedUnsaid;  // dropped lines not yet reported in a log line
};

void InitLogBuffer(LogBuffer* buffer, char* bytes, uint32_t size);

// Appends the whole line, or drops and counts it. Returns 1 when it was kept.
int AppendLogLine(LogBuffer* buffer, const char* line, uint32_t length);

// 1 when `length` more bytes fit.
int LogBufferFits(const LogBuffer* buffer, uint32_t length);

// The oldest bytes that lie contiguously in the ring; returns their count (0 when empty).
uint32_t LogBufferSpan(const LogBuffer* buffer, const char** data);

// Forgets n bytes from the front, n at most what LogBufferSpan returned.
void ConsumeLogBytes(LogBuffer* buffer, uint32_t n);
