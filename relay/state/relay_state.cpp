// The state's slots: made once at start (calloc leaves untouched slots unbacked, so a
// large cap costs memory only when used), taken and freed by the transitions.
#include "relay/state/relay_state.h"

#include <cstdlib>
#include <cstring>

#include "relay/tables/address_prefix.h"

// Allocates a state record with its tables, then lends out connection slots by index from a stack
// of free ones. A slot's generation outlives each clearing and goes up by one when the slot is
// freed, so an index alone never has to identify a connection. The record is zeroed before the
// first allocation, so when a create call returns 0 midway, the slot arrays it did not get are
// null.
static int CreateSlots(RelayState* state, uint32_t capacity, RelayTimeouts timeouts) {
  memset(state, 0, sizeof(*state));
  state->capacity = capacity;
  state->timeouts = timeouts;
  state->bufferBudget = UINT64_MAX;
  state->conns = (RelayConn*)calloc(capacity, sizeof(RelayConn));
  state->freeSlots = (int32_t*)calloc(capacity, sizeof(int32_t));
  state->links = (DeadlineLink*)calloc(capacity, sizeof(DeadlineLink));
  if (state->conns == nullptr || state->freeSlots == nullptr || state->links == nullptr) return 0;
  // Filled downwards so that the lowest slot is on top: with capacity 4 the stack holds 3, 2, 1, 0
  // and slot 0 is taken first. A high slot is taken only when that many connections are open at
  // once.
  for (uint32_t i = 0; i < capacity; i++) state->freeSlots[i] = (int32_t)(capacity - 1 - i);
  state->freeCount = capacity;
  InitDeadlineLists(&state->deadlines, state->links, capacity);
  return 1;
}

int CreateRelayState(RelayState* state, uint32_t maxConnections, uint32_t maxPerAddress,
                     RelayTimeouts timeouts) {
  if (!CreateSlots(state, maxConnections, timeouts)) return 0;
  if (!CreateRoomTable(&state->rooms, maxConnections)) return 0;
  if (!CreateConnLimits(&state->limits, maxConnections, maxPerAddress)) return 0;
  if (!CreatePendingHellos(&state->hellos, maxConnections)) return 0;
  if (!CreateWaitingRooms(&state->waiting, maxConnections)) return 0;
  if (!CreateWaitingRooms(&state->networks, maxConnections)) return 0;
  if (!CreateWaitingRooms(&state->pairedEnds, maxConnections)) return 0;
  // CreateWaitingRooms has just set the per-address cap of 32; this table counts whole networks,
  // so its cap of 256 has to be written after that call.
  state->networks.maxPerAddress = DefaultMaxWaitingPerNetwork;
  state->ipv6NetworkBits = DefaultIpv6NetworkBits;
  state->pairEvictionFloor = DefaultPairEvictionFloor;
  state->ipv6PrefixBits = DefaultIpv6PrefixBits;
  return 1;
}

// The room and waiting tables keep null slot arrays here, so JoinRoom and AddWaitingRoom must not
// be called on such a state: FindKey would read through null.
int CreateForwardingState(RelayState* state, uint32_t capacity, RelayTimeouts timeouts) {
  if (!CreateSlots(state, capacity, timeouts)) return 0;
  state->forwardingOnly = 1;
  state->limits.maxConnections = capacity;
  return 1;
}

void DestroyRelayState(RelayState* state) {
  // The null test matters after a failed create, when capacity is already set but conns may be
  // null.
  for (uint32_t i = 0; state->conns != nullptr && i < state->capacity; i++)
    free(state->conns[i].pending.data);
  free(state->conns);
  free(state->freeSlots);
  free(state->links);
  DestroyRoomTable(&state->rooms);
  DestroyConnLimits(&state->limits);
  DestroyPendingHellos(&state->hellos);
  DestroyWaitingRooms(&state->waiting);
  DestroyWaitingRooms(&state->networks);
  DestroyWaitingRooms(&state->pairedEnds);
  memset(state, 0, sizeof(*state));
}

void ConfigureRelayAdmission(RelayState* state, uint32_t maxPending, uint32_t maxPendingPerAddress,
                             uint32_t maxWaitingPerAddress, uint8_t ipv6PrefixBits) {
  state->hellos.maxPending = maxPending;
  state->hellos.maxPerAddress = maxPendingPerAddress;
  state->waiting.maxPerAddress = maxWaitingPerAddress;
  state->ipv6PrefixBits = ipv6PrefixBits;
  // Zero marks the remembered digest as absent, so a key cut at the former prefix length is
  // forgotten.
  state->lastKeyHash = 0;
}

void ConfigureWaitingNetworks(RelayState* state, uint32_t maxWaitingPerNetwork, uint8_t ipv6NetworkBits) {
  state->networks.maxPerAddress = maxWaitingPerNetwork;
  state->ipv6NetworkBits = ipv6NetworkBits;
}

int32_t TakeFreeSlot(RelayState* state, uint8_t connState) {
  // With freeCount at 0 the decrement would wrap and index far past the array, hence the caller's
  // check.
  int32_t index = state->freeSlots[--state->freeCount];
  RelayConn* conn = &state->conns[index];
  uint32_t generation = conn->generation;
  memset(conn, 0, sizeof(*conn));
  // Zero is a valid descriptor and a valid slot index, so both fields need -1 after the clearing.
  conn->fd = -1;
  conn->generation = generation;
  conn->state = connState;
  conn->peer = -1;
  return index;
}

void FreeSlot(RelayState* state, int32_t index) {
  RelayConn* conn = &state->conns[index];
  // Subtracts end whatever start is, so the budget must have been charged with the full end. It
  // has to happen before the record is cleared.
  if (conn->pending.data != nullptr) state->bufferedBytes -= conn->pending.end;
  free(conn->pending.data);
  uint32_t generation = conn->generation + 1;
  memset(conn, 0, sizeof(*conn));
  conn->fd = -1;
  conn->peer = -1;
  conn->generation = generation;
  // The freed slot is the next one taken; freed at generation 7, it comes back as 8.
  state->freeSlots[state->freeCount++] = index;
}

void CopyRelayFigures(RelayState* copy, const RelayState* state) {
  // The copy shares every table pointer with the original, so it must not be passed to
  // DestroyRelayState.
  std::mutex* lock = state->limits.lock;
  if (lock != nullptr) lock->lock();
  *copy = *state;
  if (lock != nullptr) lock->unlock();
}
