// Forwarding. Every read lands in the scratch buffer and is written straight on;
// only the part the partner's socket refuses is copied into that partner's pending
// buffer, and reading from the sender stops until it drains. Idle pairs hold no buffer.
// Pending buffers together stay within the relay-wide budget: once it is spent, a
// sender's bytes are peeked and only what its partner takes at once is consumed.
// Under the relay-wide bandwidth cap, busy networks take turns, and within each its busy
// ends: each reads at most one quantum on its turn and then queues again.
#include "relay/forwarding/forward.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "relay/forwarding/conn_close.h"
#include "relay/forwarding/conn_interest.h"
#include "relay/forwarding/throttling.h"
#include "relay/forwarding/worker_mail.h"
#include "relay/state/conn_end.h"

static const uint32_t ReadsPerEvent = 8;  // then other connections get their turn

static int WouldBlock(void) { return errno == EAGAIN || errno == EWOULDBLOCK; }

static uint8_t ClosedReason(const RelayConn* conn) {
  return HelloRole(&conn->hello) == RelayRoleHost ? CloseHostClosed : CloseViewerClosed;
}

static uint8_t FailedReason(const RelayConn* conn) {
  return HelloRole(&conn->hello) == RelayRoleHost ? CloseHostFailed : CloseViewerFailed;
}

static void CountDelivered(RelayServer* server, RelayConn* to, size_t n) {
  to->bytesOut += n;
  if (HelloRole(&to->hello) == RelayRoleViewer)
    server->state.counters.hostToViewerBytes += n;
  else
    server->state.counters.viewerToHostBytes += n;
  PublishForwardedBytes(server);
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
  // The sender is not read again until this drains, so the remainder is all it holds.
  to->pending.data = (uint8_t*)malloc(length - sent);
  if (to->pending.data == nullptr) {
    CloseRelayConn(server, index, FailedReason(to));
    return 0;
  }
  memcpy(to->pending.data, data + sent, length - sent);
  to->pending.start = 0;
  to->pending.end = (uint32_t)(length - sent);
  server->state.bufferedBytes += to->pending.end;
  SyncBufferedBytes(server);
  UpdateConnInterest(server, index);
  return 1;
}

