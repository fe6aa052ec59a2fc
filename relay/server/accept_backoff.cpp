// Shedding and pausing at descriptor exhaustion. Both listeners share the process's
// descriptor table, so both pause together.
#include "relay/server/accept_backoff.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cinttypes>

#include "relay/log/log.h"
#include "relay/server/server.h"

// Two separate conditions are kept: exhausted lasts until an accept succeeds and frames the log
// lines, while paused means the listeners ask for no events. BackOffAccepting sheds one connection
// if it can and pauses only when that fails; a freed descriptor or this delay ends the pause.
static const uint64_t PausedListenerRetryMs = 250;

// Uses EPOLL_CTL_MOD, so it only affects a descriptor already on this poller. A negative one is a
// listener that is off or closed by the drain.
static void WatchListener(RelayServer* server, int fd, uint8_t kind, uint32_t events) {
  if (fd < 0) return;
  epoll_event event = {};
  event.events = events;
  event.data.u64 = EventData(kind, 0, 0);
  epoll_ctl(server->epollFd, EPOLL_CTL_MOD, fd, &event);
}

static void WatchListeners(RelayServer* server, uint32_t events) {
  WatchListener(server, server->listenFd, EventListener, events);
  WatchListener(server, server->metricsListenFd, EventMetricsListener, events);
}

static void PauseListeners(RelayServer* server) {
  AcceptBackoff* backoff = &server->acceptBackoff;
  // A repeated failure keeps the first retry time and does not push it back.
  if (backoff->paused) return;
  backoff->paused = 1;
  backoff->retryMs = server->nowMs + PausedListenerRetryMs;
  WatchListeners(server, 0);
}

// The spare descriptor makes room for exactly one accept, which is closed at once.
static int ShedOneConnection(RelayServer* server, int listenFd) {
  if (server->spareFd < 0) return 0;
  close(server->spareFd);
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) close(fd);
  server->spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The spare must be open again too, as the next failure would otherwise have nothing to give up.
  return fd >= 0 && server->spareFd >= 0;
}

void BackOffAccepting(RelayServer* server, int listenFd) {
  AcceptBackoff* backoff = &server->acceptBackoff;
  if (!backoff->exhausted) {
    backoff->exhausted = 1;
    backoff->shed = 0;
    LogEvent(LogWarn, "descriptors_exhausted", "open=%u note=new_connections_are_closed_unserved",
             OpenConnections(&server->state.limits));
  }
  if (ShedOneConnection(server, listenFd)) {
    backoff->shed++;
    server->state.counters.ends[RejectNoDescriptors]++;
    return;
  }
  PauseListeners(server);
}

void NoteAcceptWorked(RelayServer* server) {
  AcceptBackoff* backoff = &server->acceptBackoff;
  if (!backoff->exhausted) return;
  // Only a successful accept ends the condition; resuming the listeners does not, so retries that
  // fail again log no new start.
  backoff->exhausted = 0;
  LogEvent(LogWarn, "descriptors_available", "shed=%" PRIu64 " open=%u", backoff->shed,
           OpenConnections(&server->state.limits));
}

void NoteDescriptorFreed(RelayServer* server) {
  AcceptBackoff* backoff = &server->acceptBackoff;
  if (!backoff->paused) return;
  backoff->paused = 0;
  // During a drain the pause flag is cleared, but the listeners stay unwatched.
  if (!server->draining) WatchListeners(server, EPOLLIN);
}

void ResumeAcceptingWhenDue(RelayServer* server) {
  AcceptBackoff* backoff = &server->acceptBackoff;
  // Paused at 1000 ms, the listeners return at 1250; if accepting still fails and nothing can be
  // shed, they pause again.
  if (backoff->paused && server->nowMs >= backoff->retryMs) NoteDescriptorFreed(server);
}

uint64_t AcceptResumeMs(const RelayServer* server) {
  const AcceptBackoff* backoff = &server->acceptBackoff;
  return backoff->paused ? backoff->retryMs : UINT64_MAX;
}
