// One admission thread's loop: accept from its listener, refuse what the caps on
// unfinished hellos refuse (an unfinished hello of the address holding the most on this
// thread gives way when its places are taken), read each hello as it arrives, close
// those that time out or are malformed, and mail finished hellos (and connections from
// listed balancers) to the policy thread.
#include "relay/policy/admission_thread.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "relay/forwarding/worker_mail.h"
#include "relay/log/log.h"
#include "relay/log/log_summary.h"
#include "relay/options/endpoint.h"
#include "relay/state/limit_keys.h"
#include "relay/tables/address_prefix.h"
#include "relay/tables/keyed_hash.h"

static const uint64_t PausedListenerRetryMs = 250;
static const int AcceptsPerTurn = 64, EventsPerWait = 256;

static uint64_t MonotonicMs(void) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000;
}

static LimitKey KeyOf(const AdmissionThread* thread, const sockaddr_storage* peer) {
  uint8_t mapped[16];
  uint16_t port = 0;
  MapEndpointAddress((const sockaddr*)peer, mapped, &port);
  LimitKey key;
  AddressLimitKey(mapped, thread->pool->options->ipv6PrefixBits, key.key);
  key.hash = DigestBytes(key.key, 16).hash;
  return key;
}

static void CountEnd(AdmissionThread* thread, uint8_t reason) {
  thread->ends[reason].fetch_add(1, std::memory_order_relaxed);
}

static void LogReject(const AdmissionThread* thread, const sockaddr_storage* peer, uint8_t reason,
                      const uint64_t* openedMs) {
  if (!LogEnabled(LogInfo) || !LogLineDue(reason, thread->nowMs)) return;
  char text[80];
  FormatEndpoint((const sockaddr*)peer, text, sizeof(text));
  if (openedMs == nullptr) return LogEvent(LogInfo, "reject", "reason=%s peer=%s", CloseReasonName(reason), text);
  LogEvent(LogInfo, reason < RejectReasonCount ? "reject" : "close", "reason=%s peer=%s seconds=%.3f",
           CloseReasonName(reason), text, (double)(thread->nowMs - *openedMs) / 1000.0);
}

// A connection refused before it was admitted; a balancer's retry of the same user is
// not counted again.
// Counted before the close, so a metrics scrape that follows the close counts it.
static void Refuse(AdmissionThread* thread, int fd, const sockaddr_storage* peer, uint8_t reason) {
  uint8_t mapped[16];
  uint16_t port = 0;
  MapEndpointAddress((const sockaddr*)peer, mapped, &port);
  int repeated = IsRepeatedRefusal(&thread->refusals, mapped, port, reason, thread->nowMs);
  if (!repeated) CountEnd(thread, reason);
  close(fd);
  if (!repeated) LogReject(thread, peer, reason, nullptr);
}

// An admitted connection this thread ends itself (it is counted here, not by the policy thread).
static void EndAdmitted(AdmissionThread* thread, int fd, const sockaddr_storage* peer, uint64_t openedMs,
                        uint8_t reason) {
  thread->admitted.fetch_add(1, std::memory_order_relaxed);
  CountEnd(thread, reason);
  close(fd);
  LogReject(thread, peer, reason, &openedMs);
}

// The shared per-address count of unfinished hellos: RejectReasonCount when counted.
static uint8_t CountPendingAddress(AdmissionPool* pool, const uint8_t key[16], uint64_t hash) {
  std::lock_guard<std::mutex> held(pool->countsLock);
  KeyTableSlot* slot = FindKey(&pool->pendingPerAddress, key, hash);
  if (slot != nullptr && slot->value >= pool->options->maxPendingPerIp) return RejectMaxPendingPerAddress;
  if (slot == nullptr) slot = InsertKey(&pool->pendingPerAddress, key, hash, 0);
  if (slot == nullptr) return RejectMaxConnections;
  slot->value++;
  return RejectReasonCount;
}

static void UncountPendingAddress(AdmissionPool* pool, const uint8_t key[16], uint64_t hash) {
  std::lock_guard<std::mutex> held(pool->countsLock);
  KeyTableSlot* slot = FindKey(&pool->pendingPerAddress, key, hash);
  if (slot != nullptr && --slot->value == 0) RemoveKeySlot(&pool->pendingPerAddress, slot);
}

static void ReleaseSlot(AdmissionThread* thread, int32_t index) {
  AdmissionHello* hello = &thread->hellos[index];
  UncountPendingAddress(thread->pool, hello->key, hello->keyHash);
  RemoveHeldHello(&thread->holders, index, hello->key, hello->keyHash);
  ClearDeadline(&thread->deadlines, index);
  hello->fd = -1;
  hello->generation++;
  thread->freeSlots[thread->freeCount++] = index;
}

