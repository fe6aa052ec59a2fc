// Accepting, reading the hello, answering 'W' and 'P', and closing. Everything after
// 'P' belongs to forward.cpp.
#include "relay/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "relay/accept_backoff.h"
#include "relay/endpoint.h"
#include "relay/forward.h"
#include "relay/log.h"
#include "relay/log_summary.h"
#include "relay/proxy_intake.h"
#include "relay/workers.h"

static void FormatConnPeer(const RelayConn* conn, char* out, size_t size) {
  sockaddr_in6 six = {};
  six.sin6_family = AF_INET6;
  six.sin6_port = htons(conn->port);
  memcpy(&six.sin6_addr, conn->address, 16);
  static const uint8_t Ipv4Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (memcmp(conn->address, Ipv4Prefix, 12) == 0) {
    sockaddr_in four = {};
    four.sin_family = AF_INET;
    four.sin_port = htons(conn->port);
    memcpy(&four.sin_addr, conn->address + 12, 4);
    FormatEndpoint((const sockaddr*)&four, out, size);
    return;
  }
  FormatEndpoint((const sockaddr*)&six, out, size);
}

static const char* RoleName(const RelayConn* conn) {
  return HelloRole(&conn->hello) == RelayRoleHost ? "host" : "viewer";
}

static void LogRelayClose(const RelayServer* server, const RelayConn* conn, uint8_t reason) {
  char peer[80];
  if (!LogEnabled(LogInfo)) return;
  int floodable = conn->state == ConnHello || reason == CloseRoomEvicted;
  if (floodable && !LogLineDue(reason, server->nowMs)) return;
  FormatConnPeer(conn, peer, sizeof(peer));
  double seconds = (double)(server->nowMs - conn->openedMs) / 1000.0;
  if (conn->state == ConnHello) {
    LogEvent(LogInfo, reason < RejectReasonCount ? "reject" : "close", "reason=%s peer=%s seconds=%.3f",
             CloseReasonName(reason), peer, seconds);
    return;
  }
  if (conn->state == ConnWaiting) {
    LogEvent(LogInfo, "close", "room=%08x role=host reason=%s peer=%s seconds=%.3f", conn->roomTag,
             CloseReasonName(reason), peer, seconds);
    return;
  }
  if (conn->state == ConnPaired) return;  // the pair's line is written when its last end closes
  int isHost = HelloRole(&conn->hello) == RelayRoleHost;
  uint64_t toViewer = isHost ? conn->peerBytesOut : conn->bytesOut;
  uint64_t toHost = isHost ? conn->bytesOut : conn->peerBytesOut;
  LogEvent(LogInfo, "close",
           "room=%08x reason=%s host_to_viewer=%" PRIu64 " viewer_to_host=%" PRIu64
           " seconds=%.3f last=%s peer=%s",
           conn->roomTag, CloseReasonName(conn->endReason), toViewer, toHost,
           (double)(server->nowMs - conn->pairedMs) / 1000.0, RoleName(conn), peer);
}

