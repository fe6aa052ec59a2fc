// Forwarding threads: their start, their loop and their end. The relay-wide bandwidth
// cap is split among the workers by how many networks have ends waiting for its tokens
// on each (a network's pairs all run on one worker then), so every busy network gets the
// same share wherever it runs.
#include "relay/forwarding/workers.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>

#include "relay/forwarding/conn_close.h"
#include "relay/forwarding/forward.h"
#include "relay/forwarding/pair_eviction.h"
#include "relay/forwarding/worker_mail.h"
#include "relay/forwarding/worker_pool.h"
#include "relay/tables/keyed_hash.h"

static const uint64_t ShareRetuneMs = 10;  // busy networks under the relay-wide cap look again this often

// This worker's part of the relay-wide cap: the share of the networks waiting for its
// tokens that are this worker's (an even split while none wait). Every worker divides the same
// published counts, so the parts add up to the cap.
static void RetuneTotalShare(RelayWorker* worker) {
  RelayServer* server = &worker->server;
  uint64_t total = server->options.totalBytesPerSecond;
  if (total == 0) return;
  const RelayWorkers* pool = server->workers;
  uint64_t busy = 0;
  for (uint32_t i = 0; i < pool->count; i++)
    busy += pool->workers[i].busyEnds.load(std::memory_order_relaxed);
  uint64_t mine = worker->busyEnds.load(std::memory_order_relaxed);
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
  if (kind == EventWorkerInbox) {
    AdoptHandedPairs(worker);
    return CloseEvictedPairs(worker);
  }
  if (kind != EventConn) return;
  RelayServer* server = &worker->server;
  uint32_t index = (uint32_t)data;
  if (ConnOfEvent(server, index, (uint32_t)(data >> 32) & 0xFFFFFFu) != nullptr)
    HandleForwardingEvent(server, (int32_t)index, event->events);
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
  server->metricsListenFd = -1;
  server->throttleWakeNs = UINT64_MAX;
  server->throttleServing = -1;
  server->workers = policy->workers;
  server->worker = worker;
  worker->index = index;
  ReadRelayClock(server);
  // Room for every connection the relay may hold, and no cap of its own: the policy
  // thread has applied them all.
  if (!CreateForwardingState(&server->state, cap, policy->state.timeouts)) return 0;
  server->state.bufferBudget = options->bufferBudgetBytes;
  server->scratch = (uint8_t*)aligned_alloc(4096, ForwardChunk);
  worker->origins = (EndOrigin*)calloc(cap, sizeof(EndOrigin));
  worker->slotOfOrigin = (int32_t*)calloc(policy->state.capacity, sizeof(int32_t));
  if (server->scratch == nullptr || worker->origins == nullptr || worker->slotOfOrigin == nullptr ||
      !CreateRing(&worker->inbox, pairs) || !CreateRing(&worker->evictions, cap) ||
      !CreateThrottleQueue(&server->throttled, cap) || !CreateThrottleQueue(&server->refilling, cap) ||
      !CreateNetworkTurns(&server->networkTurns, cap))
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
