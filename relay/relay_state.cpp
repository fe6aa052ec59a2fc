// Connection state transitions: admission, hello, holding and pairing rooms, the end of
// a pair and expiry. A connection is in at most one deadline list at any time.
#include "relay/relay_state.h"

#include <cstdlib>
#include <cstring>

#include "relay/address_prefix.h"
#include "relay/keyed_hash.h"

// Zeroes `state` before anything else, so a state that already owns memory must be destroyed
// first. When an allocation fails it returns 0 without freeing the others; DestroyRelayState
// releases whatever was obtained.
static int CreateSlots(RelayState* state, uint32_t capacity, RelayTimeouts timeouts) {
  memset(state, 0, sizeof(*state));
  state->capacity = capacity;
  state->timeouts = timeouts;
  // With the largest possible value the budget holds nobody back until a caller sets a smaller
  // one.
  state->bufferBudget = UINT64_MAX;
  // calloc leaves untouched slots unbacked, so a large cap costs memory only when used.
  state->conns = (RelayConn*)calloc(capacity, sizeof(RelayConn));
  state->freeSlots = (int32_t*)calloc(capacity, sizeof(int32_t));
  state->links = (DeadlineLink*)calloc(capacity, sizeof(DeadlineLink));
  if (state->conns == nullptr || state->freeSlots == nullptr || state->links == nullptr) return 0;
  // The free list is a stack popped from its end, so it is filled backwards to hand out low slots
  // first: with capacity 4 it holds 3, 2, 1, 0 and the first connection gets slot 0.
  for (uint32_t i = 0; i < capacity; i++) state->freeSlots[i] = (int32_t)(capacity - 1 - i);
  state->freeCount = capacity;
  InitDeadlineLists(&state->deadlines, state->links, capacity);
  return 1;
}

// Each table is sized for `maxConnections`, since one connection takes at most one entry in each.
// On 0 the state may be partly built, and the caller should pass it to DestroyRelayState.
int CreateRelayState(RelayState* state, uint32_t maxConnections, uint32_t maxPerAddress,
                     RelayTimeouts timeouts) {
  if (!CreateSlots(state, maxConnections, timeouts)) return 0;
  if (!CreateRoomTable(&state->rooms, maxConnections)) return 0;
  if (!CreateConnLimits(&state->limits, maxConnections, maxPerAddress)) return 0;
  if (!CreatePendingHellos(&state->hellos, maxConnections)) return 0;
  if (!CreateWaitingRooms(&state->waiting, maxConnections)) return 0;
  if (!CreateWaitingRooms(&state->networks, maxConnections)) return 0;
  state->networks.maxPerAddress = DefaultMaxWaitingPerNetwork;
  state->ipv6NetworkBits = DefaultIpv6NetworkBits;
  state->ipv6PrefixBits = DefaultIpv6PrefixBits;
  return 1;
}

// The room, hello and waiting tables stay zeroed here. `forwardingOnly` makes LeavePair and
// ReleaseRelayConn skip them, so code added to those paths must check the flag before it touches a
// table.
int CreateForwardingState(RelayState* state, uint32_t capacity, RelayTimeouts timeouts) {
  if (!CreateSlots(state, capacity, timeouts)) return 0;
  state->forwardingOnly = 1;
  state->limits.maxConnections = capacity;
  return 1;
}

// Also used on a half-created state: `conns` may be null, hence the test in the loop. Pending
// buffers belong to their connections and must be freed before the array that points to them.
// Descriptors are not closed here.
void DestroyRelayState(RelayState* state) {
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
  memset(state, 0, sizeof(*state));
}

// Call it before connections are admitted. ConnLimitKey rebuilds a key with the current prefix
// length but pairs it with the digest stored at admission, so changing the length under open IPv6
// connections would make their counts impossible to find.
void ConfigureRelayAdmission(RelayState* state, uint32_t maxPending, uint32_t maxPendingPerAddress,
                             uint32_t maxWaitingPerAddress, uint8_t ipv6PrefixBits) {
  state->hellos.maxPending = maxPending;
  state->hellos.maxPerAddress = maxPendingPerAddress;
  state->waiting.maxPerAddress = maxWaitingPerAddress;
  state->ipv6PrefixBits = ipv6PrefixBits;
  state->lastKeyHash = 0;
}

