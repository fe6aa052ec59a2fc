// Pairs the policy thread evicts while a worker forwards them.
#include "relay/forwarding/pair_eviction.h"

#include <mutex>

#include "relay/forwarding/conn_close.h"
#include "relay/forwarding/worker_mail.h"
#include "relay/forwarding/worker_pool.h"
#include "relay/state/pair_handoff.h"

void PostPairEviction(RelayServer* server, int32_t index) {
  const RelayConn* conn = &server->state.conns[index];
  RelayWorker* worker = &server->workers->workers[conn->worker];
  EndOrigin origin = {index, conn->generation};
  {
    std::lock_guard<std::mutex> held(worker->inboxLock);
    PushRing(&worker->evictions, &origin);
  }
  Wake(worker->wakeFd);
}

// The end may have closed since the policy thread chose it, and its slot here may hold
// another pair's end by now: only the end it was given is closed, with its partner.
static void CloseEvictedPair(RelayWorker* worker, const EndOrigin* origin) {
  RelayServer* server = &worker->server;
  int32_t index = worker->slotOfOrigin[origin->index];
  const RelayConn* conn = &server->state.conns[index];
  const EndOrigin* given = &worker->origins[index];
  if (conn->state == ConnFree || given->index != origin->index || given->generation != origin->generation) return;
  int32_t partner = conn->peer;
  uint32_t generation = partner >= 0 ? server->state.conns[partner].generation : 0;
  CloseRelayConn(server, index, ClosePairEvicted);
  if (partner >= 0 && server->state.conns[partner].generation == generation &&
      server->state.conns[partner].state != ConnFree)
    CloseRelayConn(server, partner, ClosePairEvicted);
}

void CloseEvictedPairs(RelayWorker* worker) {
  EndOrigin origin;
  for (;;) {
    {
      std::lock_guard<std::mutex> held(worker->inboxLock);
      if (!PopRing(&worker->evictions, &origin)) return;
    }
    CloseEvictedPair(worker, &origin);
  }
}
