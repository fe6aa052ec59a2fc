// The fuzz input of the session-message targets: a sequence of messages as one
// end receives them, each copied to a heap block of exactly its length so that
// the sanitizer sees any read past a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Reads the fuzz input front to back; every read is checked against what remains.
struct MessageStream {
  const uint8_t* data;
  size_t size;
  size_t at;
};

inline int StreamByte(MessageStream* stream, uint8_t* byte) {
  if (stream->at >= stream->size) return 0;
  *byte = stream->data[stream->at++];
  return 1;
}

// The next count bytes (fewer when the input ends first) in a block of exactly
// that many; null for none. The caller frees it.
inline uint8_t* StreamMessage(MessageStream* stream, size_t* count) {
  size_t left = stream->size - stream->at;
  if (*count > left) *count = left;
  if (*count == 0) return nullptr;
  uint8_t* message = static_cast<uint8_t*>(malloc(*count));
  memcpy(message, stream->data + stream->at, *count);
  stream->at += *count;
  return message;
}
