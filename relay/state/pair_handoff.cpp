// A forwarding state counts its ends only by limits.open: its pairs have passed every
// cap on the policy thread.
#include "relay/state/pair_handoff.h"

#include <cstring>

// Address and room digests are not carried over, since a forwarding state uses neither the address
// table nor the rooms.
PairedEnd PairedEndOf(const RelayConn* conn) {
  PairedEnd end = {};
  end.hello = conn->hello;
  end.roomTag = conn->roomTag;
  memcpy(end.address, conn->address, 16);
  end.port = conn->port;
  end.openedMs = conn->openedMs;
  return end;
}

// The caller must have checked that a slot is free. The increment of limits.open is undone by
// ReleaseRelayConn's forwarding branch.
static int32_t TakeSlot(RelayState* state, const PairedEnd* end, uint64_t pairedMs) {
  int32_t index = TakeFreeSlot(state, ConnPaired);
  RelayConn* conn = &state->conns[index];
  conn->hello = end->hello;
  conn->roomTag = end->roomTag;
  memcpy(conn->address, end->address, 16);
  conn->port = end->port;
  conn->openedMs = end->openedMs;
  conn->pairedMs = pairedMs;
  state->limits.open++;
  return index;
}

int AdoptRelayPair(RelayState* state, const PairedEnd* host, const PairedEnd* viewer, uint64_t pairedMs,
                   uint64_t now, int32_t* hostIndex, int32_t* viewerIndex) {
  // Both slots are checked for up front: with one free, nothing is taken and no half pair needs
  // undoing.
  if (state->freeCount < 2) return 0;
  int32_t h = TakeSlot(state, host, pairedMs);
  int32_t v = TakeSlot(state, viewer, pairedMs);
  state->conns[h].peer = v;
  state->conns[v].peer = h;
  // Later traffic finds this slot by the role in the hello, so `host` must carry the host's hello.
  SetDeadline(&state->deadlines, IdleDeadline, h, now + state->timeouts.idleMs);
  *hostIndex = h;
  *viewerIndex = v;
  return 1;
}

// Needs a paired connection, as `peer` is used as an index. State and peers stay as they are, so a
// later release still leaves the room through LeavePair. The descriptors are only forgotten here,
// not closed.
void HandOffRelayPair(RelayState* state, int32_t index) {
  int32_t ends[2] = {index, state->conns[index].peer};
  for (int32_t end : ends) {
    state->conns[end].handedOff = 1;
    state->conns[end].fd = -1;
    ClearDeadline(&state->deadlines, end);
  }
}
