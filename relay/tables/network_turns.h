// Turns by network: of the ends waiting for the relay-wide tokens, one per network stands
// in the turn queue and the network's others wait behind it in their network's own list,
// so each network gets one turn per round however many ends it has. Every operation is
// O(1) per end. Portable (platform-free).
#pragma once
#include <cstdint>

#include "relay/tables/key_table.h"
#include "relay/tables/throttle_queue.h"

struct NetworkTurnRecord {
  ThrottleQueue waiting;           // the network's ends behind the one in the turn queue
  uint8_t key[KeyTableKeyLength];  // the table's slots move as keys leave, so it is found again by key
  uint64_t hash;
  int32_t inTurns;  // the network's end in the turn queue, else -1
  uint32_t ends;    // joined and not yet left
};

struct NetworkTurns {
  KeyTable networks;  // network key -> record index
  NetworkTurnRecord* records;
  int32_t* freeRecords;
  uint32_t freeCount;
  int32_t* recordOfEnd;        // per end index, -1 while it has not joined
  ThrottleLink* waitingLinks;  // shared by every network's list: an end is in one at most
  uint32_t capacity;
  uint32_t joinedEnds;
};

// Room for ends 0 to capacity - 1. Returns 1, or 0 when memory is short.
int CreateNetworkTurns(NetworkTurns* turns, uint32_t capacity);
void DestroyNetworkTurns(NetworkTurns* turns);

// The end is counted under its network (key and its keyed hash) until it leaves; an end
// already joined stays where it is.
void JoinNetworkTurns(NetworkTurns* turns, int32_t index, const uint8_t key[16], uint64_t hash);

// A joined end asks for its turn: into `queue` when no end of its network is there,
// else behind the others of its network.
void QueueNetworkTurn(NetworkTurns* turns, ThrottleQueue* queue, int32_t index);

// The end leaves, from `queue` or its network's list; when it stood in `queue` (or was
// just popped from it) the next end of its network takes its place at the back.
void LeaveNetworkTurns(NetworkTurns* turns, ThrottleQueue* queue, int32_t index);

// Ends joined, in the turn queue, behind it or elsewhere (an end short of its own tokens).
uint32_t JoinedEnds(const NetworkTurns* turns);

// Networks with at least one end joined.
uint32_t BusyNetworks(const NetworkTurns* turns);
