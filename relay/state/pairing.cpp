// A held room waits under the room deadline and counts against its address's and its
// network's waiting rooms; a pair has one idle deadline, kept on the host's slot.
#include "relay/state/pairing.h"

#include "relay/state/conn_admission.h"
#include "relay/state/limit_keys.h"
#include "relay/tables/address_prefix.h"
#include "relay/tables/keyed_hash.h"

static uint8_t RejectionForRoom(RoomVerdict verdict) {
  switch (verdict) {
    case RoomSecondHost:
      return RejectSecondHost;
    case RoomNoHost:
      return RejectNoHost;
    case RoomAlreadyPaired:
      return RejectRoomPaired;
    // RoomHeld and RoomPaired are dealt with before this is called, so what lands here is a room
    // that could not be taken for some other cause.
    default:
      return RejectMaxConnections;
  }
}

// Puts the host's slot under two keys, its address prefix and its wider network, because
// WaitingRoomAllowed checks a cap on each. ReleaseRelayConn and PairRoom must take it out of both.
static void HoldRoom(RelayState* state, int32_t index, uint64_t now) {
  RelayConn* conn = &state->conns[index];
  LimitKey limitKey = ConnLimitKey(state, conn);
  LimitKey networkKey = NetworkKeyOf(state, conn->address);
  AddWaitingRoom(&state->waiting, limitKey.key, limitKey.hash, index);
  AddWaitingRoom(&state->networks, networkKey.key, networkKey.hash, index);
  // Goes together with leaving ConnHello: ReleaseRelayConn uncounts the hello of a slot still in
  // that state, so doing one without the other would count it off twice or not at all.
  EndPendingHello(state, conn);
  state->conns[index].state = ConnWaiting;
  // Room time starts when the room is held, not when the connection was opened.
  SetDeadline(&state->deadlines, RoomDeadline, index, now + state->timeouts.roomMs);
}

// Runs once for each end, so a pair whose two ends share a network adds two to that network's
// count.
static void CountPairedEnd(RelayState* state, int32_t index) {
  LimitKey networkKey = NetworkKeyOf(state, state->conns[index].address);
  AddWaitingRoom(&state->pairedEnds, networkKey.key, networkKey.hash, index);
}

// Turns a waiting host and a newly arrived viewer into a pair. Only the host is taken off the
// waiting lists, since the viewer never held a room; both ends are then counted in pairedEnds,
// where eviction looks for the biggest holder.
static void PairRoom(RelayState* state, int32_t viewer, int32_t host, uint64_t now) {
  RelayConn* v = &state->conns[viewer];
  RelayConn* h = &state->conns[host];
  EndPendingHello(state, v);
  RemoveWaitingRoom(&state->waiting, host);
  RemoveWaitingRoom(&state->networks, host);
  v->state = ConnPaired;
  h->state = ConnPaired;
  v->peer = host;
  h->peer = viewer;
  v->pairedMs = now;
  h->pairedMs = now;
  CountPairedEnd(state, host);
  CountPairedEnd(state, viewer);
  // The pair keeps a single deadline, on the host's slot. A deadline left on the viewer could
  // expire and close a pair that is still active.
  ClearDeadline(&state->deadlines, viewer);
  SetDeadline(&state->deadlines, IdleDeadline, host, now + state->timeouts.idleMs);
  state->counters.pairsTotal++;
}

// A host whose address or IPv6 network holds its share of waiting rooms is refused before
// it takes a room.
static int WaitingRoomAllowed(RelayState* state, const RelayConn* conn) {
  // Viewers hold no room, so the waiting caps do not concern them.
  if (HelloRole(&conn->hello) != RelayRoleHost) return 1;
  LimitKey limitKey = ConnLimitKey(state, conn);
  // The count excludes this host: with a cap of 4, a host whose address has 3 rooms waiting passes
  // and one with 4 is refused.
  if (WaitingRoomsOf(&state->waiting, limitKey.key, limitKey.hash) >= state->waiting.maxPerAddress) return 0;
  if (IsMappedIpv4(conn->address)) return 1;  // an IPv4 address is its own network
  LimitKey networkKey = NetworkKeyOf(state, conn->address);
  return WaitingRoomsOf(&state->networks, networkKey.key, networkKey.hash) < state->networks.maxPerAddress;
}

// Checks the waiting caps before JoinRoom, so a refused host has no room to give back. After a
// rejection the slot is still ConnHello, and its release uncounts the hello without touching the
// room, which may belong to another host.
static PairingStep JoinRelayRoom(RelayState* state, int32_t index, uint64_t now, uint8_t* reason) {
  RelayConn* conn = &state->conns[index];
  if (!WaitingRoomAllowed(state, conn)) {
    *reason = RejectMaxWaitingPerAddress;
    return StepRejected;
  }
  KeyedDigest digest = DigestBytes(HelloRoomId(&conn->hello), RelayRoomIdLength);
  // Kept in the slot because LeaveRoom needs the same digest when the connection ends.
  conn->roomHash = digest.hash;
  conn->roomTag = digest.tag;
  uint32_t host = 0;
  RoomVerdict verdict = JoinRoom(&state->rooms, HelloRoomId(&conn->hello), conn->roomHash,
                                 HelloRole(&conn->hello), (uint32_t)index, &host);
  if (verdict == RoomHeld) {
    HoldRoom(state, index, now);
    return StepHeld;
  }
  if (verdict == RoomPaired) {
    PairRoom(state, index, (int32_t)host, now);
    return StepPaired;
  }
  *reason = RejectionForRoom(verdict);
  return StepRejected;
}

// A hello may arrive in pieces: FeedHello gathers them in the slot, and StepNeedMore asks for the
// rest. Once it is complete, the room is joined in the same call.
PairingStep FeedRelayHello(RelayState* state, int32_t index, const uint8_t* data, size_t length, size_t* used,
                           uint64_t now, uint8_t* reason) {
  RelayConn* conn = &state->conns[index];
  HelloStatus status = FeedHello(&conn->hello, data, length, used);
  switch (status) {
    case HelloIncomplete:
      return StepNeedMore;
    // The CR test applies only while no hello byte is stored; a CR further into the magic gives
    // RejectBadMagic.
    case HelloBadMagic:
      // A hello never starts with CR; a PROXY header always does.
      *reason = conn->hello.length == 0 && data[*used] == 0x0D ? RejectUnexpectedProxyHeader : RejectBadMagic;
      return StepRejected;
    case HelloBadRole:
      *reason = RejectBadRole;
      return StepRejected;
    case HelloComplete:
      break;
  }
  return JoinRelayRoom(state, index, now, reason);
}
