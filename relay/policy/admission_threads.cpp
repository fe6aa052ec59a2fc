// The admission threads' start and stop, and the policy thread's side of their mail:
// connections handed over are admitted under the connection caps (with eviction when
// places run short) and their hellos taken; the threads' counters are added to the
// policy thread's figures each turn.
#include "relay/policy/admission_threads.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "relay/forwarding/worker_mail.h"
#include "relay/log/log.h"
#include "relay/options/endpoint.h"
#include "relay/policy/address_steering.h"
#include "relay/policy/accept.h"
#include "relay/policy/admission.h"
#include "relay/policy/admission_thread.h"
#include "relay/policy/proxy_intake.h"
#include "relay/state/limit_keys.h"

// Runs connection admission on several threads and brings their results back to the policy thread.
// StartAdmissionThreads builds the pool, opens the descriptors, sets the steering and only then
// launches the threads, so an earlier failure returns with none running. The threads' connections
// arrive through a ring under mailLock, announced on mailFd, and TakeAdmittedConns empties it into
// TakeAdmitted. Counters travel separately, as atomics that FoldAdmissionFigures reads.
// StopAdmissionThreads joins the threads before it takes the last mail and folds the last figures,
// so nothing can be added behind it.
static int CreateThreadTables(AdmissionThread* thread, uint32_t capacity) {
  thread->capacity = capacity;
  thread->hellos = (AdmissionHello*)calloc(capacity, sizeof(AdmissionHello));
  thread->freeSlots = (int32_t*)calloc(capacity, sizeof(int32_t));
  thread->links = (DeadlineLink*)calloc(capacity, sizeof(DeadlineLink));
  if (thread->hellos == nullptr || thread->freeSlots == nullptr || thread->links == nullptr) return 0;
  for (uint32_t i = 0; i < capacity; i++) {
    // Zeroed memory would read as descriptor 0, which is a valid one, so an empty slot is marked
    // with -1.
    thread->hellos[i].fd = -1;
    // Filled in reverse so that taking from the end yields the lowest slot first: a capacity of 4
    // stores 3, 2, 1, 0.
    thread->freeSlots[i] = (int32_t)(capacity - 1 - i);
  }
  thread->freeCount = capacity;
  InitDeadlineLists(&thread->deadlines, thread->links, capacity);
  return CreateHelloHolders(&thread->holders, capacity);
}

// Registered without edge triggering, so a descriptor left unread is reported again; the tag in
// data is what tells the listener from the wake descriptor.
static void Watch(int epollFd, int fd, uint64_t data) {
  epoll_event event = {};
  event.events = EPOLLIN;
  event.data.u64 = data;
  epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
}

// The first thread takes the relay's listener; each other opens one more on its port.
static int OpenThreadDescriptors(AdmissionThread* thread, const RelayServer* server) {
  thread->epollFd = epoll_create1(EPOLL_CLOEXEC);
  thread->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Not among the descriptors tested below: a thread starts even when this open fails.
  thread->spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  thread->listenFd = server->listenFd;
  if (thread->index > 0) {
    RelayEndpoint bound;
    bound.length = sizeof(bound.address);
    // The address is read back from the bound socket, not the options, so that a port picked by
    // the kernel is matched too.
    if (getsockname(server->listenFd, (sockaddr*)&bound.address, &bound.length) != 0) return 0;
    thread->listenFd = OpenListener(&bound, 4096, 1);
    if (thread->listenFd >= 0) PrepareRelayListener(thread->listenFd);
  }
  if (thread->epollFd < 0 || thread->wakeFd < 0 || thread->listenFd < 0) return 0;
  Watch(thread->epollFd, thread->listenFd, AdmissionListenerTag);
  Watch(thread->epollFd, thread->wakeFd, AdmissionWakeTag);
  return 1;
}

