// Forwarding. Every read lands in the shared scratch buffer and is written straight on;
// only the part the partner's socket refuses is copied into that partner's pending
// buffer, and reading from the sender stops until it drains. Idle pairs hold no buffer.
#include "relay/forward.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "relay/connection.h"

static const uint32_t ReadsPerEvent = 8;  // then other connections get their turn
static const uint64_t MinimumCappedRead = 2048;

static int WouldBlock(void) { return errno == EAGAIN || errno == EWOULDBLOCK; }

static uint8_t ClosedReason(const RelayConn* conn) {
  return HelloRole(&conn->hello) == RoleHost ? CloseHostClosed : CloseViewerClosed;
}

static uint8_t FailedReason(const RelayConn* conn) {
  return HelloRole(&conn->hello) == RoleHost ? CloseHostFailed : CloseViewerFailed;
}

static int PartnerCanTake(const RelayServer* server, const RelayConn* conn) {
  const RelayConn* partner = &server->state.conns[conn->peer];
  return partner->pending.data == nullptr && !partner->hungUp;
}

static int CanRead(const RelayServer* server, const RelayConn* conn) {
  if (conn->hungUp || conn->throttled) return 0;
  return conn->state != ConnPaired || PartnerCanTake(server, conn);
}

// A hello is read with the events it keeps once paired, so a viewer's 'P' changes no
// registration; a waiting host is only watched for leaving.
static uint32_t InterestFor(const RelayServer* server, const RelayConn* conn) {
  if (conn->state == ConnHello) return EPOLLIN | EPOLLRDHUP;
  if (conn->state == ConnWaiting) return EPOLLRDHUP;
  uint32_t interest = CanRead(server, conn) ? EPOLLIN | EPOLLRDHUP : 0;
  if (conn->pending.data != nullptr) interest |= EPOLLOUT;
  return interest;
}

void UpdateConnInterest(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  if (conn->hungUp && conn->state == ConnPaired) return;  // taken off the poller
  WatchDescriptor(server, conn->fd, &conn->interest, InterestFor(server, conn),
                  EventData(EventConn, (uint32_t)index, conn->generation));
}

static void CountDelivered(RelayServer* server, RelayConn* to, size_t n) {
  to->bytesOut += n;
  if (HelloRole(&to->hello) == RoleViewer)
    server->state.counters.hostToViewerBytes += n;
  else
    server->state.counters.viewerToHostBytes += n;
}

// Writes what the socket takes and keeps the rest. Returns 0 when `to` failed and was closed.
static int DeliverToConn(RelayServer* server, int32_t index, const uint8_t* data, size_t length) {
  RelayConn* to = &server->state.conns[index];
  ssize_t n;
  do n = send(to->fd, data, length, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0 && !WouldBlock()) {
    CloseRelayConn(server, index, FailedReason(to));
    return 0;
  }
  size_t sent = n > 0 ? (size_t)n : 0;
  CountDelivered(server, to, sent);
  if (sent == length) return 1;
  if (to->pending.data == nullptr) to->pending.data = (uint8_t*)malloc(ForwardChunk);
  if (to->pending.data == nullptr) {
    CloseRelayConn(server, index, FailedReason(to));
    return 0;
  }
  memcpy(to->pending.data, data + sent, length - sent);
  to->pending.start = 0;
  to->pending.end = (uint32_t)(length - sent);
  UpdateConnInterest(server, index);
  return 1;
}

static void Throttle(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  uint64_t wait = TokenWaitNs(&conn->bucket, MinimumCappedRead);
  uint64_t totalWait = TokenWaitNs(&server->totalBucket, MinimumCappedRead);
  if (totalWait > wait) wait = totalWait;
  conn->throttled = 1;
  conn->throttleSlot = server->throttledCount;
  server->throttled[server->throttledCount++] = index;
  if (server->nowNs + wait < server->throttleWakeNs) server->throttleWakeNs = server->nowNs + wait;
  UpdateConnInterest(server, index);
}

static uint64_t ReadAllowance(RelayServer* server, RelayConn* conn) {
  uint64_t allowance = ForwardChunk;
  uint64_t tokens = TokensAvailable(&conn->bucket, server->nowNs);
  if (tokens < allowance) allowance = tokens;
  tokens = TokensAvailable(&server->totalBucket, server->nowNs);
  if (tokens < allowance) allowance = tokens;
  if (allowance < ForwardChunk && allowance < MinimumCappedRead) return 0;
  return allowance;
}

// Reads from `index` and writes to its partner until the socket is drained, the partner
// is full, tokens run out or this event's share of reads is used. An end that hung up
// is off the poller, so it is read to its end while the partner takes the bytes.
static void ForwardFromConn(RelayServer* server, int32_t index) {
  RelayConn* from = &server->state.conns[index];
  int32_t to = from->peer;
  if (from->throttled) return;  // ResumeThrottled reads it when the tokens are there
  for (uint32_t round = 0; from->hungUp || round < ReadsPerEvent; round++) {
    if (!PartnerCanTake(server, from)) break;
    uint64_t allowance = ReadAllowance(server, from);
    if (allowance == 0) return Throttle(server, index);
    ssize_t n = recv(from->fd, server->scratch, allowance, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && WouldBlock()) break;
    if (n <= 0) return CloseRelayConn(server, index, n == 0 ? ClosedReason(from) : FailedReason(from));
    SpendTokens(&from->bucket, (uint64_t)n);
    SpendTokens(&server->totalBucket, (uint64_t)n);
    NoteRelayTraffic(&server->state, index, server->nowMs);
    if (!DeliverToConn(server, to, server->scratch, (size_t)n)) return;
    if ((uint64_t)n < allowance && !from->hungUp) break;  // the socket is most likely drained
  }
  UpdateConnInterest(server, index);
}

