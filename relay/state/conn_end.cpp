// A pair's idle deadline is kept on its host's slot; a forwarding state has no rooms and
// counts its ends only by limits.open.
#include "relay/state/conn_end.h"

#include "relay/state/conn_admission.h"
#include "relay/state/limit_keys.h"

// Gives the host's slot from either end of a pair. A viewer reaches it only through `peer`, so
// callers need the pair still linked.
static int32_t HostOf(const RelayState* state, int32_t index) {
  const RelayConn* conn = &state->conns[index];
  return HelloRole(&conn->hello) == RelayRoleHost ? index : conn->peer;
}

void NoteRelayTraffic(RelayState* state, int32_t index, uint64_t now) {
  // Flushing and lingering ends have no idle deadline to renew; ExtendRelayLinger moves theirs.
  if (state->conns[index].state != ConnPaired) return;
  int32_t host = HostOf(state, index);
  DeadlineLink* link = &state->links[host];
  // Within one millisecond the list order cannot change; skip the relink.
  if (link->at == now + state->timeouts.idleMs) return;
  SetDeadline(&state->deadlines, IdleDeadline, host, now + state->timeouts.idleMs);
}

void ExtendRelayLinger(RelayState* state, int32_t index, uint64_t now) {
  SetDeadline(&state->deadlines, LingerDeadline, index, now + state->timeouts.lingerMs);
}

static int32_t LeavePair(RelayState* state, int32_t index, uint8_t reason, uint64_t now) {
  RelayConn* conn = &state->conns[index];
  int32_t partner = conn->peer;
  int32_t host = HostOf(state, index);
  if (!state->forwardingOnly) {
    // The room is left under the host's slot whichever end goes, the same slot that holds the
    // pair's idle deadline.
    LeaveRoom(&state->rooms, HelloRoomId(&conn->hello), conn->roomHash, (uint32_t)host);
    RemoveWaitingRoom(&state->pairedEnds, index);
    RemoveWaitingRoom(&state->pairedEnds, partner);
  }
  RelayConn* left = &state->conns[partner];
  // With this state and no peer, the partner's own release later skips LeavePair and returns -1.
  left->state = ConnFlushing;
  left->peer = -1;
  left->endReason = reason;
  // Copied now, because ReleaseRelayConn frees the leaving slot soon after this returns.
  left->peerBytesOut = conn->bytesOut;
  ExtendRelayLinger(state, partner, now);
  conn->peer = -1;
  return partner;
}

int32_t ReleaseRelayConn(RelayState* state, int32_t index, uint8_t reason, uint64_t now) {
  RelayConn* conn = &state->conns[index];
  int32_t partner = -1;
  if (conn->state == ConnWaiting) {
    LeaveRoom(&state->rooms, HelloRoomId(&conn->hello), conn->roomHash, (uint32_t)index);
    RemoveWaitingRoom(&state->waiting, index);
    RemoveWaitingRoom(&state->networks, index);
  }
  if (conn->state == ConnPaired) partner = LeavePair(state, index, reason, now);
  // LeavePair leaves this slot's state at ConnPaired, so the pair is counted here, and only once:
  // its partner is ConnFlushing by the time it is released and adds nothing.
  if (conn->state == ConnHello || conn->state == ConnWaiting || conn->state == ConnPaired)
    state->counters.ends[reason]++;
  if (conn->state == ConnHello) EndPendingHello(state, conn);
  ClearDeadline(&state->deadlines, index);
  // AdoptRelayPair raises limits.open directly and makes no per-address entry; ReleaseConnection
  // would find no key and leave the count as it was.
  if (state->forwardingOnly) {
    state->limits.open--;
  } else {
    // The key is rebuilt from the slot's address and digest, so this has to come before FreeSlot.
    LimitKey limitKey = ConnLimitKey(state, conn);
    ReleaseConnection(&state->limits, limitKey.key, limitKey.hash);
  }
  FreeSlot(state, index);
  return partner;
}

// Tries the lists in enum order from HelloDeadline, so entry 0 of ReasonOf is never read. A
// lingering end reports the reason LeavePair stored in its slot instead of one from the table.
int32_t ExpiredRelayConn(RelayState* state, uint64_t now, uint8_t* reason) {
  static const uint8_t ReasonOf[DeadlineListCount] = {0, RejectHelloTimeout, CloseRoomExpired, CloseIdle, 0};
  for (uint8_t list = HelloDeadline; list < DeadlineListCount; list++) {
    int32_t index = ExpiredDeadline(&state->deadlines, list, now);
    if (index < 0) continue;
    *reason = list == LingerDeadline ? state->conns[index].endReason : ReasonOf[list];
    return index;
  }
  return -1;
}
