// The running relay: its state, its descriptors and the buffers the event loop shares.
#pragma once
#include <cstdint>

#include "relay/options/options.h"
#include "relay/state/relay_state.h"
#include "relay/tables/network_turns.h"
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
  EventAdmitted,     // on the policy thread: admission threads handed connections over
};

enum : uint32_t {
  ForwardChunk = 256 * 1024,  // the most read at once, and so the most held per direction
  MaxEventsPerWait = 512,
};

// Accepting when descriptors run out (accept_backoff.h).
struct AcceptBackoff {
  uint8_t exhausted;  // descriptors ran out and no accept has succeeded since
  uint8_t paused;     // the listeners are off the poller
  uint64_t shed;      // connections closed unserved since it started
  uint64_t retryMs;   // when paused listeners are watched again
};

struct MetricsEndpoint;  // metrics/metrics_http.h
struct ProxyIntake;      // policy/proxy_intake.h
struct RelayWorker;      // forwarding/worker_pool.h
struct RelayWorkers;
struct AdmissionPool;    // policy/admission_pool.h

struct RelayServer {
  RelayOptions options;
  RelayState state;
  int epollFd;
  int listenFd;
  int signalFd;
  int spareFd;  // given up to accept-and-close when descriptors run out
  AcceptBackoff acceptBackoff;
  uint8_t* scratch;  // ForwardChunk bytes, the one buffer every read lands in first
  TokenBucket totalBucket;
  ThrottleQueue throttled;  // slots waiting for their turn of the relay-wide tokens, one per network
  NetworkTurns networkTurns;  // the networks of the throttled slots, and the rest of each waiting behind
  ThrottleQueue refilling;  // slots waiting for their own tokens, in the order they ran out
  int32_t throttleServing;  // the slot ResumeThrottled is reading now, else -1
  uint64_t throttleWakeNs;
  uint64_t bufferedPeakBytes;  // the most the pending buffers held since memory was last handed back
  uint32_t logInterest;        // stderr's registration while log lines wait for it
  int metricsListenFd;         // -1 when --metrics is off
  MetricsEndpoint* metrics;    // its clients; null when --metrics is off, and on a forwarding thread
  ProxyIntake* proxyIntake;    // null unless --proxy-protocol
  uint8_t draining;
  uint8_t stopping;
  uint64_t drainEndsMs;
  uint32_t turn;  // counts loop turns
  uint8_t listenerReady;
  uint64_t nowMs;  // read once per loop turn
  uint64_t nowNs;
  RelayWorkers* workers;    // the forwarding threads, when there are any
  RelayWorker* worker;      // on a forwarding thread: the worker this is; null on the policy thread
  uint64_t bufferedShared;  // what of state.bufferedBytes the relay-wide count has been told
  AdmissionPool* admission; // the admission threads, when there is more than one
};

uint64_t EventData(uint8_t kind, uint32_t index, uint32_t generation);

// Registers or changes fd's events; interest 0 keeps it registered with no event asked for.
void WatchDescriptor(RelayServer* server, int fd, uint32_t* registered, uint32_t interest, uint64_t data);

void ReadRelayClock(RelayServer* server);

// The connection an EventConn event names, or null when its slot was reused since or its
// pair went to a worker after the event was queued.
RelayConn* ConnOfEvent(RelayServer* server, uint32_t index, uint32_t generation);
