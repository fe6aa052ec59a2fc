// What the policy thread and the forwarding threads share: the queues between them
// (pairs handed over, ends closed), their eventfds, and the figures the policy thread
// reads (atomics the workers store).
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "relay/server/server.h"
#include "relay/state/pair_handoff.h"

struct HandedEnd {
  int fd;
  PairedEnd end;
};

// The policy thread's slot of an end, and its generation.
struct EndOrigin {
  int32_t index;
  uint32_t generation;
};

struct HandedPair {
  HandedEnd host, viewer;
  EndOrigin hostOrigin, viewerOrigin;
  uint64_t pairedMs;
};

struct ClosedEnd {
  EndOrigin origin;
  uint8_t reason;
  uint32_t worker;
};

// Holds at most one entry per connection the relay can have, so a push never finds it full.
template <typename Entry>
struct Ring {
  Entry* entries;
  uint32_t capacity, head, count;
};

template <typename Entry>
inline int CreateRing(Ring<Entry>* ring, uint32_t capacity) {
  ring->entries = (Entry*)calloc(capacity, sizeof(Entry));
  ring->capacity = capacity;
  return ring->entries != nullptr;
}

template <typename Entry>
inline int PushRing(Ring<Entry>* ring, const Entry* entry) {
  if (ring->count == ring->capacity) return 0;
  ring->entries[(ring->head + ring->count) % ring->capacity] = *entry;
  ring->count++;
  return 1;
}

template <typename Entry>
inline int PopRing(Ring<Entry>* ring, Entry* entry) {
  if (ring->count == 0) return 0;
  *entry = ring->entries[ring->head];
  ring->head = (ring->head + 1) % ring->capacity;
  ring->count--;
  // An empty ring starts again at its first entry, so only as many pages are touched as
  // the longest backlog needs, not the whole ring's.
  if (ring->count == 0) ring->head = 0;
  return 1;
}

struct RelayWorker {
  RelayServer server;  // the worker's own forwarding state
  uint32_t index;
  std::thread thread;
  int wakeFd;
  std::mutex inboxLock;
  Ring<HandedPair> inbox;
  std::atomic<uint8_t> stop;
  EndOrigin* origins;  // per slot of the worker's state
  int32_t* slotOfOrigin;          // per slot of the policy thread's state: the slot here it was given
  Ring<EndOrigin> evictions;      // pairs the policy thread has evicted, by an end's origin; under inboxLock
  uint32_t ends;       // handed over and not yet closed; the policy thread's count
  std::atomic<uint64_t> hostToViewerBytes, viewerToHostBytes, budgetWaits;
  std::atomic<uint32_t> busyEnds;  // networks waiting for bandwidth tokens, the most of the last two windows
  uint32_t busyThisWindow, busyLastWindow;  // the worker's own: the most waiting in each window
  uint64_t busyWindowEndsMs;
};

struct RelayWorkers {
  RelayWorker* workers;
  uint32_t count;
  uint32_t nextPick;  // where the search for the least loaded starts: spreads ties
  uint8_t stopped;
  std::atomic<uint64_t> bufferedBytes;
  int closedFd;
  std::mutex closedLock;
  Ring<ClosedEnd> closed;
};
