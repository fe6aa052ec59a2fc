// A byte ring of whole lines.
#include "relay/log/log_buffer.h"

#include <cstring>

void InitLogBuffer(LogBuffer* buffer, char* bytes, uint32_t size) {
  memset(buffer, 0, sizeof(*buffer));
  buffer->bytes = bytes;
  buffer->size = size;
}

// Subtracting from the size cannot wrap, since the held length never exceeds it; adding the two
// lengths could overflow.
int LogBufferFits(const LogBuffer* buffer, uint32_t length) { return length <= buffer->size - buffer->length; }

int AppendLogLine(LogBuffer* buffer, const char* line, uint32_t length) {
  if (!LogBufferFits(buffer, length)) {
    buffer->droppedTotal++;
    buffer->droppedUnsaid++;
    return 0;
  }
  uint32_t end = (buffer->start + buffer->length) % buffer->size;
  // With size 10, start 6 and length 2, a 5-byte line puts 2 bytes at offset 8 and 3 at offset 0.
  uint32_t first = buffer->size - end < length ? buffer->size - end : length;
  memcpy(buffer->bytes + end, line, first);
  memcpy(buffer->bytes, line + first, length - first);
  buffer->length += length;
  return 1;
}

uint32_t LogBufferSpan(const LogBuffer* buffer, const char** data) {
  *data = buffer->bytes + buffer->start;
  // Bytes that wrapped to the front come only with the next call, after these are consumed.
  uint32_t toEnd = buffer->size - buffer->start;
  return buffer->length < toEnd ? buffer->length : toEnd;
}

void ConsumeLogBytes(LogBuffer* buffer, uint32_t n) {
  if (n > buffer->length) n = buffer->length;
  buffer->start = (buffer->start + n) % buffer->size;
  buffer->length -= n;
  // Restarting at 0 keeps the next line in one span.
  if (buffer->length == 0) buffer->start = 0;
}
