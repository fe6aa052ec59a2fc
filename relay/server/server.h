// The running relay: its state, its descriptors and the buffers the event loop shares.
#pragma once
#include <cstdint>

#include "relay/server/accept_backoff.h"
#include "relay/metrics/metrics_http.h"
#include "relay/options/options.h"
#include "relay/policy/proxy_intake.h"
#include "relay/state/relay_state.h"
#include "relay/tables/throttle_queue.h"
#include "relay/tables/token_bucket.h"

// What an epoll event's data names: a kind, and for connections a slot and its generation.
enum RelayEventKind : uint8_t {
  EventListener,
  EventSignal,
  EventMetricsListener,
  EventMetricsClient,
  EventConn,
  EventLog,
  EventProxyIntake,  // a balancer's connection before its PROXY header is in
  EventWorkerInbox,  // on a worker: pairs handed over, or the order to stop
  EventPairsClosed,  // on the policy thread: workers closed pairs
};

enum : uint32_t {
  ForwardChunk = 256 * 1024,  // the most read at once, and so the most held per direction
  MaxEventsPerWait = 512,
};

struct RelayWorker;
struct RelayWorkers;

struct RelayServer {
  RelayOptions options;
  RelayState state;
  int epollFd;
  int listenFd;
  int signalFd;
  int spareFd;       // given up to accept-and-close when descriptors run out
  AcceptBackoff acceptBackoff;
  uint8_t* scratch;  // ForwardChunk bytes, the one buffer every read lands in first
  TokenBucket totalBucket;
  ThrottleQueue throttled;  // slots waiting for their turn of the relay-wide tokens, longest waiting first
  ThrottleQueue refilling;  // slots waiting for their own tokens, in the order they ran out
  int32_t throttleServing;  // the slot ResumeThrottled is reading now, else -1
  uint64_t throttleWakeNs;
  uint64_t bufferedPeakBytes;  // the most the pending buffers held since memory was last handed back
  uint32_t logInterest;     // stderr's registration while log lines wait for it
  MetricsEndpoint metrics;
  ProxyIntake proxyIntake;  // empty unless --proxy-protocol
  uint8_t draining;
  uint8_t stopping;
  uint64_t drainEndsMs;
  uint32_t turn;   // counts loop turns
  uint8_t listenerReady;
  uint64_t nowMs;  // read once per loop turn
  uint64_t nowNs;
  RelayWorkers* workers;   // the forwarding threads, when there are any
  RelayWorker* worker;     // on a forwarding thread: the worker this is; null on the policy thread
  uint64_t bufferedShared; // what of state.bufferedBytes the relay-wide count has been told
};

uint64_t EventData(uint8_t kind, uint32_t index, uint32_t generation);

// Registers or changes fd's events; interest 0 keeps it registered with no event asked for.
void WatchDescriptor(RelayServer* server, int fd, uint32_t* registered, uint32_t interest, uint64_t data);

void ReadRelayClock(RelayServer* server);
