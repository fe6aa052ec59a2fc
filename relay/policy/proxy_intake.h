// Connections from a listed load balancer before their PROXY header is in. They wait
// here, outside the relay's connection table, so that no cap counts the balancer's own
// address; once the header is read, the connection is admitted as if it had come from
// the user's address, and its hello is read as usual. Like unfinished hellos, they have
// a cap of their own (--max-pending places) and give way oldest first when it, the
// connection cap or the descriptors run short.
#pragma once
#include <sys/socket.h>

#include <cstdint>

#include "relay/tables/deadlines.h"
#include "relay/wire/proxy_header.h"

struct ProxyIntakeSlot {
  int fd;  // -1 when free
  uint32_t interest;
  uint32_t generation;
  uint8_t local;      // a LOCAL header is in: waiting to see whether a hello follows
  uint16_t received;  // header bytes in `bytes`
  uint32_t admittedTurn;  // not evicted in the turn that took it: its header may not have been read
  uint64_t openedMs;
  sockaddr_storage from;  // the balancer's end of the connection
  uint8_t bytes[ProxyHeaderMaxLength];
};

struct ProxyIntake {
  ProxyIntakeSlot* slots;  // null when --proxy-protocol is off
  uint32_t capacity;
  uint32_t open;
  int32_t* freeSlots;
  uint32_t freeCount;
  DeadlineLink* links;
  DeadlineLists deadlines;  // one list (HelloDeadline), oldest first: every slot has the same time-out
};

struct RelayServer;

// Allocates the intake when --proxy-protocol was given. Returns 1, or 0 out of memory.
int OpenProxyIntake(RelayServer* server);
void LogProxyIntake(const RelayServer* server);

// Takes a just-accepted connection when it comes from a listed balancer; returns 1 when
// it did (the connection is then the intake's, even if refused), 0 to admit it as usual.
int TakeProxiedConn(RelayServer* server, int fd, const sockaddr* from);

void HandleProxyIntakeEvent(RelayServer* server, uint32_t slot, uint32_t generation);

// The oldest connection waiting for its header that may give way now, or -1.
int32_t EvictableIntakeConn(const RelayServer* server);

// Closes it (counted as hello_evicted) to make room.
void EvictIntakeConn(RelayServer* server, int32_t slot);

// The nearest intake deadline, or `next` when that is earlier.
uint64_t EarlierProxyIntakeDeadline(const RelayServer* server, uint64_t next);
void ExpireProxyIntake(RelayServer* server);

// Closes every connection still in the intake (on drain).
void CloseProxyIntake(RelayServer* server);