void PrepareRelayListener(int listenFd) {
  int one = 1;
  linger abort = {1, 0};
  setsockopt(listenFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(listenFd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
}

// A pair a worker forwards is closed there; the drain's last sweep, after the workers
// have ended, finds none.
static void CloseHandedPair(RelayServer* server, int32_t index, uint8_t reason) {
  int32_t partner = ReleaseRelayConn(&server->state, index, reason, server->nowMs);
  if (partner >= 0) ReleaseRelayConn(&server->state, partner, reason, server->nowMs);
}

void CloseRelayConn(RelayServer* server, int32_t index, uint8_t reason) {
  RelayConn* conn = &server->state.conns[index];
  if (conn->handedOff) return CloseHandedPair(server, index, reason);
  LogRelayClose(server, conn, reason);
  if (conn->throttled) ForgetThrottled(server, index);
  if (conn->fd >= 0) {
    close(conn->fd);
    NoteDescriptorFreed(server);
  }
  int32_t partner = ReleaseRelayConn(&server->state, index, reason, server->nowMs);
  SyncBufferedBytes(server);
  if (server->worker != nullptr) PostEndClosed(server, index, reason);
  if (partner >= 0) BeginFlushing(server, partner);
}

static void RejectAccepted(const RelayServer* server, int fd, const sockaddr* address, uint8_t reason) {
  char peer[80];
  close(fd);
  if (!LogEnabled(LogInfo) || !LogLineDue(reason, server->nowMs)) return;
  FormatEndpoint(address, peer, sizeof(peer));
  LogEvent(LogInfo, "reject", "reason=%s peer=%s", CloseReasonName(reason), peer);
}

// Held and paired ends close gracefully again, so that what they are owed is delivered.
static void CloseGracefully(const RelayConn* conn) {
  linger graceful = {0, 0};
  setsockopt(conn->fd, SOL_SOCKET, SO_LINGER, &graceful, sizeof(graceful));
}

static int SendReply(const RelayConn* conn, char reply) {
  return send(conn->fd, &reply, 1, MSG_NOSIGNAL) == 1;
}

static void AnswerHeld(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  if (!SendReply(conn, RelayWaiting)) return CloseRelayConn(server, index, CloseHostLeft);
  UpdateConnInterest(server, index);
  if (!LogEnabled(LogInfo)) return;
  char peer[80];
  FormatConnPeer(conn, peer, sizeof(peer));
  LogEvent(LogInfo, "hold", "room=%08x peer=%s", conn->roomTag, peer);
}

// The viewer hears first: it is the one waiting on this step. Its bytes cannot reach
// the host before the host's 'P', since both replies go out before any forwarding.
static void AnswerPaired(RelayServer* server, int32_t viewer) {
  RelayConn* v = &server->state.conns[viewer];
  int32_t host = v->peer;
  uint32_t hostGeneration = server->state.conns[host].generation;
  if (!SendReply(v, RelayPaired)) return CloseRelayConn(server, viewer, CloseViewerFailed);
  if (!SendReply(&server->state.conns[host], RelayPaired)) return CloseRelayConn(server, host, CloseHostFailed);
  UpdateConnInterest(server, viewer);
  UpdateConnInterest(server, host);
  if (!LogEnabled(LogInfo) || server->state.conns[host].generation != hostGeneration) return;
  char hostPeer[80], viewerPeer[80];
  FormatConnPeer(&server->state.conns[host], hostPeer, sizeof(hostPeer));
  FormatConnPeer(v, viewerPeer, sizeof(viewerPeer));
  LogEvent(LogInfo, "pair", "room=%08x host=%s viewer=%s waited=%.3f", v->roomTag, hostPeer, viewerPeer,
           (double)(server->nowMs - server->state.conns[host].openedMs) / 1000.0);
}

static void StartForwarding(RelayServer* server, int32_t viewer) {
  RelayConn* v = &server->state.conns[viewer];
  uint32_t generation = v->generation;
  AnswerPaired(server, viewer);
  if (server->workers == nullptr || v->generation != generation || v->state != ConnPaired) return;
  HandPairToWorker(server, viewer);
}

static void TakeHelloBytes(RelayServer* server, int32_t index, const uint8_t* bytes, size_t length) {
  size_t used = 0;
  uint8_t reason = 0;
  switch (FeedRelayHello(&server->state, index, bytes, length, &used, server->nowMs, &reason)) {
    case StepNeedMore:
      return;
    case StepHeld:
      CloseGracefully(&server->state.conns[index]);
      return AnswerHeld(server, index);
    case StepPaired:
      CloseGracefully(&server->state.conns[index]);
      return StartForwarding(server, index);
    case StepRejected:
      return CloseRelayConn(server, index, reason);
  }
}

// Reads no more than the hello still needs, so bytes sent early for the peer stay queued.
static void ReadRelayHello(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  uint8_t bytes[RelayHelloLength];
  ssize_t n = recv(conn->fd, bytes, HelloBytesWanted(&conn->hello), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) return CloseRelayConn(server, index, RejectHelloIncomplete);
  TakeHelloBytes(server, index, bytes, (size_t)n);
}

// An unfinished hello chosen to make room: what it has sent since is read first, so a
// hello that has just arrived completes instead of being closed.
static void EvictHello(RelayServer* server, int32_t index) {
  uint32_t generation = server->state.conns[index].generation;
  ReadRelayHello(server, index);
  const RelayConn* conn = &server->state.conns[index];
  if (conn->generation == generation && conn->state == ConnHello) CloseRelayConn(server, index, RejectHelloEvicted);
}

// Unfinished hellos give way, oldest first, to a new connection that only the
// relay-wide caps would refuse: a quick hello still gets its turn during a flood of slow
// ones. Each round ends one pending hello, so the loop ends. When the table is still
// full, the address holding the most waiting rooms gives up its oldest: a host or viewer
// from an address that holds fewer still gets in.
static void MakeRoomFor(RelayServer* server, const uint8_t address[16], int helloArrived) {
  int32_t oldest;
  while ((oldest = HelloToEvict(&server->state, address, helloArrived, server->turn)) >= 0)
    EvictHello(server, oldest);
  int32_t room = RoomToEvict(&server->state, address);
  if (room >= 0) CloseRelayConn(server, room, CloseRoomEvicted);
}

// What has arrived of the hello by the time the connection is accepted, taken in the same
// call that tells whether it is all there: -1 when the peer has already gone.
static ssize_t ReadEarlyHello(int fd, uint8_t bytes[RelayHelloLength]) {
  ssize_t n = recv(fd, bytes, RelayHelloLength, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return n > 0 ? n : -1;
}

int EvictRoomBlind(RelayServer* server) {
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

// Out of descriptors: the older of the oldest unfinished hello and the oldest header in
// the PROXY intake gives its descriptor up, or else the oldest waiting room of the
// address holding the most. Returns 1 when accepting may be tried again.
static int EvictForDescriptor(RelayServer* server) {
  int32_t hello = EvictableHello(&server->state, server->turn);
  int32_t header = EvictableIntakeConn(server);
  if (header >= 0 &&
      (hello < 0 || server->proxyIntake.slots[header].openedMs < server->state.conns[hello].openedMs)) {
    EvictIntakeConn(server, header);
    return 1;
  }
  return EvictOldestHello(server) || EvictRoomBlind(server);
}

void AdmitAccepted(RelayServer* server, int fd, const sockaddr* address) {
  uint8_t mapped[16];
  uint16_t port = 0;
  uint8_t reason = 0;
  MapEndpointAddress(address, mapped, &port);
  uint8_t early[RelayHelloLength];
  ssize_t received = ReadEarlyHello(fd, early);
  int arrived = received == (ssize_t)RelayHelloLength;
  MakeRoomFor(server, mapped, arrived);
  int32_t index = arrived ? AdmitRelayConnWithHello(&server->state, mapped, port, server->nowMs, &reason)
                          : AdmitRelayConn(&server->state, mapped, port, server->nowMs, &reason);
  if (index < 0) return RejectAccepted(server, fd, address, reason);
  RelayConn* conn = &server->state.conns[index];
  conn->fd = fd;
  conn->admittedTurn = server->turn;
  StartTokenBucket(&conn->bucket, server->options.sessionBytesPerSecond, server->nowNs);
  UpdateConnInterest(server, index);
  if (!(conn->interest & EPOLLIN)) return CloseRelayConn(server, index, RejectNoDescriptors);
  if (received < 0) return CloseRelayConn(server, index, RejectHelloIncomplete);
  if (received > 0) TakeHelloBytes(server, index, early, (size_t)received);
}

void AcceptRelayConns(RelayServer* server) {
  for (int accepted = 0; accepted < 256; accepted++) {
    sockaddr_storage address;
    socklen_t length = sizeof(address);
    int fd = accept4(server->listenFd, (sockaddr*)&address, &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      NoteAcceptWorked(server);
      if (TakeProxiedConn(server, fd, (const sockaddr*)&address)) continue;
      AdmitAccepted(server, fd, (const sockaddr*)&address);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EMFILE && errno != ENFILE) return;
    if (EvictForDescriptor(server)) continue;
    return BackOffAccepting(server, server->listenFd);
  }
}

void HandleRelayConnEvent(RelayServer* server, uint32_t index, uint32_t generation, uint32_t events) {
  if (index >= server->state.capacity) return;
  RelayConn* conn = &server->state.conns[index];
  if ((conn->generation & 0xFFFFFFu) != generation) return;  // the slot was reused since
  if (conn->handedOff) return;  // an event of this turn from before the pair went to a worker
  switch (conn->state) {
    case ConnHello:
      return ReadRelayHello(server, (int32_t)index);
    case ConnWaiting:
      return CloseRelayConn(server, (int32_t)index, CloseHostLeft);
    case ConnPaired:
      return HandlePairedEvent(server, (int32_t)index, events);
    case ConnFlushing:
    case ConnLinger:
      return HandleClosingEvent(server, (int32_t)index, events);
    default:
      return;
  }
}

void ExpireRelayConns(RelayServer* server) {
  uint8_t reason = 0;
  int32_t index;
  while ((index = ExpiredRelayConn(&server->state, server->nowMs, &reason)) >= 0)
    CloseRelayConn(server, index, reason);
}

void CloseRelayConnsIn(RelayServer* server, uint32_t states, uint8_t reason) {
  for (uint32_t i = 0; i < server->state.capacity && server->state.limits.open > 0; i++) {
    uint8_t state = server->state.conns[i].state;
    if (state != ConnFree && (states == 0 || (states & ConnStateBit(state))))
      CloseRelayConn(server, (int32_t)i, reason);
  }
}
