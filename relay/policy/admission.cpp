// Admission: a new connection that only the relay-wide caps would refuse gets room by
// eviction (unfinished hellos first, then waiting rooms of the network holding the
// most, then a pair of the network holding far the most), then the caps decide, then
// the hello read at accept is taken.
#include "relay/policy/admission.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "relay/forwarding/conn_close.h"
#include "relay/forwarding/conn_interest.h"
#include "relay/forwarding/pair_eviction.h"
#include "relay/log/log.h"
#include "relay/log/log_summary.h"
#include "relay/options/endpoint.h"
#include "relay/policy/connection.h"
#include "relay/state/conn_admission.h"
#include "relay/state/eviction.h"

static void RejectAccepted(const RelayServer* server, int fd, const sockaddr* address, uint8_t reason) {
  char peer[80];
  close(fd);
  if (server->state.refusalRepeated) return;
  if (!LogEnabled(LogInfo) || !LogLineDue(reason, server->nowMs)) return;
  FormatEndpoint(address, peer, sizeof(peer));
  LogEvent(LogInfo, "reject", "reason=%s peer=%s", CloseReasonName(reason), peer);
}

// An unfinished hello chosen to make room: what it has sent since is read first, so a
// hello that has just arrived completes instead of being closed.
static void EvictHello(RelayServer* server, int32_t index) {
  uint32_t generation = server->state.conns[index].generation;
  ReadRelayHello(server, index);
  const RelayConn* conn = &server->state.conns[index];
  if (conn->generation == generation && conn->state == ConnHello)
    CloseRelayConn(server, index, RejectHelloEvicted);
}

void EvictPair(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  if (conn->handedOff) {
    PostPairEviction(server, index);
    return CloseRelayConn(server, index, ClosePairEvicted);
  }
  int32_t partner = conn->peer;
  uint32_t generation = server->state.conns[partner].generation;
  CloseRelayConn(server, index, ClosePairEvicted);
  const RelayConn* left = &server->state.conns[partner];
  if (left->generation == generation && left->state != ConnFree) CloseRelayConn(server, partner, ClosePairEvicted);
}

// Unfinished hellos give way, oldest first, to a new connection that only the
// relay-wide caps would refuse: a quick hello still gets its turn during a flood of slow
// ones. Each round ends one pending hello, so the loop ends. When the table is still
// full, the network holding the most waiting rooms gives up its oldest: a host or viewer
// from a network that holds fewer still gets in; failing that, the network holding far
// the most paired ends gives up its oldest pair.
static void MakeRoomFor(RelayServer* server, const uint8_t address[16], int helloArrived) {
  int32_t oldest;
  while ((oldest = HelloToEvict(&server->state, address, helloArrived, server->turn)) >= 0)
    EvictHello(server, oldest);
  int32_t room = RoomToEvict(&server->state, address);
  if (room >= 0) return CloseRelayConn(server, room, CloseRoomEvicted);
  int32_t pair = PairToEvict(&server->state, address);
  if (pair >= 0) EvictPair(server, pair);
}

// What has arrived of the hello by the time the connection is accepted, taken in the same
// call that tells whether it is all there: -1 when the peer has already gone.
static ssize_t ReadEarlyHello(int fd, uint8_t bytes[RelayHelloLength]) {
  ssize_t n = recv(fd, bytes, RelayHelloLength, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return n > 0 ? n : -1;
}

int EvictHolderBlind(RelayServer* server) {
  int32_t pair = PairToEvictBlind(&server->state);
  if (pair >= 0) {
    EvictPair(server, pair);
    return 1;
  }
  int32_t room = RoomToEvictBlind(&server->state);
  if (room < 0) return 0;
  CloseRelayConn(server, room, CloseRoomEvicted);
  return 1;
}

int EvictOldestHello(RelayServer* server) {
  int32_t oldest = EvictableHello(&server->state, server->turn);
  if (oldest < 0) return 0;
  EvictHello(server, oldest);
  return 1;
}

// `received` bytes of the hello came with the connection (-1: the peer has gone). One
// `counted` under the connection caps already only needs a slot. 0 when refused.
static int AdmitWithBytes(RelayServer* server, int fd, const sockaddr* address, const uint8_t* early,
                          ssize_t received, uint64_t openedMs, int counted) {
  uint8_t mapped[16];
  uint16_t port = 0;
  uint8_t reason = 0;
  MapEndpointAddress(address, mapped, &port);
  int arrived = received == (ssize_t)RelayHelloLength;
  if (!counted) MakeRoomFor(server, mapped, arrived);
  int32_t index = counted   ? AdmitCountedRelayConn(&server->state, mapped, port, server->nowMs, &reason)
                  : arrived ? AdmitRelayConnWithHello(&server->state, mapped, port, server->nowMs, &reason)
                            : AdmitRelayConn(&server->state, mapped, port, server->nowMs, &reason);
  if (index < 0) {
    RejectAccepted(server, fd, address, reason);
    return 0;
  }
  RelayConn* conn = &server->state.conns[index];
  conn->fd = fd;
  conn->admittedTurn = server->turn;
  conn->openedMs = openedMs;
  StartTokenBucket(&conn->bucket, server->options.sessionBytesPerSecond, server->nowNs);
  UpdateConnInterest(server, index);
  if (!(conn->interest & EPOLLIN)) CloseRelayConn(server, index, RejectNoDescriptors);
  else if (received < 0) CloseRelayConn(server, index, RejectHelloIncomplete);
  else if (received > 0) TakeHelloBytes(server, index, early, (size_t)received);
  return 1;
}

void AdmitAccepted(RelayServer* server, int fd, const sockaddr* address) {
  uint8_t early[RelayHelloLength];
  AdmitWithBytes(server, fd, address, early, ReadEarlyHello(fd, early), server->nowMs, 0);
}

void AdmitWithEarlyHello(RelayServer* server, int fd, const sockaddr* address, const RelayHello* early) {
  AdmitWithBytes(server, fd, address, early->bytes, early->length, server->nowMs, 0);
}

int AdmitHandedHello(RelayServer* server, int fd, const sockaddr* address, const RelayHello* hello,
                     uint64_t openedMs) {
  return AdmitWithBytes(server, fd, address, hello->bytes, hello->length, openedMs, 1);
}