// Set the prefix length before any host holds a room; otherwise rooms of one IPv6 network would be
// counted under two different keys.
void ConfigureWaitingNetworks(RelayState* state, uint32_t maxWaitingPerNetwork, uint8_t ipv6NetworkBits) {
  state->networks.maxPerAddress = maxWaitingPerNetwork;
  state->ipv6NetworkBits = ipv6NetworkBits;
}

struct LimitKey {
  uint8_t key[16];
  uint64_t hash;
};

// A new connection's key is asked for several times while it is admitted: the last one
// is kept, so its digest is computed once.
static LimitKey LimitKeyOf(RelayState* state, const uint8_t address[16]) {
  LimitKey limitKey;
  AddressLimitKey(address, state->ipv6PrefixBits, limitKey.key);
  // A stored hash of 0 means nothing is kept, so a key that really digests to 0 is merely digested
  // again each time. The comparison is on the cut key, so two IPv6 addresses under the same prefix
  // share the result.
  if (state->lastKeyHash != 0 && memcmp(state->lastKey, limitKey.key, 16) == 0) {
    limitKey.hash = state->lastKeyHash;
    return limitKey;
  }
  limitKey.hash = DigestBytes(limitKey.key, 16).hash;
  memcpy(state->lastKey, limitKey.key, 16);
  state->lastKeyHash = limitKey.hash;
  return limitKey;
}

// The key an address's waiting rooms are compared under: an IPv6 address by its network.
static LimitKey NetworkKeyOf(const RelayState* state, const uint8_t address[16]) {
  LimitKey networkKey;
  AddressLimitKey(address, state->ipv6NetworkBits, networkKey.key);
  networkKey.hash = DigestBytes(networkKey.key, 16).hash;
  return networkKey;
}

// An admitted connection keeps its key's digest.
static LimitKey ConnLimitKey(const RelayState* state, const RelayConn* conn) {
  LimitKey limitKey;
  AddressLimitKey(conn->address, state->ipv6PrefixBits, limitKey.key);
  limitKey.hash = conn->addressHash;
  return limitKey;
}

// Every hello gets the same time-out when it is admitted, so the head of this list is also the
// oldest one.
int32_t OldestPendingHello(const RelayState* state) { return state->deadlines.lists[HelloDeadline].head; }

static int RelayWidePlacesTaken(const RelayState* state, int helloArrived) {
  return state->freeCount == 0 || state->limits.open >= state->limits.maxConnections ||
         (!helloArrived && PendingHellosFull(&state->hellos));
}

int32_t EvictableHello(const RelayState* state, uint32_t turn) {
  int32_t oldest = OldestPendingHello(state);
  // Turn numbers grow, so "at or after `turn`" means it was admitted in the current turn. Only the
  // head is tested, because those behind it were admitted no earlier.
  if (oldest < 0 || state->conns[oldest].admittedTurn >= turn) return -1;
  return oldest;
}

// Answers with a victim only when the eviction would let the newcomer in. If the newcomer's own
// address is at its connection cap or its pending cap, it would be refused anyway, and closing
// someone else's hello would gain nothing.
int32_t HelloToEvict(RelayState* state, const uint8_t address[16], int helloArrived, uint32_t turn) {
  if (!RelayWidePlacesTaken(state, helloArrived)) return -1;
  LimitKey limitKey = LimitKeyOf(state, address);
  KeyTableSlot* slot = FindKey(&state->limits.perAddress, limitKey.key, limitKey.hash);
  if (slot != nullptr && slot->value >= state->limits.maxPerAddress) return -1;
  if (!helloArrived && !PendingHelloAllowed(&state->hellos, limitKey.key, limitKey.hash)) return -1;
  return EvictableHello(state, turn);
}

static int ConnectionTableFull(const RelayState* state) {
  return state->freeCount == 0 || state->limits.open >= state->limits.maxConnections;
}

