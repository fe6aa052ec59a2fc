// Only the relay-wide places are made room for: a newcomer that its own address's caps
// refuse is refused, whatever gives way.
#include "relay/state/eviction.h"

#include "relay/state/limit_keys.h"

int32_t OldestPendingHello(const RelayState* state) { return state->deadlines.lists[HelloDeadline].head; }

static int RelayWidePlacesTaken(const RelayState* state, int helloArrived) {
  return state->freeCount == 0 || OpenConnections(&state->limits) >= state->limits.maxConnections ||
         (!helloArrived && PendingHellosFull(&state->hellos));
}

int32_t EvictableHello(const RelayState* state, uint32_t turn) {
  int32_t oldest = OldestPendingHello(state);
  if (oldest < 0 || state->conns[oldest].admittedTurn >= turn) return -1;
  return oldest;
}

int32_t HelloToEvict(RelayState* state, const uint8_t address[16], int helloArrived, uint32_t turn) {
  if (!RelayWidePlacesTaken(state, helloArrived)) return -1;
  LimitKey limitKey = LimitKeyOf(state, address);
  if (ConnectionsOf(&state->limits, limitKey.key, limitKey.hash) >= state->limits.maxPerAddress) return -1;
  if (!helloArrived && !PendingHelloAllowed(&state->hellos, limitKey.key, limitKey.hash)) return -1;
  return EvictableHello(state, turn);
}

static int ConnectionTableFull(const RelayState* state) {
  return state->freeCount == 0 || OpenConnections(&state->limits) >= state->limits.maxConnections;
}

// What the newcomer's network holds, or UINT32_MAX when it may not be made room for:
// the table has places, or its own address is at its cap.
static uint32_t NewcomerHoldings(RelayState* state, const uint8_t address[16]) {
  if (!ConnectionTableFull(state)) return UINT32_MAX;
  LimitKey limitKey = LimitKeyOf(state, address);
  if (ConnectionsOf(&state->limits, limitKey.key, limitKey.hash) >= state->limits.maxPerAddress)
    return UINT32_MAX;
  LimitKey networkKey = NetworkKeyOf(state, address);
  return WaitingRoomsOf(&state->networks, networkKey.key, networkKey.hash) +
         WaitingRoomsOf(&state->pairedEnds, networkKey.key, networkKey.hash);
}

int32_t RoomToEvict(RelayState* state, const uint8_t address[16]) {
  uint32_t holds = NewcomerHoldings(state, address);
  // Closing a room of a network that would then hold no more than the newcomer's would not be
  // fair; nor would closing one while another network holds more in pairs.
  if (holds == UINT32_MAX || holds + 1 >= state->networks.topCount) return -1;
  if (state->networks.topCount < state->pairedEnds.topCount) return -1;
  return OldestRoomOfTopHolder(&state->networks);
}

int32_t PairToEvict(RelayState* state, const uint8_t address[16]) {
  uint32_t holds = NewcomerHoldings(state, address);
  uint32_t top = state->pairedEnds.topCount;
  if (holds == UINT32_MAX || top < state->pairEvictionFloor || top < 2 * ((uint64_t)holds + 1)) return -1;
  return OldestRoomOfTopHolder(&state->pairedEnds);
}

int32_t RoomToEvictBlind(const RelayState* state) {
  return state->networks.topCount > 1 ? OldestRoomOfTopHolder(&state->networks) : -1;
}

int32_t PairToEvictBlind(const RelayState* state) {
  uint32_t top = state->pairedEnds.topCount;
  if (top < state->pairEvictionFloor || top <= state->networks.topCount) return -1;
  return OldestRoomOfTopHolder(&state->pairedEnds);
}

IntakeStep NextIntakeStep(RelayState* state, uint32_t intakeOpen, uint32_t intakeCapacity,
                          int headerEvictable, uint32_t turn, int32_t* victim) {
  int intakeFull = intakeOpen >= intakeCapacity;
  if (!intakeFull && OpenConnections(&state->limits) + intakeOpen < state->limits.maxConnections)
    return IntakeAdmit;
  if (headerEvictable && intakeOpen > 0) return IntakeEvictHeader;
  if (intakeFull) return IntakeRefuse;
  if ((*victim = EvictableHello(state, turn)) >= 0) return IntakeEvictHello;
  if ((*victim = PairToEvictBlind(state)) >= 0) return IntakeEvictPair;
  if ((*victim = RoomToEvictBlind(state)) >= 0) return IntakeEvictRoom;
  return IntakeRefuse;
}