static void ResumeReading(RelayServer* server, int32_t index) {
  if (server->state.conns[index].hungUp) return ForwardFromConn(server, index);
  UpdateConnInterest(server, index);
}

static void FinishFlushing(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  if (conn->hungUp) return CloseRelayConn(server, index, conn->endReason);
  shutdown(conn->fd, SHUT_WR);
  conn->state = ConnLinger;
  ExtendRelayLinger(&server->state, index, server->nowMs);
  UpdateConnInterest(server, index);
}

// Writes pending bytes. Returns 0 when the connection was closed.
static int FlushToConn(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  PendingBytes* pending = &conn->pending;
  while (pending->start < pending->end) {
    ssize_t n = send(conn->fd, pending->data + pending->start, pending->end - pending->start, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && WouldBlock()) return 1;
    if (n < 0) {
      CloseRelayConn(server, index, conn->state == ConnPaired ? FailedReason(conn) : conn->endReason);
      return 0;
    }
    pending->start += (uint32_t)n;
    CountDelivered(server, conn, (size_t)n);
    if (conn->state == ConnPaired)
      NoteRelayTraffic(&server->state, index, server->nowMs);
    else
      ExtendRelayLinger(&server->state, index, server->nowMs);
  }
  free(pending->data);
  *pending = PendingBytes{nullptr, 0, 0};
  UpdateConnInterest(server, index);
  if (conn->state == ConnPaired) ResumeReading(server, conn->peer);
  if (conn->state == ConnFlushing) FinishFlushing(server, index);
  return 1;
}

// An error or hang-up on an end that is not being read: stop polling it (the kernel
// would report it on every turn) and read what it left once its partner has room.
static void SetHungUp(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  conn->hungUp = 1;
  epoll_ctl(server->epollFd, EPOLL_CTL_DEL, conn->fd, nullptr);
  conn->interest = 0;
  free(conn->pending.data);  // nothing more can be written to it
  conn->pending = PendingBytes{nullptr, 0, 0};
}

void HandlePairedEvent(RelayServer* server, int32_t index, uint32_t events) {
  RelayConn* conn = &server->state.conns[index];
  uint32_t generation = conn->generation;
  if ((events & EPOLLOUT) && conn->pending.data != nullptr && !FlushToConn(server, index)) return;
  if (conn->generation != generation || conn->state != ConnPaired) return;
  int reading = (conn->interest & EPOLLIN) != 0;
  if (!reading && (events & (EPOLLERR | EPOLLHUP))) {
    SetHungUp(server, index);
    UpdateConnInterest(server, conn->peer);
    return;
  }
  if (reading && (events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP))) ForwardFromConn(server, index);
}

// Reads and drops what a closing end still sends, so closing it later does not reset
// the connection and destroy bytes it has not read yet.
static void DiscardFromConn(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  for (uint32_t round = 0; round < ReadsPerEvent; round++) {
    ssize_t n = recv(conn->fd, server->scratch, ForwardChunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && WouldBlock()) return;
    if (n > 0) continue;
    if (conn->state == ConnLinger || n < 0) return CloseRelayConn(server, index, conn->endReason);
    conn->hungUp = 1;  // half-closed while still owed bytes: keep writing, stop reading
    return UpdateConnInterest(server, index);
  }
}

void HandleClosingEvent(RelayServer* server, int32_t index, uint32_t events) {
  RelayConn* conn = &server->state.conns[index];
  uint32_t generation = conn->generation;
  if ((events & EPOLLOUT) && conn->pending.data != nullptr && !FlushToConn(server, index)) return;
  if (conn->generation != generation || conn->state == ConnFree) return;
  if ((events & (EPOLLERR | EPOLLHUP)) && conn->hungUp) return CloseRelayConn(server, index, conn->endReason);
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) DiscardFromConn(server, index);
}

void BeginFlushing(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  if (conn->throttled) ForgetThrottled(server, index);
  if (conn->hungUp) return CloseRelayConn(server, index, conn->endReason);
  if (conn->pending.data == nullptr) return FinishFlushing(server, index);
  UpdateConnInterest(server, index);
}

void ForgetThrottled(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  int32_t last = server->throttled[--server->throttledCount];
  server->throttled[conn->throttleSlot] = last;
  server->state.conns[last].throttleSlot = conn->throttleSlot;
  conn->throttled = 0;
}

void ResumeThrottled(RelayServer* server) {
  if (server->throttledCount == 0 || server->nowNs < server->throttleWakeNs) return;
  uint32_t count = server->throttledCount;
  int32_t* resumed = server->throttled + server->state.capacity;  // second half: this turn's batch
  memcpy(resumed, server->throttled, count * sizeof(int32_t));
  server->throttledCount = 0;
  server->throttleWakeNs = UINT64_MAX;
  for (uint32_t i = 0; i < count; i++) server->state.conns[resumed[i]].throttled = 0;
  for (uint32_t i = 0; i < count; i++)
    if (server->state.conns[resumed[i]].state == ConnPaired) ResumeReading(server, resumed[i]);
}
