// Reading the PROXY header of a balancer's connection: never more bytes than the header
// takes, so the hello behind it stays queued for the usual hello reader. A refused or
// late header is counted and logged with the balancer's address.
#include "relay/policy/proxy_intake.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "relay/forwarding/conn_close.h"
#include "relay/log/log.h"
#include "relay/log/log_summary.h"
#include "relay/options/endpoint.h"
#include "relay/policy/admission.h"
#include "relay/server/accept_backoff.h"
#include "relay/server/server.h"
#include "relay/state/eviction.h"

// Holds balancer connections until their PROXY header is in, then passes them on for ordinary
// admission. TakeProxiedConn claims a slot and a deadline, HandleProxyIntakeEvent resumes reading
// as bytes arrive, and a connection leaves by hand-over, refusal, expiry or closing, each path
// ending in ReleaseIntakeSlot. OpenProxyIntake must run first; with no proxy sources it leaves the
// intake null, and the entry points for connections, events and deadlines then do nothing. The
// slots, the free stack and the open count are changed together without a lock.
int OpenProxyIntake(RelayServer* server) {
  if (server->options.proxySources.count == 0) return 1;
  ProxyIntake* intake = (ProxyIntake*)calloc(1, sizeof(ProxyIntake));
  if (intake == nullptr) return 0;
  server->proxyIntake = intake;
  // The smaller of the two caps bounds the slots: 500 connections and 200 pending give 200.
  uint32_t capacity = server->options.maxConnections < server->options.maxPending
                          ? server->options.maxConnections
                          : server->options.maxPending;
  intake->slots = (ProxyIntakeSlot*)calloc(capacity, sizeof(ProxyIntakeSlot));
  intake->freeSlots = (int32_t*)calloc(capacity, sizeof(int32_t));
  intake->links = (DeadlineLink*)calloc(capacity, sizeof(DeadlineLink));
  if (intake->slots == nullptr || intake->freeSlots == nullptr || intake->links == nullptr) return 0;
  for (uint32_t i = 0; i < capacity; i++) {
    // A negative descriptor marks a free slot; event handling and the final close both test for
    // it.
    intake->slots[i].fd = -1;
    intake->freeSlots[i] = (int32_t)(capacity - 1 - i);
  }
  intake->capacity = intake->freeCount = capacity;
  InitDeadlineLists(&intake->deadlines, intake->links, capacity);
  return 1;
}

void LogProxyIntake(const RelayServer* server) {
  char list[ProxySourcesMax * 48];
  // Without sources there is no intake to read the capacity from.
  if (server->options.proxySources.count == 0) return;
  FormatProxySources(&server->options.proxySources, list, sizeof(list));
  LogEvent(LogInfo, "proxy_protocol", "from=%s slots=%u", list, server->proxyIntake->capacity);
}

// Leaves the descriptor open: the caller must have closed it or copied it to pass on, since the
// slot's only record of it is overwritten here.
static void ReleaseIntakeSlot(ProxyIntake* intake, int32_t index) {
  ProxyIntakeSlot* slot = &intake->slots[index];
  ClearDeadline(&intake->deadlines, index);
  slot->fd = -1;
  slot->interest = 0;
  slot->local = 0;
  slot->received = 0;
  // An event still queued for the old connection carries the old generation and is then ignored by
  // HandleProxyIntakeEvent.
  slot->generation++;
  intake->freeSlots[intake->freeCount++] = index;
  intake->open--;
}

static void LogIntakeRefusal(const RelayServer* server, const sockaddr* from, uint8_t reason,
                             const char* detail) {
  char peer[80];
  // Whether a line is due is asked per reason, so a flood of one refusal does not cost a line
  // each.
  if (!LogEnabled(LogInfo) || !LogLineDue(reason, server->nowMs)) return;
  FormatEndpoint(from, peer, sizeof(peer));
  LogEvent(LogInfo, "reject", "reason=%s %s peer=%s", CloseReasonName(reason), detail, peer);
}