// The full-table test comes first, so no room is closed while places remain. The per-address cap
// is tested next for the same reason as in HelloToEvict: a newcomer that will be refused must not
// cost a host its room.
int32_t RoomToEvict(RelayState* state, const uint8_t address[16]) {
  if (!ConnectionTableFull(state)) return -1;
  LimitKey limitKey = LimitKeyOf(state, address);
  KeyTableSlot* slot = FindKey(&state->limits.perAddress, limitKey.key, limitKey.hash);
  if (slot != nullptr && slot->value >= state->limits.maxPerAddress) return -1;
  // Closing a room of a network that would then hold no more than the newcomer's would not be fair.
  LimitKey networkKey = NetworkKeyOf(state, address);
  // With a top holder of 3 rooms and a newcomer's network holding 1, 1 + 1 >= 3 is false and a
  // room is closed, leaving 2 against a possible 2. With a top holder of 2 the test is true and
  // nothing is closed.
  if (WaitingRoomsOf(&state->networks, networkKey.key, networkKey.hash) + 1 >= state->networks.topCount)
    return -1;
  return OldestRoomOfTopHolder(&state->networks);
}

int32_t RoomToEvictBlind(const RelayState* state) {
  return state->networks.topCount > 1 ? OldestRoomOfTopHolder(&state->networks) : -1;
}

// Decides one step from the current counts and changes none of them, which is why the caller must
// carry it out and ask again. `*victim` is meaningful only for IntakeEvictHello and
// IntakeEvictRoom; it may be left at -1 on a refusal.
IntakeStep NextIntakeStep(RelayState* state, uint32_t intakeOpen, uint32_t intakeCapacity,
                          int headerEvictable, uint32_t turn, int32_t* victim) {
  int intakeFull = intakeOpen >= intakeCapacity;
  // Waiting headers count against the connection cap: with a cap of 100, 90 connections open and
  // 10 in the intake, the sum is 100 and the newcomer needs an eviction even if the intake has
  // places left.
  if (!intakeFull && state->limits.open + intakeOpen < state->limits.maxConnections) return IntakeAdmit;
  if (headerEvictable && intakeOpen > 0) return IntakeEvictHeader;
  // Closing a hello or a room frees a connection place but no intake place, so with a full intake
  // it would be a wasted eviction.
  if (intakeFull) return IntakeRefuse;
  if ((*victim = EvictableHello(state, turn)) >= 0) return IntakeEvictHello;
  if ((*victim = RoomToEvictBlind(state)) >= 0) return IntakeEvictRoom;
  return IntakeRefuse;
}

// The hello is over, finished or not: it no longer counts as pending.
static void EndPendingHello(RelayState* state, RelayConn* conn) {
  LimitKey limitKey = ConnLimitKey(state, conn);
  UncountPendingHello(&state->hellos, limitKey.key, limitKey.hash);
}

// Counts the connection under every cap, or returns why it is refused (RejectReasonCount when admitted).
static uint8_t CountAdmission(RelayState* state, const LimitKey* limitKey, int helloArrived) {
  if (state->freeCount == 0) return RejectMaxConnections;
  if (!helloArrived && PendingHellosFull(&state->hellos)) return RejectMaxConnections;
  if (!helloArrived && !PendingHelloAllowed(&state->hellos, limitKey->key, limitKey->hash))
    return RejectMaxPendingPerAddress;
  LimitVerdict verdict = AdmitConnection(&state->limits, limitKey->key, limitKey->hash);
  if (verdict == LimitPerAddress) return RejectMaxPerAddress;
  if (verdict != LimitAdmitted) return RejectMaxConnections;
  // A connection whose hello has arrived is counted here too, so that EndPendingHello can uncount
  // every connection alike.
  if (CountPendingHello(&state->hellos, limitKey->key, limitKey->hash)) return RejectReasonCount;
  // The connection was already counted under the address and in total; take that back, or the
  // refused connection would hold its place for good.
  ReleaseConnection(&state->limits, limitKey->key, limitKey->hash);
  return RejectMaxConnections;
}

// A free slot, cleared, in `connState`; its generation goes on from its last connection's.
static int32_t TakeFreeSlot(RelayState* state, uint8_t connState) {
  int32_t index = state->freeSlots[--state->freeCount];
  RelayConn* conn = &state->conns[index];
  uint32_t generation = conn->generation;
  memset(conn, 0, sizeof(*conn));
  conn->fd = -1;
  conn->generation = generation;
  conn->state = connState;
  conn->peer = -1;
  return index;
}

