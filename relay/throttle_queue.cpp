// A ring of connection indices.
#include "relay/throttle_queue.h"

#include <cstdlib>

// Stores waiting connection indices in a fixed circular array, where head marks the oldest entry
// and count says how many follow. Pushing and popping move these two figures; removal from the
// middle shifts later entries.
int CreateThrottleQueue(ThrottleQueue* queue, uint32_t capacity) {
  queue->slots = (int32_t*)calloc(capacity, sizeof(int32_t));
  queue->capacity = capacity;
  queue->head = queue->count = 0;
  return queue->slots != nullptr;
}

void DestroyThrottleQueue(ThrottleQueue* queue) {
  free(queue->slots);
  queue->slots = nullptr;
  queue->capacity = queue->head = queue->count = 0;
}

// With capacity 4 and head 3, offset 2 lands in slot 1. The capacity must not be 0 here; callers
// return first when the queue is empty or full.
static uint32_t RingAt(const ThrottleQueue* queue, uint32_t offset) {
  return (queue->head + offset) % queue->capacity;
}

void PushThrottled(ThrottleQueue* queue, int32_t index) {
  if (queue->count == queue->capacity) return;  // each connection is queued at most once
  queue->slots[RingAt(queue, queue->count)] = index;
  queue->count++;
}

int32_t PeekThrottled(const ThrottleQueue* queue) {
  return queue->count == 0 ? -1 : queue->slots[queue->head];
}

int32_t PopThrottled(ThrottleQueue* queue) {
  if (queue->count == 0) return -1;
  int32_t index = queue->slots[queue->head];
  queue->head = RingAt(queue, 1);
  queue->count--;
  return index;
}

void RemoveThrottled(ThrottleQueue* queue, int32_t index) {
  uint32_t at = 0;
  while (at < queue->count && queue->slots[RingAt(queue, at)] != index) at++;
  if (at == queue->count) return;
  // Closes the gap from behind, keeping the order: removing 7 from 5, 7, 9 moves 9 into its place
  // while head stays put.
  for (; at + 1 < queue->count; at++) queue->slots[RingAt(queue, at)] = queue->slots[RingAt(queue, at + 1)];
  queue->count--;
}