// The log line and the close come before the release, which forgets the descriptor and opens the
// slot for reuse.
static void RefuseIntakeConn(RelayServer* server, int32_t index, uint8_t reason, const char* detail) {
  ProxyIntakeSlot* slot = &server->proxyIntake->slots[index];
  LogIntakeRefusal(server, (const sockaddr*)&slot->from, reason, detail);
  server->state.counters.ends[reason]++;
  close(slot->fd);
  NoteDescriptorFreed(server);
  ReleaseIntakeSlot(server->proxyIntake, index);
}

int32_t EvictableIntakeConn(const RelayServer* server) {
  const ProxyIntake* intake = server->proxyIntake;
  if (intake == nullptr) return -1;
  // Each header gets the same timeout, so the head of the deadline list is the one waiting
  // longest.
  int32_t oldest = intake->deadlines.lists[HelloDeadline].head;
  // A connection taken in this turn has had no chance to be read yet: one admitted in turn 12 can
  // be evicted from turn 13 on.
  if (oldest < 0 || intake->slots[oldest].admittedTurn >= server->turn) return -1;
  return oldest;
}

// The balancer is told at once (a reset, as for every connection closed before its hello)
// and closes its user's side.
void EvictIntakeConn(RelayServer* server, int32_t index) {
  RefuseIntakeConn(server, index, RejectHelloEvicted, "stage=proxy_header");
}

static void HandOverIntakeConn(RelayServer* server, int32_t index, const sockaddr* address) {
  ProxyIntakeSlot* slot = &server->proxyIntake->slots[index];
  int fd = slot->fd;
  if (LogEnabled(LogDebug)) {
    char user[80], via[80];
    FormatEndpoint(address, user, sizeof(user));
    FormatEndpoint((const sockaddr*)&slot->from, via, sizeof(via));
    LogEvent(LogDebug, "proxied", "peer=%s via=%s local=%u", user, via, slot->local);
  }
  // The relay's table registers the descriptor afresh.
  epoll_ctl(server->epollFd, EPOLL_CTL_DEL, fd, nullptr);
  // The slot is freed first so that the connection no longer counts as a waiting header while it
  // is admitted. After a LOCAL header, address points at slot->from, which works only because the
  // release leaves that field untouched.
  ReleaseIntakeSlot(server->proxyIntake, index);
  AdmitAccepted(server, fd, address);
}

// A health check closes right after its LOCAL header; any byte that follows instead
// belongs to an end connecting from the balancer itself, which is then admitted as such.
static void AwaitAfterLocalHeader(RelayServer* server, int32_t index) {
  ProxyIntakeSlot* slot = &server->proxyIntake->slots[index];
  char byte = 0;
  // Peeking leaves the byte queued, so the hello reader still finds the hello whole.
  ssize_t n = recv(slot->fd, &byte, 1, MSG_PEEK);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n > 0) return HandOverIntakeConn(server, index, (const sockaddr*)&slot->from);
  // End of stream and hard errors both land here and are treated as a finished health check:
  // closed without a refusal line or an end counted.
  if (LogEnabled(LogDebug)) {
    char peer[80];
    FormatEndpoint((const sockaddr*)&slot->from, peer, sizeof(peer));
    LogEvent(LogDebug, "health_check", "peer=%s", peer);
  }
  close(slot->fd);
  ReleaseIntakeSlot(server->proxyIntake, index);
}

