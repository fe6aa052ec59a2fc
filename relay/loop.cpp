// Each turn sleeps until the nearest deadline (hello, held room, idle pair, linger,
// token refill, metrics client, drain end), dispatches the ready descriptors, then runs
// whatever deadlines have passed. Deadline lists keep "nearest" O(1).
#include "relay/loop.h"

#include <sys/epoll.h>

#include <cerrno>

#include "relay/connection.h"
#include "relay/forward.h"
#include "relay/log.h"
#include "relay/metrics_http.h"
#include "relay/proxy_intake.h"
#include "relay/signals.h"

// Runs the relay's event loop on an epoll descriptor. The earliest deadline, a minimum in
// milliseconds where UINT64_MAX means none, becomes the wait's timeout. The clock is read before
// the wait so the timeout is measured from now, and again after it so handlers and timers don't
// work with the time before the sleep. Handlers run ahead of the timers in each turn, sharing the
// one RelayServer.
static uint64_t NearestDeadlineMs(RelayServer* server) {
  uint64_t next = NextDeadline(&server->state.deadlines);
  uint64_t metrics = ExpireMetricsClients(server);
  next = EarlierProxyIntakeDeadline(server, next);
  if (metrics < next) next = metrics;
  if (server->draining && server->drainEndsMs < next) next = server->drainEndsMs;
  if (server->throttledCount > 0) {
    // Rounded up, since rounding down would wake the loop before the refill: 1,000,001 ns gives 2
    // ms, not 1.
    uint64_t wakeMs = (server->throttleWakeNs + 999999) / 1000000;
    if (wakeMs < next) next = wakeMs;
  }
  return next;
}

static int WaitTimeout(RelayServer* server) {
  uint64_t next = NearestDeadlineMs(server);
  if (next == UINT64_MAX) return -1;
  if (next <= server->nowMs) return 0;
  uint64_t wait = next - server->nowMs;
  // The cap keeps the cast to int in range; a longer wait just takes another turn.
  return wait > 60000 ? 60000 : (int)wait;
}

static void DispatchEvent(RelayServer* server, const epoll_event* event) {
  uint64_t data = event->data.u64;
  uint32_t index = (uint32_t)data;
  // Data packs the kind in the top 8 bits, a 24-bit generation below it and the index in the low
  // 32: 5 << 32 | 2 is generation 5, index 2.
  uint32_t generation = (uint32_t)(data >> 32) & 0xFFFFFFu;
  switch ((uint8_t)(data >> 56)) {
    case EventListener:
      if (server->listenFd >= 0) AcceptRelayConns(server);
      break;
    case EventSignal:
      HandleStopSignal(server);
      break;
    case EventMetricsListener:
      AcceptMetricsClients(server);
      break;
    case EventMetricsClient:
      HandleMetricsClient(server, index, generation, event->events);
      break;
    case EventConn:
      HandleRelayConnEvent(server, index, generation, event->events);
      break;
    case EventProxyIntake:
      HandleProxyIntakeEvent(server, index, generation);
      break;
  }
}

static void RunTimers(RelayServer* server) {
  ExpireRelayConns(server);
  ExpireProxyIntake(server);
  ResumeThrottled(server);
  CheckDrain(server);
}

int RunRelayLoop(RelayServer* server) {
  static epoll_event events[MaxEventsPerWait];
  while (!server->stopping) {
    ReadRelayClock(server);
    int ready = epoll_wait(server->epollFd, events, MaxEventsPerWait, WaitTimeout(server));
    // An interrupted wait returns -1, so no events are dispatched but the timers still run.
    if (ready < 0 && errno != EINTR) {
      LogEvent(LogError, "poll_failed", "errno=%d", errno);
      return 0;
    }
    ReadRelayClock(server);
    for (int i = 0; i < ready && !server->stopping; i++) DispatchEvent(server, &events[i]);
    RunTimers(server);
  }
  return 1;
}
