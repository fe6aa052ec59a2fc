// What passes between the policy thread and the forwarding threads: pairs handed over
// (a queue per worker), ends closed (one queue back), each with an eventfd to wake the
// reader; and the shared figures (bytes buffered, forwarded bytes, budget waits, ends
// busy under the relay-wide cap).
#include "relay/forwarding/worker_mail.h"

#include <sys/epoll.h>
#include <unistd.h>

#include "relay/forwarding/conn_interest.h"
#include "relay/forwarding/worker_pool.h"
#include "relay/server/accept_backoff.h"
#include "relay/state/conn_end.h"
#include "relay/state/pair_handoff.h"

void Wake(int fd) {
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

void PublishWorkerFigures(RelayWorker* worker) {
  const RelayServer* server = &worker->server;
  PublishForwardedBytes(server);
  // An end that drains its socket waits off the queues for a moment; the most seen over
  // the last window or two counts it still, so its worker keeps its share meanwhile.
  static const uint64_t BusyWindowMs = 100;
  uint32_t waiting = BusyNetworks(&server->networkTurns);
  if (server->nowMs >= worker->busyWindowEndsMs) {
    worker->busyLastWindow = worker->busyThisWindow;
    worker->busyThisWindow = 0;
    worker->busyWindowEndsMs = server->nowMs + BusyWindowMs;
  }
  if (waiting > worker->busyThisWindow) worker->busyThisWindow = waiting;
  uint32_t busy =
      worker->busyThisWindow > worker->busyLastWindow ? worker->busyThisWindow : worker->busyLastWindow;
  worker->busyEnds.store(busy, std::memory_order_relaxed);
}

static HandedEnd HandedEndOf(const RelayConn* conn) {
  HandedEnd handed;
  handed.fd = conn->fd;
  handed.end = PairedEndOf(conn);
  return handed;
}

// Under the relay-wide cap the pairs of one network all go to one worker, so a network
// is counted once however many pairs it has, and the workers' parts of the cap follow
// the networks busy on each.
static RelayWorker* WorkerOfNetwork(RelayWorkers* pool, const RelayConn* host) {
  return &pool->workers[host->addressHash % pool->count];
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
  RelayWorker* worker = server->options.totalBytesPerSecond != 0 ? WorkerOfNetwork(server->workers, h)
                                                                 : LeastLoadedWorker(server->workers);
  h->worker = v->worker = (uint16_t)worker->index;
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
  NoteDescriptorFreed(server);
  RelayConn* conn = &state->conns[closed->origin.index];
  if (conn->generation != closed->origin.generation || !conn->handedOff) return;  // evicted: released already
  int32_t partner = ReleaseRelayConn(state, closed->origin.index, closed->reason, server->nowMs);
  if (partner >= 0) ClearDeadline(&state->deadlines, partner);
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

static void RefuseHandedPair(RelayWorker* worker, const HandedPair* pair) {
  close(pair->host.fd);
  close(pair->viewer.fd);
  ClosedEnd closed[2] = {{pair->hostOrigin, CloseHostFailed, worker->index},
                         {pair->viewerOrigin, CloseHostFailed, worker->index}};
  PostClosed(worker->server.workers, &closed[0]);
  PostClosed(worker->server.workers, &closed[1]);
}

// The pair was paired on the policy thread; here it only needs slots, its descriptors
// and its buckets.
static void AdoptHandedPair(RelayWorker* worker, const HandedPair* pair) {
  RelayServer* server = &worker->server;
  int32_t host = -1;
  int32_t viewer = -1;
  if (!AdoptRelayPair(&server->state, &pair->host.end, &pair->viewer.end, pair->pairedMs, server->nowMs,
                      &host, &viewer))
    return RefuseHandedPair(worker, pair);  // cannot happen: a slot for every connection the relay may hold
  RelayConn* h = &server->state.conns[host];
  RelayConn* v = &server->state.conns[viewer];
  h->fd = pair->host.fd;
  v->fd = pair->viewer.fd;
  StartTokenBucket(&h->bucket, server->options.sessionBytesPerSecond, server->nowNs);
  StartTokenBucket(&v->bucket, server->options.sessionBytesPerSecond, server->nowNs);
  worker->origins[host] = pair->hostOrigin;
  worker->origins[viewer] = pair->viewerOrigin;
  worker->slotOfOrigin[pair->hostOrigin.index] = host;
  worker->slotOfOrigin[pair->viewerOrigin.index] = viewer;
  UpdateConnInterest(server, host);
  UpdateConnInterest(server, viewer);
}

void AdoptHandedPairs(RelayWorker* worker) {
  Drain(worker->wakeFd);
  HandedPair pair;
  for (;;) {
    {
      std::lock_guard<std::mutex> held(worker->inboxLock);
      if (!PopRing(&worker->inbox, &pair)) break;
    }
    AdoptHandedPair(worker, &pair);
  }
}