// On success the slot is in ConnHello with its hello deadline running, but `fd` is still -1 and
// `admittedTurn` 0: the caller fills in both, and EvictableHello relies on the turn.
static int32_t AdmitWith(RelayState* state, const uint8_t address[16], uint16_t port, uint64_t now,
                         uint8_t* reason, int helloArrived) {
  LimitKey limitKey = LimitKeyOf(state, address);
  uint8_t refusal = CountAdmission(state, &limitKey, helloArrived);
  if (refusal != RejectReasonCount) {
    *reason = refusal;
    // A repeat is flagged for the caller and left out of the counters, so a client retrying in a
    // loop does not inflate them.
    state->refusalRepeated = (uint8_t)IsRepeatedRefusal(&state->refusals, address, port, refusal, now);
    if (!state->refusalRepeated) state->counters.ends[refusal]++;
    return -1;
  }
  int32_t index = TakeFreeSlot(state, ConnHello);
  RelayConn* conn = &state->conns[index];
  memcpy(conn->address, address, 16);
  conn->addressHash = limitKey.hash;
  conn->port = port;
  conn->openedMs = now;
  SetDeadline(&state->deadlines, HelloDeadline, index, now + state->timeouts.helloMs);
  state->counters.acceptedTotal++;
  return index;
}

int32_t AdmitRelayConn(RelayState* state, const uint8_t address[16], uint16_t port, uint64_t now,
                       uint8_t* reason) {
  return AdmitWith(state, address, port, now, reason, 0);
}

int32_t AdmitRelayConnWithHello(RelayState* state, const uint8_t address[16], uint16_t port, uint64_t now,
                                uint8_t* reason) {
  return AdmitWith(state, address, port, now, reason, 1);
}

// Called only for verdicts other than RoomHeld and RoomPaired; whatever is not about the room's
// occupants is reported as a lack of places.
static uint8_t RejectionForRoom(RoomVerdict verdict) {
  switch (verdict) {
    case RoomSecondHost:
      return RejectSecondHost;
    case RoomNoHost:
      return RejectNoHost;
    case RoomAlreadyPaired:
      return RejectRoomPaired;
    default:
      return RejectMaxConnections;
  }
}

// The room is entered in both tables under different keys, by address and by network. Whoever ends
// the wait must remove it from both, as PairRoom and ReleaseRelayConn do.
static void HoldRoom(RelayState* state, int32_t index, uint64_t now) {
  RelayConn* conn = &state->conns[index];
  LimitKey limitKey = ConnLimitKey(state, conn);
  LimitKey networkKey = NetworkKeyOf(state, conn->address);
  AddWaitingRoom(&state->waiting, limitKey.key, limitKey.hash, index);
  AddWaitingRoom(&state->networks, networkKey.key, networkKey.hash, index);
  EndPendingHello(state, conn);
  state->conns[index].state = ConnWaiting;
  // Moves the connection from the hello list to the room list; it is never in both.
  SetDeadline(&state->deadlines, RoomDeadline, index, now + state->timeouts.roomMs);
}

// Only the viewer still has a pending hello to end: the host's ended in HoldRoom. The host leaves
// both waiting tables, so a paired session can no longer be picked by RoomToEvict.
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
  ClearDeadline(&state->deadlines, viewer);
  // One idle deadline per pair, kept on the host's slot.
  SetDeadline(&state->deadlines, IdleDeadline, host, now + state->timeouts.idleMs);
  state->counters.pairsTotal++;
}

// A host whose address or IPv6 network holds its share of waiting rooms is refused before
// it takes a room.
static int WaitingRoomAllowed(RelayState* state, const RelayConn* conn) {
  if (HelloRole(&conn->hello) != RelayRoleHost) return 1;
  LimitKey limitKey = ConnLimitKey(state, conn);
  if (WaitingRoomsOf(&state->waiting, limitKey.key, limitKey.hash) >= state->waiting.maxPerAddress) return 0;
  if (IsMappedIpv4(conn->address)) return 1;  // an IPv4 address is its own network
  LimitKey networkKey = NetworkKeyOf(state, conn->address);
  return WaitingRoomsOf(&state->networks, networkKey.key, networkKey.hash) < state->networks.maxPerAddress;
}

