// Forwarding threads and what passes between them and the policy thread: pairs handed
// over (a queue per worker), pairs closed (one queue back), each with an eventfd to wake
// the reader. Figures the policy thread reads (forwarded bytes, budget waits, ends busy
// under the relay-wide cap, bytes buffered) are atomics the workers store each turn.
// The relay-wide bandwidth cap is split among the workers by how many of their ends are
// waiting for its tokens, so every busy end gets the same share wherever it runs.
#include "relay/workers.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "relay/connection.h"
#include "relay/forward.h"
#include "relay/keyed_hash.h"
#include "relay/server.h"

struct HandedEnd {
  int fd;
  RelayHello hello;
  uint8_t address[16];
  uint16_t port;
  uint64_t openedMs;
};

// The policy thread's slot of an end, and its generation.
struct EndOrigin {
  int32_t index;
  uint32_t generation;
};

struct HandedPair {
  HandedEnd host, viewer;
  EndOrigin hostOrigin, viewerOrigin;
  uint64_t pairedMs;
};

struct ClosedEnd {
  EndOrigin origin;
  uint8_t reason;
  uint32_t worker;
};

// Holds at most one entry per connection the relay can have, so a push never finds it full.
template <typename Entry>
struct Ring {
  Entry* entries;
  uint32_t capacity, head, count;
};

template <typename Entry>
static int CreateRing(Ring<Entry>* ring, uint32_t capacity) {
  ring->entries = (Entry*)calloc(capacity, sizeof(Entry));
  ring->capacity = capacity;
  return ring->entries != nullptr;
}

template <typename Entry>
static int PushRing(Ring<Entry>* ring, const Entry* entry) {
  if (ring->count == ring->capacity) return 0;
  ring->entries[(ring->head + ring->count) % ring->capacity] = *entry;
  ring->count++;
  return 1;
}

template <typename Entry>
static int PopRing(Ring<Entry>* ring, Entry* entry) {
  if (ring->count == 0) return 0;
  *entry = ring->entries[ring->head];
  ring->head = (ring->head + 1) % ring->capacity;
  ring->count--;
  return 1;
}

struct RelayWorker {
  RelayServer server;  // the worker's own forwarding state
  uint32_t index;
  std::thread thread;
  int wakeFd;
  std::mutex inboxLock;
  Ring<HandedPair> inbox;
  std::atomic<uint8_t> stop;
  EndOrigin* origins;  // per slot of the worker's state
  uint32_t ends;       // handed over and not yet closed; the policy thread's count
  std::atomic<uint64_t> hostToViewerBytes, viewerToHostBytes, budgetWaits;
  std::atomic<uint32_t> busyEnds;  // ends waiting for bandwidth tokens
};

struct RelayWorkers {
  RelayWorker* workers;
  uint32_t count;
  uint32_t nextPick;  // where the search for the least loaded starts: spreads ties
  uint8_t stopped;
  std::atomic<uint64_t> bufferedBytes;
  int closedFd;
  std::mutex closedLock;
  Ring<ClosedEnd> closed;
};

static const uint64_t ShareRetuneMs = 10;  // busy ends under the relay-wide cap look again this often

static void Wake(int fd) {
  uint64_t one = 1;
  ssize_t n = write(fd, &one, sizeof(one));
  (void)n;  // an eventfd only fails when its count is full, and then it is readable anyway
}

static void Drain(int fd) {
  uint64_t count;
  ssize_t n = read(fd, &count, sizeof(count));
  (void)n;
}

void SyncBufferedBytes(RelayServer* server) {
  if (server->workers == nullptr) return;
  uint64_t held = server->state.bufferedBytes;
  if (held == server->bufferedShared) return;
  // Unsigned arithmetic wraps, so one add carries a fall as well as a rise.
  server->workers->bufferedBytes.fetch_add(held - server->bufferedShared, std::memory_order_relaxed);
  server->bufferedShared = held;
}

uint64_t WorkersBufferedBytes(const RelayServer* server) {
  if (server->workers == nullptr) return server->state.bufferedBytes;
  return server->workers->bufferedBytes.load(std::memory_order_relaxed);
}

uint64_t ReserveBufferBudget(RelayServer* server, uint64_t wanted, uint64_t least) {
  uint64_t budget = server->state.bufferBudget;
  if (server->workers == nullptr) {
    uint64_t held = server->state.bufferedBytes;
    uint64_t take = held < budget ? budget - held : 0;
    if (take > wanted) take = wanted;
    return take < least ? 0 : take;
  }
  std::atomic<uint64_t>* shared = &server->workers->bufferedBytes;
  uint64_t held = shared->load(std::memory_order_relaxed);
  for (;;) {
    uint64_t take = held < budget ? budget - held : 0;
    if (take > wanted) take = wanted;
    if (take < least) return 0;
    if (shared->compare_exchange_weak(held, held + take, std::memory_order_relaxed)) {
      // Counted as if already held: the next sync moves the count straight to what is.
      server->bufferedShared += take;
      return take;
    }
  }
}

