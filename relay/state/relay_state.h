// The relay's state apart from its descriptors: connection records, rooms, caps and
// deadlines, in one record that the policy thread and each forwarding thread keep for
// themselves. Its transitions (the other files of this folder) make no system call and
// read no clock, so the fuzz target drives them exactly as the event loop does.
#pragma once
#include <cstdint>

#include "relay/state/close_reason.h"
#include "relay/state/limits.h"
#include "relay/state/pending_hellos.h"
#include "relay/state/refusal_repeats.h"
#include "relay/state/rooms.h"
#include "relay/state/waiting_rooms.h"
#include "relay/tables/deadlines.h"
#include "relay/tables/token_bucket.h"
#include "relay/wire/hello.h"

enum : uint32_t { DefaultPairEvictionFloor = 8 };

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
  uint16_t worker;        // that worker thread's number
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
  WaitingRooms pairedEnds; // paired ends by network, oldest pairing first, for pair eviction
  uint32_t pairEvictionFloor; // a network holding fewer paired ends never loses a pair to eviction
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
  // What the admission threads report (none in the fuzz target): unfinished hellos they
  // hold, and the connections each has accepted (with one, the policy thread's accepts).
  uint32_t admissionPending;
  uint32_t admissionThreads;
  uint64_t* admissionAccepted;
};

int CreateRelayState(RelayState* state, uint32_t maxConnections, uint32_t maxPerAddress,
                     RelayTimeouts timeouts);
void DestroyRelayState(RelayState* state);

// A forwarding thread's state: slots and deadlines for `capacity` connections, without the
// rooms, caps and hello tables, since the pairs it takes have passed them already.
int CreateForwardingState(RelayState* state, uint32_t capacity, RelayTimeouts timeouts);

// Caps for unfinished hellos and waiting rooms, and the IPv6 prefix length (the defaults
// until called).
void ConfigureRelayAdmission(RelayState* state, uint32_t maxPending, uint32_t maxPendingPerAddress,
                             uint32_t maxWaitingPerAddress, uint8_t ipv6PrefixBits);

// The cap on waiting rooms per IPv6 network and its prefix length (IPv4 addresses are
// their own network); the defaults until called.
void ConfigureWaitingNetworks(RelayState* state, uint32_t maxWaitingPerNetwork, uint8_t ipv6NetworkBits);

// A copy of the record (sharing its tables) to read figures from, taken under the caps'
// lock while admission threads count there.
void CopyRelayFigures(RelayState* copy, const RelayState* state);

// A free slot (the caller checks there is one), cleared, in `connState`; its generation
// goes on from its last connection's.
int32_t TakeFreeSlot(RelayState* state, uint8_t connState);

// Frees the pending bytes of a slot whose connection is uncounted everywhere, and puts the
// slot back on the free list under its next generation.
void FreeSlot(RelayState* state, int32_t index);
