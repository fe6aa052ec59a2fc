// The relay's state apart from its descriptors: connection records, rooms, caps and
// deadlines. Transitions here make no system call and read no clock, so the fuzz
// target drives them exactly as the event loop does.
#pragma once
#include <cstdint>

#include "relay/close_reason.h"
#include "relay/deadlines.h"
#include "relay/hello.h"
#include "relay/limits.h"
#include "relay/pending_hellos.h"
#include "relay/refusal_repeats.h"
#include "relay/rooms.h"
#include "relay/token_bucket.h"
#include "relay/waiting_rooms.h"

enum ConnState : uint8_t {
  ConnFree,
  ConnHello,     // gathering the hello
  ConnWaiting,   // a host holding its room
  ConnPaired,    // forwarding to and from `peer`
  ConnFlushing,  // the partner ended: delivering what it sent, then shutting down
  ConnLinger,    // shut down for writing; waiting for this end to close
};

// Bytes read from the partner that this end could not take yet; at most one read's worth.
struct PendingBytes {
  uint8_t* data;
  uint32_t start, end;
};

struct RelayConn {
  int fd;
  uint32_t interest;    // events registered with the poller
  uint32_t generation;  // tells a reused slot from the connection an old event was for
  int32_t peer;         // the partner while paired, else -1
  uint32_t roomTag;
  // The event-loop turn that admitted it: a hello is not evicted before it could be read.
  uint32_t admittedTurn;
  uint16_t port;
  uint8_t state;
  uint8_t endReason;      // why the pair ended, once the partner is gone
  uint8_t throttled;      // waiting for tokens before the next read
  uint8_t hungUp;         // error or hang-up seen while reading was paused
  uint8_t heldForBudget;  // the buffer budget is spent: read again once the partner takes bytes
  uint8_t handedOff;      // paired and forwarded by a worker thread: no descriptor here
  RelayHello hello;
  uint64_t roomHash;
  uint8_t address[16];   // IPv4 mapped into IPv6
  uint64_t addressHash;  // of the address's limit key (IPv6 cut to its prefix)
  uint64_t openedMs, pairedMs;
  uint64_t bytesOut;      // delivered to this end
  uint64_t peerBytesOut;  // delivered to the partner, kept when the partner leaves first
  PendingBytes pending;
  TokenBucket bucket;  // caps what is read from this end
};

struct RelayTimeouts {
  uint64_t helloMs, roomMs, idleMs, lingerMs;
};

struct RelayCounters {
  uint64_t acceptedTotal;
  uint64_t pairsTotal;
  uint64_t hostToViewerBytes, viewerToHostBytes;
  uint64_t ends[CloseReasonCount];  // the first RejectReasonCount are rejections
  uint64_t budgetWaits;             // senders held back because the buffer budget was spent
};

struct RelayState {
  RelayConn* conns;
  uint32_t capacity;
  int32_t* freeSlots;
  uint32_t freeCount;
  DeadlineLink* links;
  DeadlineLists deadlines;
  RoomTable rooms;
  ConnLimits limits;
  PendingHellos hellos;
  WaitingRooms waiting;    // held rooms by address (IPv6: by ipv6PrefixBits), for their cap
  WaitingRooms networks;   // held rooms by network (IPv6: by ipv6NetworkBits), for their cap and eviction
  uint8_t ipv6PrefixBits;  // IPv6 addresses are counted per prefix of this length
  uint8_t ipv6NetworkBits; // and their waiting rooms also per this coarser prefix
  uint8_t lastKey[16];     // the limit key last digested, and its digest (0: none)
  uint64_t lastKeyHash;
  uint64_t bufferedBytes;  // held in pending buffers now
  uint64_t bufferBudget;   // the most the pending buffers may hold together
  RelayTimeouts timeouts;
  RelayCounters counters;
  RefusalRepeats refusals;
  uint8_t refusalRepeated; // the last refusal repeats one already counted and logged
  uint8_t forwardingOnly;  // a forwarding thread's: pairs arrive paired; no rooms, no caps
};

enum PairingStep : uint8_t {
  StepNeedMore,  // the hello is not complete yet
  StepHeld,      // a host holds its room: send it 'W'
  StepPaired,    // a viewer met its host: send 'P' to both
  StepRejected,  // close the connection with *reason
};

int CreateRelayState(RelayState* state, uint32_t maxConnections, uint32_t maxPerAddress,
                     RelayTimeouts timeouts);
void DestroyRelayState(RelayState* state);

// A forwarding thread's state: slots and deadlines for `capacity` connections, without the
// rooms, caps and hello tables, since the pairs it takes have passed them already.
int CreateForwardingState(RelayState* state, uint32_t capacity, RelayTimeouts timeouts);

// One end of a pair paired elsewhere, as a forwarding state takes it.
struct PairedEnd {
  RelayHello hello;
  uint32_t roomTag;  // names the room in the log
  uint8_t address[16];
  uint16_t port;
  uint64_t openedMs;
};

// What a forwarding state needs of a paired end of this state.
PairedEnd PairedEndOf(const RelayConn* conn);