static void UserEndpoint(const ProxyHeader* header, sockaddr_storage* out) {
  static const uint8_t Ipv4Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  memset(out, 0, sizeof(*out));
  // An IPv4 source arrives in its IPv6-mapped form, ten zero bytes and two of 0xFF; bytes 12 to 15
  // are then the address itself, and the result is a plain IPv4 endpoint.
  if (memcmp(header->source, Ipv4Prefix, sizeof(Ipv4Prefix)) == 0) {
    sockaddr_in* four = (sockaddr_in*)out;
    four->sin_family = AF_INET;
    // The header's port is in host order, while a socket address wants network order.
    four->sin_port = htons(header->sourcePort);
    memcpy(&four->sin_addr, header->source + 12, 4);
    return;
  }
  sockaddr_in6* six = (sockaddr_in6*)out;
  six->sin6_family = AF_INET6;
  six->sin6_port = htons(header->sourcePort);
  memcpy(&six->sin6_addr, header->source, 16);
}

// Checks what has arrived, reads exactly what is still lacking, and checks again until the header
// is complete, bad, or the socket runs dry. Progress lives in the slot, so a later event continues
// where this one stopped.
static void ReadIntakeHeader(RelayServer* server, int32_t index) {
  ProxyIntakeSlot* slot = &server->proxyIntake->slots[index];
  char detail[32];
  for (;;) {
    ProxyHeader header;
    size_t wanted = 0;
    ProxyHeaderStatus status = CheckProxyHeader(slot->bytes, slot->received, &header, &wanted);
    if (status == ProxyHeaderBad) {
      snprintf(detail, sizeof(detail), "fault=%s", ProxyHeaderFaultName(header.fault));
      return RefuseIntakeConn(server, index, RejectBadProxyHeader, detail);
    }
    if (status == ProxyHeaderComplete && header.command == ProxyCommandLocal) {
      // Remembered so that later events skip the header and go straight to waiting for what
      // follows it.
      slot->local = 1;
      return AwaitAfterLocalHeader(server, index);
    }
    if (status == ProxyHeaderComplete) {
      sockaddr_storage user;
      UserEndpoint(&header, &user);
      return HandOverIntakeConn(server, index, (const sockaddr*)&user);
    }
    // With 16 bytes received and 28 wanted, 12 are asked for. This relies on wanted exceeding
    // received while the header is incomplete: a zero-length read would return 0 and be taken for
    // a closed connection.
    ssize_t n = recv(slot->fd, slot->bytes + slot->received, wanted - slot->received, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return RefuseIntakeConn(server, index, RejectHelloIncomplete, "stage=proxy_header");
    slot->received = (uint16_t)(slot->received + n);
  }
}

// For connections that never got a slot: there is nothing to release, only the descriptor to
// close.
static void RefuseAtIntake(RelayServer* server, int fd, const sockaddr* from, uint8_t reason) {
  LogIntakeRefusal(server, from, reason, "stage=proxy_header");
  server->state.counters.ends[reason]++;
  close(fd);
}

// Waiting headers count against the relay-wide cap, so descriptors stay bounded by it.
// The oldest header still dripping in gives way first; when the intake has none and the
// relay-wide cap is what stands in the way, the oldest unfinished hello does, or else a
// waiting room of the address holding the most (the user's own address is checked again
// once the header is in). Returns 1 when a place is free.
static int MakeIntakePlace(RelayServer* server) {
  ProxyIntake* intake = server->proxyIntake;
  for (;;) {
    // Looked up afresh each round, because one eviction may not be enough and the previous oldest
    // may be gone. The victim is filled in by the step itself, for rooms and pairs.
    int32_t oldest = EvictableIntakeConn(server), victim = -1;
    switch (
        NextIntakeStep(&server->state, intake->open, intake->capacity, oldest >= 0, server->turn, &victim)) {
      case IntakeAdmit:
        return 1;
      case IntakeEvictHeader:
        EvictIntakeConn(server, oldest);
        break;
      case IntakeEvictHello:
        EvictOldestHello(server);
        break;
      case IntakeEvictRoom:
        CloseRelayConn(server, victim, CloseRoomEvicted);
        break;
      case IntakeEvictPair:
        EvictPair(server, victim);
        break;
      case IntakeRefuse:
        return 0;
    }
  }
}

// Returns 0 when the connection is not the intake's, leaving the descriptor with the caller, and 1
// when it was dealt with, whether kept or refused.
int TakeProxiedConn(RelayServer* server, int fd, const sockaddr* from) {
  ProxyIntake* intake = server->proxyIntake;
  uint8_t mapped[16];
  uint16_t port = 0;
  if (intake == nullptr) return 0;
  MapEndpointAddress(from, mapped, &port);
  if (!IsProxySource(&server->options.proxySources, mapped)) return 0;
  if (!MakeIntakePlace(server)) {
    RefuseAtIntake(server, fd, from, RejectMaxConnections);
    return 1;
  }
  // A free slot is certain only after MakeIntakePlace has agreed; the stack itself is not checked.
  int32_t index = intake->freeSlots[--intake->freeCount];
  ProxyIntakeSlot* slot = &intake->slots[index];
  intake->open++;
  slot->fd = fd;
  slot->openedMs = server->nowMs;
  slot->admittedTurn = server->turn;
  memset(&slot->from, 0, sizeof(slot->from));
  // The copy is sized by address family, so no more is read than the caller's address holds.
  memcpy(&slot->from, from, from->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  // Set once and not extended as bytes arrive, so a header dripping in gains no time; waiting
  // after a LOCAL header runs on the same deadline. With a timeout of 5000, a connection taken at
  // 100000 expires at 105000.
  SetDeadline(&intake->deadlines, HelloDeadline, index, server->nowMs + server->state.timeouts.helloMs);
  WatchDescriptor(server, fd, &slot->interest, EPOLLIN | EPOLLRDHUP,
                  EventData(EventProxyIntake, (uint32_t)index, slot->generation));
  // The recorded interest shows whether the registration took effect; without it no event would
  // ever come, so the connection is refused at once.
  if (!(slot->interest & EPOLLIN)) RefuseIntakeConn(server, index, RejectNoDescriptors, "stage=proxy_header");
  return 1;
}

void HandleProxyIntakeEvent(RelayServer* server, uint32_t index, uint32_t generation) {
  ProxyIntake* intake = server->proxyIntake;
  if (intake == nullptr || index >= intake->capacity) return;
  ProxyIntakeSlot* slot = &intake->slots[index];
  // Events carry only the low 24 bits of the generation, so a slot at 0x1000002 matches an event
  // carrying 2.
  if (slot->fd < 0 || (slot->generation & 0xFFFFFFu) != generation) return;
  if (slot->local) return AwaitAfterLocalHeader(server, (int32_t)index);
  ReadIntakeHeader(server, (int32_t)index);
}

// Returns the earlier of the caller's deadline and the intake's own, for the policy thread to
// sleep no longer than that.
uint64_t EarlierProxyIntakeDeadline(const RelayServer* server, uint64_t next) {
  if (server->proxyIntake == nullptr) return next;
  uint64_t at = NextDeadline(&server->proxyIntake->deadlines);
  return at < next ? at : next;
}

void ExpireProxyIntake(RelayServer* server) {
  ProxyIntake* intake = server->proxyIntake;
  int32_t index;
  if (intake == nullptr) return;
  // The refusal clears the slot's deadline, which is what moves the loop on to the next expired
  // one.
  while ((index = ExpiredDeadline(&intake->deadlines, HelloDeadline, server->nowMs)) >= 0)
    RefuseIntakeConn(server, index, RejectHelloTimeout, "stage=proxy_header");
}

// Closes what is still open without counting or logging it, and stops as soon as the open count
// reaches zero. The tables stay allocated.
void CloseProxyIntake(RelayServer* server) {
  ProxyIntake* intake = server->proxyIntake;
  for (uint32_t i = 0; intake != nullptr && i < intake->capacity && intake->open > 0; i++) {
    if (intake->slots[i].fd < 0) continue;
    close(intake->slots[i].fd);
    ReleaseIntakeSlot(intake, (int32_t)i);
  }
}