void AddWorkerCounters(const RelayServer* server, uint64_t* hostToViewer, uint64_t* viewerToHost,
                       uint64_t* budgetWaits) {
  const RelayWorkers* pool = server->workers;
  if (pool == nullptr) return;
  for (uint32_t i = 0; i < pool->count; i++) {
    *hostToViewer += pool->workers[i].hostToViewerBytes.load(std::memory_order_relaxed);
    *viewerToHost += pool->workers[i].viewerToHostBytes.load(std::memory_order_relaxed);
    *budgetWaits += pool->workers[i].budgetWaits.load(std::memory_order_relaxed);
  }
}

void PublishForwardedBytes(const RelayServer* server) {
  RelayWorker* worker = server->worker;
  if (worker == nullptr) return;
  worker->hostToViewerBytes.store(server->state.counters.hostToViewerBytes, std::memory_order_relaxed);
  worker->viewerToHostBytes.store(server->state.counters.viewerToHostBytes, std::memory_order_relaxed);
  worker->budgetWaits.store(server->state.counters.budgetWaits, std::memory_order_relaxed);
}

static void PublishWorkerFigures(RelayWorker* worker) {
  const RelayServer* server = &worker->server;
  PublishForwardedBytes(server);
  worker->busyEnds.store(server->throttled.count + server->refilling.count, std::memory_order_relaxed);
}

// ---- the policy thread's side ----

static HandedEnd HandedEndOf(const RelayConn* conn) {
  HandedEnd end;
  end.fd = conn->fd;
  end.hello = conn->hello;
  memcpy(end.address, conn->address, 16);
  end.port = conn->port;
  end.openedMs = conn->openedMs;
  return end;
}

static RelayWorker* LeastLoadedWorker(RelayWorkers* pool) {
  RelayWorker* best = nullptr;
  for (uint32_t i = 0; i < pool->count; i++) {
    RelayWorker* worker = &pool->workers[(pool->nextPick + i) % pool->count];
    if (best == nullptr || worker->ends < best->ends) best = worker;
  }
  pool->nextPick = (pool->nextPick + 1) % pool->count;
  return best;
}

void HandPairToWorker(RelayServer* server, int32_t viewer) {
  RelayConn* v = &server->state.conns[viewer];
  int32_t host = v->peer;
  RelayConn* h = &server->state.conns[host];
  HandedPair pair;
  pair.host = HandedEndOf(h);
  pair.viewer = HandedEndOf(v);
  pair.hostOrigin = EndOrigin{host, h->generation};
  pair.viewerOrigin = EndOrigin{viewer, v->generation};
  pair.pairedMs = v->pairedMs;
  epoll_ctl(server->epollFd, EPOLL_CTL_DEL, h->fd, nullptr);
  epoll_ctl(server->epollFd, EPOLL_CTL_DEL, v->fd, nullptr);
  h->interest = v->interest = 0;
  HandOffRelayPair(&server->state, viewer);
  RelayWorker* worker = LeastLoadedWorker(server->workers);
  worker->ends += 2;
  {
    std::lock_guard<std::mutex> held(worker->inboxLock);
    PushRing(&worker->inbox, &pair);
  }
  Wake(worker->wakeFd);
}

// The end's slot is freed as the worker closed it; a partner left behind goes on
// flushing on the worker, so here it keeps no deadline.
static void ReleaseClosedEnd(RelayServer* server, const ClosedEnd* closed) {
  RelayState* state = &server->state;
  server->workers->workers[closed->worker].ends--;
  RelayConn* conn = &state->conns[closed->origin.index];
  if (conn->generation != closed->origin.generation || !conn->handedOff) return;
  int32_t partner = ReleaseRelayConn(state, closed->origin.index, closed->reason, server->nowMs);
  if (partner >= 0) ClearDeadline(&state->deadlines, partner);
  NoteDescriptorFreed(server);
}

void TakeClosedPairs(RelayServer* server) {
  RelayWorkers* pool = server->workers;
  if (pool == nullptr) return;
  Drain(pool->closedFd);
  ClosedEnd closed;
  for (;;) {
    {
      std::lock_guard<std::mutex> held(pool->closedLock);
      if (!PopRing(&pool->closed, &closed)) return;
    }
    ReleaseClosedEnd(server, &closed);
  }
}

// ---- a worker's side ----

static void PostClosed(RelayWorkers* pool, const ClosedEnd* closed) {
  {
    std::lock_guard<std::mutex> held(pool->closedLock);
    PushRing(&pool->closed, closed);
  }
  Wake(pool->closedFd);
}