// Its places are given back before the close, so a client told of the close finds them free.
static void EndHello(AdmissionThread* thread, int32_t index, uint8_t reason) {
  AdmissionHello hello = thread->hellos[index];
  ReleaseConnection(thread->pool->limits, hello.key, hello.keyHash);
  ReleaseSlot(thread, index);
  EndAdmitted(thread, hello.fd, &hello.peer, hello.openedMs, reason);
}

// Hands the connection over; the policy thread closes what it cannot take.
static void Mail(AdmissionThread* thread, const AdmittedConn* conn) {
  AdmissionPool* pool = thread->pool;
  int pushed, wasEmpty;
  {
    std::lock_guard<std::mutex> held(pool->mailLock);
    wasEmpty = pool->mail.count == 0;
    pushed = PushRing(&pool->mail, conn);
  }
  // The policy thread empties the ring after each wake, so only a push into an empty ring wakes it.
  if (pushed && wasEmpty) Wake(pool->mailFd);
  if (pushed) return;
  if (conn->kind == AdmittedCounted) {
    LimitKey key = KeyOf(thread, &conn->peer);
    ReleaseConnection(pool->limits, key.key, key.hash);
  }
  Refuse(thread, conn->fd, &conn->peer, RejectMaxConnections);
}

static void MailConn(AdmissionThread* thread, uint8_t kind, int fd, const sockaddr_storage* peer,
                     const RelayHello* hello, uint64_t openedMs) {
  AdmittedConn conn;
  conn.fd = fd;
  conn.kind = kind;
  conn.peer = *peer;
  conn.hello = *hello;
  conn.openedMs = openedMs;
  Mail(thread, &conn);
}

enum HelloStep : uint8_t { HelloNeedsMore, HelloFinished, HelloMalformed };

// Feeds bytes to a hello; one that is finished or malformed leaves this thread's poller,
// and *reason says why a malformed one is closed.
static HelloStep FeedHelloBytes(AdmissionThread* thread, int fd, RelayHello* hello, const uint8_t* bytes,
                                size_t length, uint8_t* reason) {
  size_t used = 0;
  HelloStatus status = FeedHello(hello, bytes, length, &used);
  if (status == HelloIncomplete) return HelloNeedsMore;
  epoll_ctl(thread->epollFd, EPOLL_CTL_DEL, fd, nullptr);
  if (status == HelloComplete) return HelloFinished;
  // A hello never starts with CR; a PROXY header always does.
  *reason = status == HelloBadRole                          ? RejectBadRole
            : hello->length == 0 && bytes[used] == 0x0D     ? RejectUnexpectedProxyHeader
                                                            : RejectBadMagic;
  return HelloMalformed;
}

static void ReadHello(AdmissionThread* thread, int32_t index) {
  AdmissionHello* hello = &thread->hellos[index];
  uint8_t bytes[RelayHelloLength], reason = 0;
  ssize_t n = recv(hello->fd, bytes, HelloBytesWanted(&hello->hello), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) return EndHello(thread, index, RejectHelloIncomplete);
  HelloStep step = FeedHelloBytes(thread, hello->fd, &hello->hello, bytes, (size_t)n, &reason);
  if (step == HelloNeedsMore) return;
  if (step == HelloMalformed) return EndHello(thread, index, reason);
  // Its place as an unfinished hello is given back before the mail, so a client told 'W'
  // finds it free on every thread; its place in the connection caps goes with it.
  AdmissionHello finished = *hello;
  ReleaseSlot(thread, index);
  MailConn(thread, AdmittedCounted, finished.fd, &finished.peer, &finished.hello, finished.openedMs);
}

// Not accepted in this turn: its hello may be on the way.
static int AcceptedBeforeThisTurn(const void* context, int32_t index) {
  const AdmissionThread* thread = (const AdmissionThread*)context;
  return thread->hellos[index].admittedTurn < thread->turn;
}

// The hello to give way: the oldest of an address holding the most; only while no
// address holds more than one, the oldest of all, unless it came in this turn (-1).
static int32_t HelloToEvict(const AdmissionThread* thread) {
  if (thread->holders.topCount >= 2) return OldestOfTopHolder(&thread->holders, AcceptedBeforeThisTurn, thread);
  int32_t oldest = thread->deadlines.lists[HelloDeadline].head;
  return oldest >= 0 && AcceptedBeforeThisTurn(thread, oldest) ? oldest : -1;
}

// An unfinished hello gives way: what it has sent is read first, so a hello that has just
// arrived completes instead of being closed. 1 when its place is free.
static int EvictHeldHello(AdmissionThread* thread) {
  int32_t victim = HelloToEvict(thread);
  if (victim < 0) return 0;
  uint32_t generation = thread->hellos[victim].generation;
  ReadHello(thread, victim);
  if (thread->hellos[victim].generation == generation) EndHello(thread, victim, RejectHelloEvicted);
  return 1;
}

