// Records come from a free list sized for one network per end, so joining never fails.
#include "relay/tables/network_turns.h"

#include <cstdlib>
#include <cstring>

// Keeps at most one end per network in the caller's turn queue and the rest in a list private to
// that network. JoinNetworkTurns ties an end to its network's record, QueueNetworkTurn puts it in
// the queue or behind its network's end, and LeaveNetworkTurns promotes the next one. With ends 5
// and 7 of one network and 9 of another queued in that order, the queue holds 5, 9; once 5 leaves,
// it holds 9, 7. A record remembers only which end has the turn, so the caller must pass the same
// queue throughout.
int CreateNetworkTurns(NetworkTurns* turns, uint32_t capacity) {
  *turns = NetworkTurns{};
  turns->capacity = capacity;
  // calloc leaves untouched records unbacked, so a large cap costs memory only when used.
  turns->records = (NetworkTurnRecord*)calloc(capacity, sizeof(NetworkTurnRecord));
  turns->freeRecords = (int32_t*)malloc(capacity * sizeof(int32_t));
  turns->recordOfEnd = (int32_t*)malloc(capacity * sizeof(int32_t));
  turns->waitingLinks = (ThrottleLink*)calloc(capacity, sizeof(ThrottleLink));
  if (turns->records == nullptr || turns->freeRecords == nullptr || turns->recordOfEnd == nullptr ||
      turns->waitingLinks == nullptr || !CreateKeyTable(&turns->networks, capacity))
    return 0;
  for (uint32_t i = 0; i < capacity; i++) {
    // Filled backwards because records are taken from the end: with capacity 4 the array is 3, 2,
    // 1, 0 and record 0 goes out first.
    turns->freeRecords[i] = (int32_t)(capacity - 1 - i);
    turns->recordOfEnd[i] = -1;
  }
  turns->freeCount = capacity;
  return 1;
}

void DestroyNetworkTurns(NetworkTurns* turns) {
  DestroyKeyTable(&turns->networks);
  free(turns->records);
  free(turns->freeRecords);
  free(turns->recordOfEnd);
  free(turns->waitingLinks);
  *turns = NetworkTurns{};
}

static int Known(const NetworkTurns* turns, int32_t index) {
  return index >= 0 && (uint32_t)index < turns->capacity;
}

static int32_t OpenRecord(NetworkTurns* turns, const uint8_t key[16], uint64_t hash) {
  KeyTableSlot* slot = FindKey(&turns->networks, key, hash);
  if (slot != nullptr) return (int32_t)slot->value;
  if (turns->freeCount == 0) return -1;
  int32_t record = turns->freeRecords[--turns->freeCount];
  slot = InsertKey(&turns->networks, key, hash, (uint32_t)record);
  if (slot == nullptr) {
    // Raising the count is enough to give the record back, as its number still lies at that place
    // in the array.
    turns->freeCount++;
    return -1;
  }
  NetworkTurnRecord* network = &turns->records[record];
  network->waiting = ThrottleQueue{turns->waitingLinks, turns->capacity, -1, -1, 0};
  memcpy(network->key, key, KeyTableKeyLength);
  network->hash = hash;
  network->inTurns = -1;
  network->ends = 0;
  return record;
}

void JoinNetworkTurns(NetworkTurns* turns, int32_t index, const uint8_t key[16], uint64_t hash) {
  if (!Known(turns, index) || turns->recordOfEnd[index] >= 0) return;
  int32_t record = OpenRecord(turns, key, hash);
  if (record < 0) return;
  turns->recordOfEnd[index] = record;
  turns->records[record].ends++;
  turns->joinedEnds++;
}

void QueueNetworkTurn(NetworkTurns* turns, ThrottleQueue* queue, int32_t index) {
  int32_t record = Known(turns, index) ? turns->recordOfEnd[index] : -1;
  if (record < 0) return PushThrottled(queue, index);  // not joined: a network of its own
  NetworkTurnRecord* network = &turns->records[record];
  // This also holds after the end was popped: until it leaves, the turn stays its own and asking
  // again queues nothing.
  if (network->inTurns == index) return;
  if (network->inTurns >= 0) return PushThrottled(&network->waiting, index);
  network->inTurns = index;
  PushThrottled(queue, index);
}

void LeaveNetworkTurns(NetworkTurns* turns, ThrottleQueue* queue, int32_t index) {
  int32_t record = Known(turns, index) ? turns->recordOfEnd[index] : -1;
  // An end without a record was pushed straight into the turn queue, so nobody is promoted in its
  // place.
  if (record < 0) return RemoveThrottled(queue, index);
  NetworkTurnRecord* network = &turns->records[record];
  turns->recordOfEnd[index] = -1;
  turns->joinedEnds--;
  if (network->inTurns == index) {
    RemoveThrottled(queue, index);
    // An empty list gives -1, which is also the mark for no end in the turn queue.
    network->inTurns = PopThrottled(&network->waiting);
    if (network->inTurns >= 0) PushThrottled(queue, network->inTurns);
  } else {
    RemoveThrottled(&network->waiting, index);
  }
  if (--network->ends > 0) return;
  KeyTableSlot* slot = FindKey(&turns->networks, network->key, network->hash);
  if (slot != nullptr) RemoveKeySlot(&turns->networks, slot);
  turns->freeRecords[turns->freeCount++] = record;
}

uint32_t JoinedEnds(const NetworkTurns* turns) { return turns->joinedEnds; }

uint32_t BusyNetworks(const NetworkTurns* turns) { return turns->networks.count; }
