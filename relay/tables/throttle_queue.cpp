// A doubly linked list through one record per connection index.
#include "relay/tables/throttle_queue.h"

#include <cstdlib>

// Keeps a first-in, first-out list whose links live in an array indexed by connection, so an entry
// is found and unlinked without a search. Pushes append at the tail, pops take the head through
// RemoveThrottled, and -1 stands for no neighbour or an empty list. The links of an index mean
// something only while its queued flag is set.
int CreateThrottleQueue(ThrottleQueue* queue, uint32_t capacity) {
  // calloc leaves untouched records unbacked, so a large cap costs memory only when used.
  queue->links = (ThrottleLink*)calloc(capacity, sizeof(ThrottleLink));
  queue->capacity = capacity;
  queue->head = queue->tail = -1;
  queue->count = 0;
  return queue->links != nullptr;
}

void DestroyThrottleQueue(ThrottleQueue* queue) {
  free(queue->links);
  queue->links = nullptr;
  queue->capacity = queue->count = 0;
  queue->head = queue->tail = -1;
}

static int Queueable(const ThrottleQueue* queue, int32_t index) {
  return index >= 0 && (uint32_t)index < queue->capacity;
}

void PushThrottledUntil(ThrottleQueue* queue, int32_t index, uint64_t readyNs) {
  // A second push changes nothing, so the time given by the first one stands too.
  if (!Queueable(queue, index) || queue->links[index].queued) return;
  ThrottleLink* link = &queue->links[index];
  link->prev = queue->tail;
  link->next = -1;
  link->readyNs = readyNs;
  link->queued = 1;
  if (queue->tail >= 0)
    queue->links[queue->tail].next = index;
  else
    queue->head = index;
  queue->tail = index;
  queue->count++;
}

void PushThrottled(ThrottleQueue* queue, int32_t index) { PushThrottledUntil(queue, index, 0); }

int32_t PeekThrottled(const ThrottleQueue* queue) { return queue->head; }

// Gives 0 for an index out of range or already removed, since removal clears the time.
uint64_t ThrottledReadyNs(const ThrottleQueue* queue, int32_t index) {
  return Queueable(queue, index) ? queue->links[index].readyNs : 0;
}

// The queued flag belongs to the link, not to the list. When several queues share one links array,
// the caller must pass the queue that holds the index, or another list's head, tail and count go
// wrong.
void RemoveThrottled(ThrottleQueue* queue, int32_t index) {
  if (!Queueable(queue, index) || !queue->links[index].queued) return;
  ThrottleLink* link = &queue->links[index];
  if (link->prev >= 0)
    queue->links[link->prev].next = link->next;
  else
    queue->head = link->next;
  if (link->next >= 0)
    queue->links[link->next].prev = link->prev;
  else
    queue->tail = link->prev;
  *link = ThrottleLink{-1, -1, 0, 0};
  queue->count--;
}

int32_t PopThrottled(ThrottleQueue* queue) {
  int32_t index = queue->head;
  if (index >= 0) RemoveThrottled(queue, index);
  return index;
}