void PostEndClosed(RelayServer* server, int32_t index, uint8_t reason) {
  RelayWorker* worker = server->worker;
  ClosedEnd closed;
  closed.origin = worker->origins[index];
  closed.reason = reason;
  closed.worker = worker->index;
  // The end's bytes are in the figures before the policy thread can count it closed.
  PublishWorkerFigures(worker);
  PostClosed(server->workers, &closed);
}

static int32_t AdoptEnd(RelayServer* server, const HandedEnd* end, PairingStep expected) {
  uint8_t reason = 0;
  size_t used = 0;
  int32_t index = AdmitRelayConnWithHello(&server->state, end->address, end->port, server->nowMs, &reason);
  if (index < 0) return -1;
  if (FeedRelayHello(&server->state, index, end->hello.bytes, RelayHelloLength, &used, server->nowMs, &reason) !=
      expected) {
    ReleaseRelayConn(&server->state, index, reason, server->nowMs);
    return -1;
  }
  RelayConn* conn = &server->state.conns[index];
  conn->fd = end->fd;
  conn->openedMs = end->openedMs;
  StartTokenBucket(&conn->bucket, server->options.sessionBytesPerSecond, server->nowNs);
  return index;
}

// The worker's state takes the pair through the same admission and room steps as the
// policy thread did, so it is paired there exactly as it was.
static void AdoptHandedPair(RelayWorker* worker, const HandedPair* pair) {
  RelayServer* server = &worker->server;
  int32_t host = AdoptEnd(server, &pair->host, StepHeld);
  int32_t viewer = host >= 0 ? AdoptEnd(server, &pair->viewer, StepPaired) : -1;
  if (viewer < 0) {  // cannot happen: the worker has a slot for every connection the relay may hold
    if (host >= 0) ReleaseRelayConn(&server->state, host, CloseHostFailed, server->nowMs);
    close(pair->host.fd);
    close(pair->viewer.fd);
    ClosedEnd closed[2] = {{pair->hostOrigin, CloseHostFailed, worker->index},
                           {pair->viewerOrigin, CloseHostFailed, worker->index}};
    PostClosed(server->workers, &closed[0]);
    PostClosed(server->workers, &closed[1]);
    return;
  }
  worker->origins[host] = pair->hostOrigin;
  worker->origins[viewer] = pair->viewerOrigin;
  server->state.conns[host].pairedMs = server->state.conns[viewer].pairedMs = pair->pairedMs;
  UpdateConnInterest(server, host);
  UpdateConnInterest(server, viewer);
}

static void AdoptHandedPairs(RelayWorker* worker) {
  Drain(worker->wakeFd);
  HandedPair pair;
  for (;;) {
    {
      std::lock_guard<std::mutex> held(worker->inboxLock);
      if (!PopRing(&worker->inbox, &pair)) return;
    }
    AdoptHandedPair(worker, &pair);
  }
}

// This worker's part of the relay-wide cap: the share of the ends waiting for its tokens
// that are this worker's (an even split while none wait).
static void RetuneTotalShare(RelayWorker* worker) {
  RelayServer* server = &worker->server;
  uint64_t total = server->options.totalBytesPerSecond;
  if (total == 0) return;
  const RelayWorkers* pool = server->workers;
  uint64_t busy = 0;
  for (uint32_t i = 0; i < pool->count; i++) busy += pool->workers[i].busyEnds.load(std::memory_order_relaxed);
  uint64_t mine = server->throttled.count + server->refilling.count;
  uint64_t share = busy == 0 ? total / pool->count : total * mine / busy;
  if (share == 0) share = 1;  // 0 would mean no cap at all
  if (share == server->totalBucket.bytesPerSecond) return;
  RetuneTokenBucket(&server->totalBucket, share, server->nowNs);
  server->throttleWakeNs = server->nowNs;  // the ends waiting look at the new rate
}

static int WorkerTimeout(const RelayServer* server) {
  uint64_t next = NextDeadline(&server->state.deadlines);
  if (server->throttled.count + server->refilling.count > 0) {
    uint64_t wakeMs = (server->throttleWakeNs + 999999) / 1000000;
    if (server->options.totalBytesPerSecond != 0 && server->nowMs + ShareRetuneMs < wakeMs)
      wakeMs = server->nowMs + ShareRetuneMs;
    if (wakeMs < next) next = wakeMs;
  }
  if (next == UINT64_MAX) return -1;
  if (next <= server->nowMs) return 0;
  uint64_t wait = next - server->nowMs;
  return wait > 60000 ? 60000 : (int)wait;
}