static int CreatePool(RelayServer* server, uint32_t count) {
  AdmissionPool* pool = new (std::nothrow) AdmissionPool();
  if (pool == nullptr) return 0;
  server->admission = pool;
  pool->count = count;
  pool->options = &server->options;
  pool->limits = &server->state.limits;
  // The threads reach the same limit counts as the policy thread through pool->limits, so the lock
  // has to be in place before any of them runs.
  server->state.limits.lock = &pool->countsLock;
  pool->threads = new (std::nothrow) AdmissionThread[count]();
  // The folded arrays remember the totals already added to the policy thread's figures; starting
  // at zero, they make the first fold add everything.
  pool->foldedEnds = (uint64_t(*)[CloseReasonCount])calloc(count, sizeof(uint64_t[CloseReasonCount]));
  pool->foldedAdmitted = (uint64_t*)calloc(count, sizeof(uint64_t));
  server->state.admissionAccepted = (uint64_t*)calloc(count, sizeof(uint64_t));
  pool->mailFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Each place for an unfinished hello is mailed at most once while the policy thread
  // holds at most its connection cap, so the ring never has to refuse.
  uint32_t perThread = (server->options.maxPending + count - 1) / count;
  // The share per thread is rounded up, so the sum can exceed maxPending: 1000 over 3 threads
  // gives 334 each and 1002 places. The key table and ring are sized from this larger figure.
  uint32_t places = perThread * count;
  if (pool->threads == nullptr || pool->foldedEnds == nullptr || pool->foldedAdmitted == nullptr ||
      server->state.admissionAccepted == nullptr || pool->mailFd < 0 ||
      !CreateKeyTable(&pool->pendingPerAddress, places) ||
      !CreateRing(&pool->mail, server->options.maxConnections + places))
    return 0;
  server->state.admissionThreads = count;
  for (uint32_t i = 0; i < count; i++) {
    pool->threads[i].pool = pool;
    pool->threads[i].index = i;
    if (!CreateThreadTables(&pool->threads[i], perThread)) return 0;
  }
  return 1;
}

// With one, the policy thread is the one admission thread: its accepts are counted as thread 0's.
static int CountPolicyThreadAccepts(RelayServer* server) {
  server->state.admissionAccepted = (uint64_t*)calloc(1, sizeof(uint64_t));
  // The comparison stores 1 or 0, which serves both as the thread count and as the result.
  server->state.admissionThreads = server->state.admissionAccepted != nullptr;
  return server->state.admissionThreads;
}

int StartAdmissionThreads(RelayServer* server) {
  uint32_t count = server->options.admissionThreads;
  if (count <= 1) return CountPolicyThreadAccepts(server);
  if (!CreatePool(server, count)) return 0;
  AdmissionPool* pool = server->admission;
  // Every listener is opened before the steering is set up over all of them, and before any thread
  // starts.
  for (uint32_t i = 0; i < count; i++)
    if (!OpenThreadDescriptors(&pool->threads[i], server)) return 0;
  if (!SteerByAddress(server->listenFd, count))
    LogEvent(LogWarn, "admission_steering", "errno=%d note=one_address_may_be_accepted_out_of_order", errno);
  uint32_t registered = 0;
  WatchDescriptor(server, pool->mailFd, &registered, EPOLLIN, EventData(EventAdmitted, 0, 0));
  for (uint32_t i = 0; i < count; i++) {
    AdmissionThread* thread = &pool->threads[i];
    // The thread keeps a pointer into pool->threads, so that array must stay where it is until the
    // join.
    thread->thread = std::thread(RunAdmissionThread, thread);
  }
  return 1;
}

// Relaxed loads are enough because each figure stands alone; figures read in one pass may come
// from slightly different moments.
void FoldAdmissionFigures(RelayServer* server) {
  AdmissionPool* pool = server->admission;
  if (pool == nullptr) return;
  RelayState* state = &server->state;
  uint32_t pending = 0;
  for (uint32_t i = 0; i < pool->count; i++) {
    AdmissionThread* thread = &pool->threads[i];
    for (uint32_t reason = 0; reason < CloseReasonCount; reason++) {
      uint64_t ends = thread->ends[reason].load(std::memory_order_relaxed);
      // Only the growth is added, since the thread's own total is not reset: with 40 folded before
      // and 47 read now, 7 is added and 47 remembered.
      state->counters.ends[reason] += ends - pool->foldedEnds[i][reason];
      pool->foldedEnds[i][reason] = ends;
    }
    uint64_t admitted = thread->admitted.load(std::memory_order_relaxed);
    state->counters.acceptedTotal += admitted - pool->foldedAdmitted[i];
    pool->foldedAdmitted[i] = admitted;
    state->admissionAccepted[i] = thread->accepted.load(std::memory_order_relaxed);
    pending += thread->pending.load(std::memory_order_relaxed);
  }
  // Pending is a current level, not a running total, so the sum replaces the old figure.
  state->admissionPending = pending;
}

