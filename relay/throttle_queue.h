// Connections waiting for bandwidth tokens, first in first out, so that the one that
// waited longest is served first and the relay-wide cap is shared in turn. Portable
// (platform-free).
#pragma once
#include <cstdint>

struct ThrottleQueue {
  int32_t* slots;  // a ring of `capacity` connection indices
  uint32_t capacity, head, count;
};

// Room for `capacity` connections, each queued at most once. Returns 1, or 0 when memory is short.
int CreateThrottleQueue(ThrottleQueue* queue, uint32_t capacity);
void DestroyThrottleQueue(ThrottleQueue* queue);

void PushThrottled(ThrottleQueue* queue, int32_t index);

// The connection at the head, or -1 when the queue is empty.
int32_t PeekThrottled(const ThrottleQueue* queue);
int32_t PopThrottled(ThrottleQueue* queue);

// Takes `index` out wherever it is, keeping the order of the rest. O(count): a
// connection leaves this way only when it closes while waiting.
void RemoveThrottled(ThrottleQueue* queue, int32_t index);