// Takes a pair into a forwarding state, paired since `pairedMs`, its idle deadline started;
// 0 when no two slots are free.
int AdoptRelayPair(RelayState* state, const PairedEnd* host, const PairedEnd* viewer, uint64_t pairedMs,
                   uint64_t now, int32_t* hostIndex, int32_t* viewerIndex);

// Caps for unfinished hellos and waiting rooms, and the IPv6 prefix length (the defaults
// until called).
void ConfigureRelayAdmission(RelayState* state, uint32_t maxPending, uint32_t maxPendingPerAddress,
                             uint32_t maxWaitingPerAddress, uint8_t ipv6PrefixBits);

// The cap on waiting rooms per IPv6 network and its prefix length (IPv4 addresses are
// their own network); the defaults until called.
void ConfigureWaitingNetworks(RelayState* state, uint32_t maxWaitingPerNetwork, uint8_t ipv6NetworkBits);

// The oldest unfinished hello, or -1 when there is none.
int32_t OldestPendingHello(const RelayState* state);

// When a connection from `address` would be refused only because the relay-wide places
// (connections, or pending hellos unless its hello has arrived) are taken, the oldest
// unfinished hello to close for it; -1 when closing one would not help or the oldest
// was admitted in `turn` (its hello may not have been read yet).
int32_t HelloToEvict(RelayState* state, const uint8_t address[16], int helloArrived, uint32_t turn);

// The oldest unfinished hello admitted before `turn`, or -1.
int32_t EvictableHello(const RelayState* state, uint32_t turn);

// When a connection from `address` would be refused only because the connection table is
// full and no hello can give way, the waiting room to close for it: the oldest room of the
// network (an IPv4 address, an IPv6 prefix of ipv6NetworkBits) holding the most, when that
// is more than one room above what the newcomer's network holds. -1 otherwise. A paired
// session is never chosen.
int32_t RoomToEvict(RelayState* state, const uint8_t address[16]);

// For a newcomer whose address is not known yet (out of descriptors, or a PROXY header still
// to come) when no hello can give way: the oldest room of the network holding the most,
// when it holds more than one; -1 otherwise.
int32_t RoomToEvictBlind(const RelayState* state);

// What a connection from a listed balancer needs before it can wait in the PROXY intake,
// whose places count against the connection cap too. The caller does the step and asks
// again until IntakeAdmit or IntakeRefuse; each other step closes one connection.
enum IntakeStep : uint8_t {
  IntakeAdmit,
  IntakeEvictHeader,  // close the intake's oldest connection (the caller knows which)
  IntakeEvictHello,   // close *victim, the oldest unfinished hello
  IntakeEvictRoom,    // close *victim, the oldest room of the address holding the most
  IntakeRefuse,
};

// `intakeOpen` of `intakeCapacity` places are taken; `headerEvictable` says whether the
// oldest of them was taken before this turn.
IntakeStep NextIntakeStep(RelayState* state, uint32_t intakeOpen, uint32_t intakeCapacity,
                          int headerEvictable, uint32_t turn, int32_t* victim);

// A slot for a new connection from `address`, or -1 with *reason when a cap refuses it.
int32_t AdmitRelayConn(RelayState* state, const uint8_t address[16], uint16_t port, uint64_t now,
                       uint8_t* reason);

// Like AdmitRelayConn for a connection whose whole hello has already arrived: it is read
// at once, so the caps on unfinished hellos do not apply.
int32_t AdmitRelayConnWithHello(RelayState* state, const uint8_t address[16], uint16_t port, uint64_t now,
                                uint8_t* reason);

// Feeds hello bytes; *used says how many were taken. On StepPaired, conns[conn].peer is the host.
PairingStep FeedRelayHello(RelayState* state, int32_t conn, const uint8_t* data, size_t length, size_t* used,
                           uint64_t now, uint8_t* reason);

// Something moved through the pair `conn` belongs to: its idle deadline starts again.
void NoteRelayTraffic(RelayState* state, int32_t conn, uint64_t now);

// A flushing or lingering end made progress (or shut down): its linger deadline starts again.
void ExtendRelayLinger(RelayState* state, int32_t conn, uint64_t now);

// The pair `conn` belongs to is forwarded elsewhere: both ends stay counted, in their room
// and paired, with no deadline and no descriptor, until released.
void HandOffRelayPair(RelayState* state, int32_t conn);

// Forgets `conn`: leaves its room, uncounts it and frees its pending bytes. When it was
// paired, the partner left behind moves to ConnFlushing with a linger deadline and is
// returned; otherwise -1. The end of a hello, a held room or a pair is counted under
// `reason` (reasons below RejectReasonCount are rejections).
int32_t ReleaseRelayConn(RelayState* state, int32_t conn, uint8_t reason, uint64_t now);

// The next connection whose deadline has passed, with the reason to close it; -1 when none.
// The caller releases it before asking again.
int32_t ExpiredRelayConn(RelayState* state, uint64_t now, uint8_t* reason);