static void DispatchWorkerEvent(RelayWorker* worker, const epoll_event* event) {
  uint64_t data = event->data.u64;
  uint8_t kind = (uint8_t)(data >> 56);
  if (kind == EventWorkerInbox) return AdoptHandedPairs(worker);
  if (kind == EventConn)
    HandleRelayConnEvent(&worker->server, (uint32_t)data, (uint32_t)(data >> 32) & 0xFFFFFFu, event->events);
}

static void RunWorker(RelayWorker* worker) {
  static thread_local epoll_event events[MaxEventsPerWait];
  RelayServer* server = &worker->server;
  while (!worker->stop.load(std::memory_order_acquire)) {
    ReadRelayClock(server);
    RetuneTotalShare(worker);
    int ready = epoll_wait(server->epollFd, events, MaxEventsPerWait, WorkerTimeout(server));
    ReadRelayClock(server);
    for (int i = 0; i < ready; i++) DispatchWorkerEvent(worker, &events[i]);
    ExpireRelayConns(server);
    ResumeThrottled(server);
    PublishWorkerFigures(worker);
  }
  AdoptHandedPairs(worker);
  ReadRelayClock(server);
  while (server->state.limits.open > 0) CloseRelayConnsIn(server, 0, CloseDrain);
  PublishWorkerFigures(worker);
  EndKeyedHashThread();
}

static int OpenWorker(RelayServer* policy, RelayWorker* worker, uint32_t index) {
  RelayServer* server = &worker->server;
  const RelayOptions* options = &policy->options;
  uint32_t cap = options->maxConnections;
  uint32_t pairs = cap / 2 + 1;  // a pair is two connections
  server->options = *options;
  server->listenFd = server->signalFd = server->spareFd = -1;
  server->metrics.listenFd = -1;
  server->throttleWakeNs = UINT64_MAX;
  server->throttleServing = -1;
  server->workers = policy->workers;
  server->worker = worker;
  worker->index = index;
  ReadRelayClock(server);
  // Room for every connection the relay may hold, and no cap of its own: the policy
  // thread has applied them all.
  if (!CreateRelayState(&server->state, cap, cap, policy->state.timeouts)) return 0;
  ConfigureRelayAdmission(&server->state, cap, cap, cap, options->ipv6PrefixBits);
  ConfigureWaitingNetworks(&server->state, cap, options->ipv6NetworkBits);
  server->state.bufferBudget = options->bufferBudgetBytes;
  server->scratch = (uint8_t*)malloc(ForwardChunk);
  worker->origins = (EndOrigin*)calloc(cap, sizeof(EndOrigin));
  if (server->scratch == nullptr || worker->origins == nullptr || !CreateRing(&worker->inbox, pairs) ||
      !CreateThrottleQueue(&server->throttled, cap) || !CreateThrottleQueue(&server->refilling, cap))
    return 0;
  uint64_t share = options->totalBytesPerSecond / options->workers;
  StartTokenBucket(&server->totalBucket, options->totalBytesPerSecond != 0 && share == 0 ? 1 : share,
                   server->nowNs);
  server->epollFd = epoll_create1(EPOLL_CLOEXEC);
  worker->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (server->epollFd < 0 || worker->wakeFd < 0) return 0;
  uint32_t registered = 0;
  WatchDescriptor(server, worker->wakeFd, &registered, EPOLLIN, EventData(EventWorkerInbox, 0, 0));
  return 1;
}

int StartRelayWorkers(RelayServer* server) {
  uint32_t count = server->options.workers;
  if (count <= 1) return 1;
  RelayWorkers* pool = new RelayWorkers();
  pool->workers = new RelayWorker[count]();
  pool->count = count;
  pool->closedFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (pool->closedFd < 0 || !CreateRing(&pool->closed, server->options.maxConnections + 1)) return 0;
  server->workers = pool;
  for (uint32_t i = 0; i < count; i++)
    if (!OpenWorker(server, &pool->workers[i], i)) return 0;
  for (uint32_t i = 0; i < count; i++) {
    RelayWorker* worker = &pool->workers[i];
    worker->thread = std::thread(RunWorker, worker);
  }
  uint32_t registered = 0;
  WatchDescriptor(server, pool->closedFd, &registered, EPOLLIN, EventData(EventPairsClosed, 0, 0));
  return 1;
}

void StopRelayWorkers(RelayServer* server) {
  RelayWorkers* pool = server->workers;
  if (pool == nullptr || pool->stopped) return;
  pool->stopped = 1;
  for (uint32_t i = 0; i < pool->count; i++) {
    pool->workers[i].stop.store(1, std::memory_order_release);
    Wake(pool->workers[i].wakeFd);
  }
  for (uint32_t i = 0; i < pool->count; i++) pool->workers[i].thread.join();
  TakeClosedPairs(server);
}
