// Connections waiting for bandwidth tokens, first in first out, so that the one that
// waited longest is served first and the relay-wide cap is shared in turn. A list
// linked through one record per connection slot: every operation is O(1), so
// thousands of capped ends closing at once cost no more than their number. Portable
// (platform-free).
#pragma once
#include <cstdint>

struct ThrottleLink {
  int32_t prev, next;
  uint64_t readyNs;  // when the connection may read again, if the queue's user keeps it
  uint8_t queued;
};

struct ThrottleQueue {
  ThrottleLink* links;  // one per connection index below `capacity`
  uint32_t capacity;
  int32_t head, tail;
  uint32_t count;
};

// Room for connections 0 to capacity - 1, each queued at most once. Returns 1, or 0
// when memory is short.
int CreateThrottleQueue(ThrottleQueue* queue, uint32_t capacity);
void DestroyThrottleQueue(ThrottleQueue* queue);

// Appends `index`; an index already queued keeps its place.
void PushThrottled(ThrottleQueue* queue, int32_t index);
// Appends `index` with the time it may read again (see ThrottledReadyNs).
void PushThrottledUntil(ThrottleQueue* queue, int32_t index, uint64_t readyNs);

// The connection at the head, or -1 when the queue is empty.
int32_t PeekThrottled(const ThrottleQueue* queue);
int32_t PopThrottled(ThrottleQueue* queue);

// The time given to PushThrottledUntil for a queued `index`.
uint64_t ThrottledReadyNs(const ThrottleQueue* queue, int32_t index);

// Takes `index` out wherever it is, keeping the order of the rest; nothing when it is
// not queued.
void RemoveThrottled(ThrottleQueue* queue, int32_t index);