static uint64_t EventOfHello(int32_t index, uint32_t generation) {
  return (uint64_t)generation << 32 | (uint32_t)index;
}

static void HoldHello(AdmissionThread* thread, int fd, const sockaddr_storage* peer, const LimitKey* key,
                      const RelayHello* early) {
  int32_t index = thread->freeSlots[--thread->freeCount];
  AdmissionHello* hello = &thread->hellos[index];
  hello->fd = fd;
  hello->admittedTurn = thread->turn;
  hello->peer = *peer;
  memcpy(hello->key, key->key, 16);
  hello->keyHash = key->hash;
  hello->hello = *early;
  hello->openedMs = thread->nowMs;
  SetDeadline(&thread->deadlines, HelloDeadline, index,
              thread->nowMs + (uint64_t)thread->pool->options->helloSeconds * 1000);
  AddHeldHello(&thread->holders, index, key->key, key->hash);
  epoll_event event = {};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.u64 = EventOfHello(index, hello->generation);
  if (epoll_ctl(thread->epollFd, EPOLL_CTL_ADD, fd, &event) != 0) EndHello(thread, index, RejectNoDescriptors);
}

// Counts an unfinished hello under the connection caps; while only the relay-wide cap
// refuses it, this thread's unfinished hellos give way first (HelloToEvict).
static LimitVerdict CountConnection(AdmissionThread* thread, const LimitKey* key) {
  LimitVerdict verdict;
  while ((verdict = AdmitConnection(thread->pool->limits, key->key, key->hash)) == LimitTotal &&
         EvictHeldHello(thread)) {
  }
  return verdict;
}

// An unfinished hello under the caps its address has on every thread (unfinished hellos,
// then connections), then a place on this thread, where one gives way (HelloToEvict) when
// none is free. When the relay-wide connection cap is reached the policy thread takes the
// connection, to make room as it does for its own (a waiting room or pair of the network
// holding the most) or refuse it.
static void AdmitUnfinished(AdmissionThread* thread, int fd, const sockaddr_storage* peer, const RelayHello* early) {
  LimitKey key = KeyOf(thread, peer);
  uint8_t refusal = CountPendingAddress(thread->pool, key.key, key.hash);
  if (refusal != RejectReasonCount) return Refuse(thread, fd, peer, refusal);
  LimitVerdict verdict = CountConnection(thread, &key);
  if (verdict != LimitAdmitted) UncountPendingAddress(thread->pool, key.key, key.hash);
  if (verdict == LimitPerAddress) return Refuse(thread, fd, peer, RejectMaxPerAddress);
  if (verdict == LimitTotal) return MailConn(thread, AdmittedUncounted, fd, peer, early, thread->nowMs);
  while (thread->freeCount == 0 && EvictHeldHello(thread)) {
  }
  if (thread->freeCount > 0) return HoldHello(thread, fd, peer, &key, early);
  UncountPendingAddress(thread->pool, key.key, key.hash);
  ReleaseConnection(thread->pool->limits, key.key, key.hash);
  Refuse(thread, fd, peer, RejectMaxConnections);
}

// What has arrived of the hello by the time the connection is accepted is taken at once:
// a hello that is all there goes to the policy thread to be admitted there, as on one thread.
static void TakeAccepted(AdmissionThread* thread, int fd, const sockaddr_storage* peer) {
  thread->accepted.fetch_add(1, std::memory_order_relaxed);
  uint8_t mapped[16];
  uint16_t port = 0;
  MapEndpointAddress((const sockaddr*)peer, mapped, &port);
  RelayHello hello = {};
  const ProxySources* balancers = &thread->pool->options->proxySources;
  if (balancers->count > 0 && IsProxySource(balancers, mapped))
    return MailConn(thread, AdmittedProxied, fd, peer, &hello, thread->nowMs);
  uint8_t bytes[RelayHelloLength];
  ssize_t n = recv(fd, bytes, RelayHelloLength, MSG_DONTWAIT);
  int waiting = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  if (n <= 0 && !waiting) return EndAdmitted(thread, fd, peer, thread->nowMs, RejectHelloIncomplete);
  uint8_t reason = 0;
  HelloStep step = n > 0 ? FeedHelloBytes(thread, fd, &hello, bytes, (size_t)n, &reason) : HelloNeedsMore;
  if (step == HelloFinished) return MailConn(thread, AdmittedUncounted, fd, peer, &hello, thread->nowMs);
  if (step == HelloMalformed) return EndAdmitted(thread, fd, peer, thread->nowMs, reason);
  AdmitUnfinished(thread, fd, peer, &hello);
}