// A rejected connection stays in ConnHello, still counted and with its deadline running, until the
// caller releases it with `*reason`.
static PairingStep JoinRelayRoom(RelayState* state, int32_t index, uint64_t now, uint8_t* reason) {
  RelayConn* conn = &state->conns[index];
  if (!WaitingRoomAllowed(state, conn)) {
    *reason = RejectMaxWaitingPerAddress;
    return StepRejected;
  }
  // The hash is kept because LeaveRoom needs it again when the room ends; the tag is what names
  // the room in the log.
  KeyedDigest digest = DigestBytes(HelloRoomId(&conn->hello), RelayRoomIdLength);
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

// May be called repeatedly as bytes arrive, since progress is kept in `conn->hello`. Bytes beyond
// `*used` were not part of the hello and remain the caller's to deal with.
PairingStep FeedRelayHello(RelayState* state, int32_t index, const uint8_t* data, size_t length, size_t* used,
                           uint64_t now, uint8_t* reason) {
  RelayConn* conn = &state->conns[index];
  HelloStatus status = FeedHello(&conn->hello, data, length, used);
  switch (status) {
    case HelloIncomplete:
      return StepNeedMore;
    case HelloBadMagic:
      *reason = RejectBadMagic;
      return StepRejected;
    case HelloBadRole:
      *reason = RejectBadRole;
      return StepRejected;
    case HelloComplete:
      break;
  }
  return JoinRelayRoom(state, index, now, reason);
}

// `roomHash` and `addressHash` are left behind, because a forwarding state has neither rooms nor
// per-address counts to look up.
PairedEnd PairedEndOf(const RelayConn* conn) {
  PairedEnd end = {};
  end.hello = conn->hello;
  end.roomTag = conn->roomTag;
  memcpy(end.address, conn->address, 16);
  end.port = conn->port;
  end.openedMs = conn->openedMs;
  return end;
}

static int32_t TakeSlot(RelayState* state, const PairedEnd* end, uint64_t pairedMs) {
  int32_t index = TakeFreeSlot(state, ConnPaired);
  RelayConn* conn = &state->conns[index];
  conn->hello = end->hello;
  conn->roomTag = end->roomTag;
  memcpy(conn->address, end->address, 16);
  conn->port = end->port;
  conn->openedMs = end->openedMs;
  conn->pairedMs = pairedMs;
  // Counted directly instead of through AdmitConnection; ReleaseRelayConn mirrors this with a
  // plain decrement when `forwardingOnly` is set.
  state->limits.open++;
  return index;
}

int AdoptRelayPair(RelayState* state, const PairedEnd* host, const PairedEnd* viewer, uint64_t pairedMs,
                   uint64_t now, int32_t* hostIndex, int32_t* viewerIndex) {
  // Both places are checked before either is taken, so a failure leaves no half pair behind.
  if (state->freeCount < 2) return 0;
  int32_t h = TakeSlot(state, host, pairedMs);
  int32_t v = TakeSlot(state, viewer, pairedMs);
  state->conns[h].peer = v;
  state->conns[v].peer = h;
  // As in PairRoom, the pair's single idle deadline sits on the host's slot, where
  // NoteRelayTraffic looks for it.
  SetDeadline(&state->deadlines, IdleDeadline, h, now + state->timeouts.idleMs);
  *hostIndex = h;
  *viewerIndex = v;
  return 1;
}

// Valid only while the pair is intact: for a viewer it reads `peer`, which LeavePair resets to -1.
static int32_t HostOf(const RelayState* state, int32_t index) {
  const RelayConn* conn = &state->conns[index];
  return HelloRole(&conn->hello) == RelayRoleHost ? index : conn->peer;
}

void NoteRelayTraffic(RelayState* state, int32_t index, uint64_t now) {
  // Late traffic on a flushing end must not swap its linger deadline for an idle one. A handed-off
  // pair is still ConnPaired, so calling this for it would bring back the deadline that
  // HandOffRelayPair cleared.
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

// The descriptors are forgotten, not closed, so the caller must have passed them on already.
// Without deadlines neither end comes up in ExpiredRelayConn; both keep their slots and counts
// until ReleaseRelayConn is called for them.
void HandOffRelayPair(RelayState* state, int32_t index) {
  int32_t ends[2] = {index, state->conns[index].peer};
  for (int32_t end : ends) {
    state->conns[end].handedOff = 1;
    state->conns[end].fd = -1;
    ClearDeadline(&state->deadlines, end);
  }
}

// `index` may be either end. The host is looked up before `peer` is cleared, and the room is left
// under the host's slot even when the viewer goes first; both ends carry the same room id and
// hash.
static int32_t LeavePair(RelayState* state, int32_t index, uint8_t reason, uint64_t now) {
  RelayConn* conn = &state->conns[index];
  int32_t partner = conn->peer;
  int32_t host = HostOf(state, index);
  if (!state->forwardingOnly)
    LeaveRoom(&state->rooms, HelloRoomId(&conn->hello), conn->roomHash, (uint32_t)host);
  RelayConn* left = &state->conns[partner];
  left->state = ConnFlushing;
  left->peer = -1;
  left->endReason = reason;
  // The leaving slot is about to be cleared, so its byte count is saved with the partner.
  left->peerBytesOut = conn->bytesOut;
  ExtendRelayLinger(state, partner, now);
  conn->peer = -1;
  return partner;
}

// Must be called once per connection in use: a second call would put the slot on the free list
// twice. The descriptor is not closed here, and `fd` is lost when the slot is cleared. A returned
// partner still holds its slot and needs its own release later.
int32_t ReleaseRelayConn(RelayState* state, int32_t index, uint8_t reason, uint64_t now) {
  RelayConn* conn = &state->conns[index];
  int32_t partner = -1;
  if (conn->state == ConnWaiting) {
    // Leaving the room reads the hello and its hash, so it has to come before the slot is cleared.
    LeaveRoom(&state->rooms, HelloRoomId(&conn->hello), conn->roomHash, (uint32_t)index);
    RemoveWaitingRoom(&state->waiting, index);
    RemoveWaitingRoom(&state->networks, index);
  }
  if (conn->state == ConnPaired) partner = LeavePair(state, index, reason, now);
  // A partner left in ConnFlushing is not counted when it is released in turn, so each pair adds
  // one end, not two.
  if (conn->state == ConnHello || conn->state == ConnWaiting || conn->state == ConnPaired)
    state->counters.ends[reason]++;
  if (conn->state == ConnHello) EndPendingHello(state, conn);
  ClearDeadline(&state->deadlines, index);
  if (state->forwardingOnly) {
    state->limits.open--;
  } else {
    LimitKey limitKey = ConnLimitKey(state, conn);
    ReleaseConnection(&state->limits, limitKey.key, limitKey.hash);
  }
  if (conn->pending.data != nullptr) state->bufferedBytes -= conn->pending.end;
  free(conn->pending.data);
  // Raising the generation makes events still queued for this connection recognisable as stale.
  // Clearing the rest also sets the state to ConnFree, which is 0.
  uint32_t generation = conn->generation + 1;
  memset(conn, 0, sizeof(*conn));
  conn->fd = -1;
  conn->peer = -1;
  conn->generation = generation;
  state->freeSlots[state->freeCount++] = index;
  return partner;
}

int32_t ExpiredRelayConn(RelayState* state, uint64_t now, uint8_t* reason) {
  // Indexed by deadline list, so the entries must follow the order of the list constants. The last
  // 0 is never used: a lingering end reports the reason its pair ended, stored by LeavePair.
  static const uint8_t ReasonOf[DeadlineListCount] = {0, RejectHelloTimeout, CloseRoomExpired, CloseIdle, 0};
  for (uint8_t list = HelloDeadline; list < DeadlineListCount; list++) {
    // The connection stays in its list, so asking again without releasing it would return the same
    // one.
    int32_t index = ExpiredDeadline(&state->deadlines, list, now);
    if (index < 0) continue;
    *reason = list == LingerDeadline ? state->conns[index].endReason : ReasonOf[list];
    return index;
  }
  return -1;
}