// The budget is spent: peeks at the sender's bytes and consumes only what the partner
// takes at once, so nothing is buffered. When the partner takes less than was there,
// the sender waits for the partner to become writable. Returns the bytes moved (0 when
// the sender had nothing or is now held), or -1 when a connection was closed.
static ssize_t ForwardWithoutBuffering(RelayServer* server, int32_t index, uint64_t allowance) {
  RelayConn* from = &server->state.conns[index];
  int32_t to = from->peer;
  ssize_t n = recv(from->fd, server->scratch, allowance, MSG_PEEK);
  if (n < 0 && (WouldBlock() || errno == EINTR)) return 0;
  if (n <= 0) {
    CloseRelayConn(server, index, n == 0 ? ClosedReason(from) : FailedReason(from));
    return -1;
  }
  ssize_t sent;
  do sent = send(server->state.conns[to].fd, server->scratch, (size_t)n, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  if (sent < 0 && !WouldBlock()) {
    CloseRelayConn(server, to, FailedReason(&server->state.conns[to]));
    return -1;
  }
  if (sent > 0) {
    ssize_t taken = recv(from->fd, server->scratch, (size_t)sent, 0);  // what was peeked is there
    (void)taken;
    CountDelivered(server, &server->state.conns[to], (size_t)sent);
  }
  if (sent == n) return sent;
  from->heldForBudget = 1;
  server->state.counters.budgetWaits++;
  PublishForwardedBytes(server);
  UpdateConnInterest(server, to);
  return sent > 0 ? sent : 0;
}

// One read of at most `allowance` bytes, of which the buffer budget has room for all.
static ssize_t ForwardBufferedRead(RelayServer* server, int32_t index, uint64_t allowance) {
  RelayConn* from = &server->state.conns[index];
  int32_t to = from->peer;
  ssize_t n;
  do n = recv(from->fd, server->scratch, allowance, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0 && WouldBlock()) return 0;
  if (n <= 0) {
    CloseRelayConn(server, index, n == 0 ? ClosedReason(from) : FailedReason(from));
    return -1;
  }
  NoteRelayTraffic(&server->state, index, server->nowMs);
  if (!DeliverToConn(server, to, server->scratch, (size_t)n)) return -1;
  return n;
}

// One read from `index` delivered to its partner. Returns the bytes read, 0 when the
// socket is drained or the sender now waits, or -1 when the loop must stop at once.
// What the read may leave buffered is taken from the budget first, so threads sharing
// it never hold more together; what is not left buffered is given back after.
static ssize_t ForwardOneRead(RelayServer* server, int32_t index, uint64_t allowance) {
  uint64_t room = ReserveBufferBudget(server, allowance, MinimumCappedRead);
  if (room == 0) {
    ssize_t moved = ForwardWithoutBuffering(server, index, allowance);
    if (moved > 0) NoteRelayTraffic(&server->state, index, server->nowMs);
    return moved;
  }
  ssize_t n = ForwardBufferedRead(server, index, room);
  SyncBufferedBytes(server);
  return n;
}

// Reads from `index` and writes to its partner until the socket is drained, the partner
// is full, tokens run out or this event's share of reads is used. An end that hung up
// is off the poller, so it is read to its end while the partner takes the bytes.
static void ForwardFromConn(RelayServer* server, int32_t index) {
  RelayConn* from = &server->state.conns[index];
  if (from->throttled) return;  // ResumeThrottled reads it when the tokens are there
  for (uint32_t round = 0; from->hungUp || round < ReadsPerEvent; round++) {
    if (!PartnerCanTake(server, from) || from->heldForBudget) break;
    uint64_t allowance = ReadAllowance(server, index);
    if (allowance == 0) return Throttle(server, index);
    ssize_t n = ForwardOneRead(server, index, allowance);
    if (n < 0) return;
    SpendTokens(&from->bucket, (uint64_t)n);
    SpendTokens(&server->totalBucket, (uint64_t)n);
    if ((uint64_t)n < allowance && !from->hungUp) break;  // the socket is most likely drained
    // Under the relay-wide cap one quantum is this end's turn; the others go first.
    if (TotalCapped(server) && PartnerCanTake(server, from) && !from->heldForBudget) return Throttle(server, index);
  }
  UpdateConnInterest(server, index);
}

static void ResumeReading(RelayServer* server, int32_t index) {
  if (server->state.conns[index].hungUp) return ForwardFromConn(server, index);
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
  server->state.bufferedBytes -= pending->end;
  SyncBufferedBytes(server);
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
  if (conn->pending.data != nullptr) server->state.bufferedBytes -= conn->pending.end;
  SyncBufferedBytes(server);
  free(conn->pending.data);  // nothing more can be written to it
  conn->pending = PendingBytes{nullptr, 0, 0};
}

// The partner of a sender held by the budget became writable: the sender may go on.
static void ReleaseHeldSender(RelayServer* server, int32_t index) {
  int32_t sender = server->state.conns[index].peer;
  server->state.conns[sender].heldForBudget = 0;
  UpdateConnInterest(server, index);
  ResumeReading(server, sender);
}

static void HandlePairedEvent(RelayServer* server, int32_t index, uint32_t events) {
  RelayConn* conn = &server->state.conns[index];
  uint32_t generation = conn->generation;
  if ((events & EPOLLOUT) && conn->pending.data != nullptr && !FlushToConn(server, index)) return;
  if (conn->generation != generation || conn->state != ConnPaired) return;
  if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) && conn->pending.data == nullptr &&
      server->state.conns[conn->peer].heldForBudget) {
    ReleaseHeldSender(server, index);
    if (conn->generation != generation || conn->state != ConnPaired) return;
  }
  int reading = (conn->interest & EPOLLIN) != 0;
  if (!reading && (events & (EPOLLERR | EPOLLHUP))) {
    // Both ends gone: nothing left can be delivered either way.
    if (server->state.conns[conn->peer].hungUp)
      return CloseRelayConn(server, index, (events & EPOLLERR) ? FailedReason(conn) : ClosedReason(conn));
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

static void HandleClosingEvent(RelayServer* server, int32_t index, uint32_t events) {
  RelayConn* conn = &server->state.conns[index];
  uint32_t generation = conn->generation;
  if ((events & EPOLLOUT) && conn->pending.data != nullptr && !FlushToConn(server, index)) return;
  if (conn->generation != generation || conn->state == ConnFree) return;
  if ((events & (EPOLLERR | EPOLLHUP)) && conn->hungUp) return CloseRelayConn(server, index, conn->endReason);
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) DiscardFromConn(server, index);
}

void HandleForwardingEvent(RelayServer* server, int32_t index, uint32_t events) {
  uint8_t state = server->state.conns[index].state;
  if (state == ConnPaired) return HandlePairedEvent(server, index, events);
  if (state == ConnFlushing || state == ConnLinger) return HandleClosingEvent(server, index, events);
}

// Serves the turns from their head, as many as there are ends waiting (a network's next
// end queues behind the others as its turn passes); the first end that finds the
// relay-wide tokens short ends the round and stays first. Only ends that can read are visited.
void ResumeThrottled(RelayServer* server) {
  if (server->throttled.count + server->refilling.count == 0 || server->nowNs < server->throttleWakeNs) return;
  server->throttleWakeNs = UINT64_MAX;
  TakeRefilled(server);
  for (uint32_t turns = JoinedEnds(&server->networkTurns); turns > 0; turns--) {
    int32_t index = PeekThrottled(&server->throttled);
    if (index < 0) break;
    RelayConn* conn = &server->state.conns[index];
    if (TotalCapped(server) && TokensAvailable(&server->totalBucket, server->nowNs) < TotalQuantum(server)) {
      WakeThrottledBy(server, server->nowNs + TotalWaitNs(server));
      break;
    }
    ForgetThrottled(server, index);  // its network's next end queues for the next turn
    if (TokensAvailable(&conn->bucket, server->nowNs) < MinimumCappedRead) {
      QueueThrottled(server, index);
      continue;
    }
    if (conn->state != ConnPaired) continue;
    server->throttleServing = index;
    ForwardFromConn(server, index);
    server->throttleServing = -1;
  }
  int32_t next = PeekThrottled(&server->refilling);
  if (next >= 0) WakeThrottledBy(server, ThrottledReadyNs(&server->refilling, next));
}
