// Each turn computes how long it may sleep (the nearest deadline of a hello, held room,
// idle pair, linger, token refill, metrics client, paused listeners or the drain end;
// reading them changes nothing), waits, dispatches the ready descriptors, runs whatever
// deadlines have passed, then writes the log lines waiting. Deadline lists keep
// "nearest" O(1).
#include "relay/run/loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "relay/forwarding/buffer_memory.h"
#include "relay/forwarding/conn_close.h"
#include "relay/forwarding/forward.h"
#include "relay/forwarding/worker_mail.h"
#include "relay/log/log.h"
#include "relay/log/log_output.h"
#include "relay/log/log_summary.h"
#include "relay/metrics/metrics_http.h"
#include "relay/policy/accept.h"
#include "relay/policy/admission_threads.h"
#include "relay/policy/connection.h"
#include "relay/policy/proxy_intake.h"
#include "relay/run/signals.h"
#include "relay/server/accept_backoff.h"

static const uint64_t LogRetryMs = 50;

static uint64_t NearestDeadlineMs(const RelayServer* server) {
  uint64_t next = NextDeadline(&server->state.deadlines);
  uint64_t metrics = NextMetricsDeadline(server);
  uint64_t summaries = NextLogSummaryMs();
  if (summaries < next) next = summaries;
  next = EarlierProxyIntakeDeadline(server, next);
  if (metrics < next) next = metrics;
  if (server->draining && server->drainEndsMs < next) next = server->drainEndsMs;
  uint64_t listeners = AcceptResumeMs(server);
  if (listeners < next) next = listeners;
  // stderr that cannot be polled (a regular file never blocks) is retried on a timer.
  if (LogOutputWaiting() && !(server->logInterest & EPOLLOUT) && server->nowMs + LogRetryMs < next)
    next = server->nowMs + LogRetryMs;
  if (server->throttled.count + server->refilling.count > 0) {
    uint64_t wakeMs = (server->throttleWakeNs + 999999) / 1000000;
    if (wakeMs < next) next = wakeMs;
  }
  return next;
}

static int WaitTimeout(const RelayServer* server) {
  uint64_t next = NearestDeadlineMs(server);
  if (next == UINT64_MAX) return -1;
  if (next <= server->nowMs) return 0;
  uint64_t wait = next - server->nowMs;
  return wait > 60000 ? 60000 : (int)wait;
}

static void DispatchEvent(RelayServer* server, const epoll_event* event) {
  uint64_t data = event->data.u64;
  uint32_t index = (uint32_t)data;
  uint32_t generation = (uint32_t)(data >> 32) & 0xFFFFFFu;
  switch ((uint8_t)(data >> 56)) {
    case EventListener:
      server->listenerReady = 1;  // accepted after the other events: see RunRelayLoop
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
    case EventLog:
      FlushRelayLog();
      break;
    case EventProxyIntake:
      HandleProxyIntakeEvent(server, index, generation);
      break;
    case EventPairsClosed:
      TakeClosedPairs(server);
      break;
    case EventAdmitted:
      TakeAdmittedConns(server);
      break;
  }
}

static void RunTimers(RelayServer* server) {
  ExpireRelayConns(server);
  ExpireProxyIntake(server);
  ExpireMetricsClients(server);
  ResumeThrottled(server);
  ResumeAcceptingWhenDue(server);
  CheckDrain(server);
  ReturnFreedBufferMemory(server);
  if (NextLogSummaryMs() <= server->nowMs) WriteLogSummaries(server->nowMs, 0);
}

// Watches stderr for room only while lines wait for it.
static void WatchLogOutput(RelayServer* server) {
  FlushRelayLog();
  uint32_t wanted = LogOutputWaiting() ? EPOLLOUT : 0;
  if ((server->logInterest & EPOLLOUT) == wanted) return;
  if (wanted == 0 && server->logInterest == 0) return;
  WatchDescriptor(server, STDERR_FILENO, &server->logInterest, wanted, EventData(EventLog, 0, 0));
}

int RunRelayLoop(RelayServer* server) {
  static epoll_event events[MaxEventsPerWait];
  while (!server->stopping) {
    server->turn++;
    ReadRelayClock(server);
    int ready = epoll_wait(server->epollFd, events, MaxEventsPerWait, WaitTimeout(server));
    if (ready < 0 && errno != EINTR) {
      LogEvent(LogError, "poll_failed", "errno=%d", errno);
      return 0;
    }
    ReadRelayClock(server);
    FoldAdmissionFigures(server);
    server->listenerReady = 0;
    for (int i = 0; i < ready && !server->stopping; i++) DispatchEvent(server, &events[i]);
    // Hellos that arrived are read before new connections may evict unfinished ones.
    if (server->listenerReady && server->listenFd >= 0 && !server->stopping) AcceptRelayConns(server);
    RunTimers(server);
    WatchLogOutput(server);
  }
  ReadRelayClock(server);
  WriteLogSummaries(server->nowMs, 1);
  return 1;
}