// A thread out of descriptors with no hello of its own to close: one is freed here (an
// unfinished hello of the policy thread's, else the biggest holder's pair or room), and
// the thread is woken to accept again.
static void AnswerDescriptorRequests(RelayServer* server) {
  AdmissionPool* pool = server->admission;
  for (uint32_t i = 0; i < pool->count; i++) {
    AdmissionThread* thread = &pool->threads[i];
    // Reading and clearing in one step keeps a request raised just afterwards for the next call.
    if (!thread->wantsDescriptor.exchange(0, std::memory_order_relaxed)) continue;
    if (EvictOldestHello(server) || EvictHolderBlind(server)) Wake(thread->wakeFd);
  }
}

// Gives back the place an AdmittedCounted connection already occupies in the limits. The key is
// rebuilt from the peer address; the port is filled in by the mapping but plays no part.
static void ReleaseCounted(RelayServer* server, const AdmittedConn* conn) {
  uint8_t mapped[16];
  uint16_t port = 0;
  MapEndpointAddress((const sockaddr*)&conn->peer, mapped, &port);
  LimitKey key = LimitKeyOf(&server->state, mapped);
  ReleaseConnection(&server->state.limits, key.key, key.hash);
}

static void TakeAdmitted(RelayServer* server, const AdmittedConn* conn) {
  const sockaddr* peer = (const sockaddr*)&conn->peer;
  // No admission follows during a drain, so the accept and its end are both counted here.
  if (server->draining) {
    close(conn->fd);
    if (conn->kind == AdmittedCounted) ReleaseCounted(server, conn);
    server->state.counters.acceptedTotal++;
    server->state.counters.ends[CloseDrain]++;
    return;
  }
  // A result of 1 means the intake has taken over the descriptor, even if it refused it; 0 means
  // the peer is no proxy source, and it is admitted as a direct connection below.
  if (conn->kind == AdmittedProxied && TakeProxiedConn(server, conn->fd, peer)) return;
  if (conn->kind != AdmittedCounted) return AdmitWithEarlyHello(server, conn->fd, peer, &conn->hello);
  // These were counted before they were mailed, so a failed admission must undo that count here.
  if (!AdmitHandedHello(server, conn->fd, peer, &conn->hello, conn->openedMs)) ReleaseCounted(server, conn);
}

void TakeAdmittedConns(RelayServer* server) {
  AdmissionPool* pool = server->admission;
  if (pool == nullptr) return;
  uint64_t wakes;
  // The wake counter is reset before the ring is emptied: mail posted meanwhile raises it again,
  // whereas a reset afterwards could swallow that wake.
  ssize_t n = read(pool->mailFd, &wakes, sizeof(wakes));
  (void)n;
  AnswerDescriptorRequests(server);
  enum : uint32_t { Batch = 64 };
  AdmittedConn batch[Batch];
  uint32_t taken;
  // A full batch means more may wait: 150 connections go as 64, 64 and 22, and the short batch
  // ends the loop.
  do {
    taken = 0;
    {
      // The lock covers only the popping, so threads can go on mailing while the batch is
      // admitted.
      std::lock_guard<std::mutex> held(pool->mailLock);
      while (taken < Batch && PopRing(&pool->mail, &batch[taken])) taken++;
    }
    for (uint32_t i = 0; i < taken; i++) TakeAdmitted(server, &batch[i]);
  } while (taken == Batch);
}

void StopAdmissionThreads(RelayServer* server) {
  AdmissionPool* pool = server->admission;
  // The first thread's stop flag doubles as the mark that stopping was already done, which makes a
  // second call do nothing.
  if (pool == nullptr || pool->threads[0].stop.load(std::memory_order_relaxed)) return;
  for (uint32_t i = 0; i < pool->count; i++) {
    // The flag goes up before the wake, or a woken thread could find it clear and sleep again. All
    // are told before the first join, so they wind down side by side.
    pool->threads[i].stop.store(1, std::memory_order_release);
    Wake(pool->threads[i].wakeFd);
  }
  for (uint32_t i = 0; i < pool->count; i++) {
    AdmissionThread* thread = &pool->threads[i];
    if (thread->thread.joinable()) thread->thread.join();
    // Thread 0 uses the server's own listener, which is not this function's to close.
    if (i > 0) close(thread->listenFd);
    close(thread->epollFd);
    close(thread->wakeFd);
    close(thread->spareFd);
  }
  TakeAdmittedConns(server);
  FoldAdmissionFigures(server);
}