static void WatchListener(AdmissionThread* thread, uint32_t events) {
  epoll_event event = {};
  event.events = events;
  event.data.u64 = AdmissionListenerTag;
  epoll_ctl(thread->epollFd, EPOLL_CTL_MOD, thread->listenFd, &event);
}

static void ResumeListener(AdmissionThread* thread) {
  if (!thread->paused) return;
  thread->paused = 0;
  WatchListener(thread, EPOLLIN);
}

// Out of descriptors with no hello of its own to give way: the policy thread is asked to
// free one (it may close the biggest holder's pair), one waiting connection is closed
// unserved on the spare descriptor, and the listener rests a while.
static void BackOff(AdmissionThread* thread) {
  if (!thread->exhausted) {
    thread->exhausted = 1;
    LogEvent(LogWarn, "descriptors_exhausted", "thread=%u note=new_connections_are_closed_unserved",
             thread->index);
  }
  thread->wantsDescriptor.store(1, std::memory_order_relaxed);
  Wake(thread->pool->mailFd);
  if (thread->spareFd >= 0) {
    close(thread->spareFd);
    int fd = accept4(thread->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) close(fd);
    thread->spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) CountEnd(thread, RejectNoDescriptors);
  }
  thread->paused = 1;
  thread->resumeMs = thread->nowMs + PausedListenerRetryMs;
  WatchListener(thread, 0);
}

static void AcceptConns(AdmissionThread* thread) {
  for (int i = 0; i < AcceptsPerTurn; i++) {
    sockaddr_storage peer;
    socklen_t length = sizeof(peer);
    int fd = accept4(thread->listenFd, (sockaddr*)&peer, &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (thread->exhausted) LogEvent(LogWarn, "descriptors_available", "thread=%u", thread->index);
      thread->exhausted = 0;
      TakeAccepted(thread, fd, &peer);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EMFILE && errno != ENFILE) return;
    if (EvictHeldHello(thread)) continue;
    return BackOff(thread);
  }
}

static void ExpireHellos(AdmissionThread* thread) {
  int32_t index;
  while ((index = ExpiredDeadline(&thread->deadlines, HelloDeadline, thread->nowMs)) >= 0)
    EndHello(thread, index, RejectHelloTimeout);
  if (thread->paused && thread->nowMs >= thread->resumeMs) ResumeListener(thread);
}

static int WaitMs(const AdmissionThread* thread) {
  uint64_t next = NextDeadline(&thread->deadlines);
  if (thread->paused && thread->resumeMs < next) next = thread->resumeMs;
  if (next == UINT64_MAX) return -1;
  return next <= thread->nowMs ? 0 : (int)(next - thread->nowMs > 60000 ? 60000 : next - thread->nowMs);
}

static void HandleEvent(AdmissionThread* thread, uint64_t data, int* listenerReady) {
  if (data == AdmissionListenerTag) {
    *listenerReady = 1;
    return;
  }
  if (data == AdmissionWakeTag) {
    uint64_t count;
    ssize_t n = read(thread->wakeFd, &count, sizeof(count));
    (void)n;
    return ResumeListener(thread);  // the policy thread may have freed a descriptor
  }
  int32_t index = (int32_t)(uint32_t)data;
  if ((uint32_t)index >= thread->capacity || thread->hellos[index].fd < 0) return;
  if (thread->hellos[index].generation != (uint32_t)(data >> 32)) return;
  ReadHello(thread, index);
}

void RunAdmissionThread(AdmissionThread* thread) {
  static thread_local epoll_event events[EventsPerWait];
  char name[16];
  snprintf(name, sizeof(name), "admission-%u", thread->index);
  prctl(PR_SET_NAME, name);  // as ps and top show it
  thread->nowMs = MonotonicMs();
  while (!thread->stop.load(std::memory_order_acquire)) {
    thread->turn++;
    int ready = epoll_wait(thread->epollFd, events, EventsPerWait, WaitMs(thread));
    thread->nowMs = MonotonicMs();
    int listenerReady = 0;
    // Hellos that arrived are read before new connections may evict unfinished ones.
    for (int i = 0; i < ready; i++) HandleEvent(thread, events[i].data.u64, &listenerReady);
    if (listenerReady && !thread->paused) AcceptConns(thread);
    ExpireHellos(thread);
    thread->pending.store(thread->capacity - thread->freeCount, std::memory_order_relaxed);
  }
  for (uint32_t i = 0; i < thread->capacity; i++)
    if (thread->hellos[i].fd >= 0) EndHello(thread, (int32_t)i, CloseDrain);
  thread->pending.store(0, std::memory_order_relaxed);
  EndKeyedHashThread();
}
