// Drain: stop accepting, close what is not yet paired, give running pairs up to
// --drain-seconds to finish, then close the rest and stop.
#include "relay/run/signals.h"

#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

#include "relay/forwarding/conn_close.h"
#include "relay/forwarding/workers.h"
#include "relay/log/log.h"
#include "relay/policy/admission_threads.h"
#include "relay/policy/proxy_intake.h"

// Stop signals are blocked and read from a descriptor, so a drain begins inside a loop turn and
// not in a signal handler. HandleStopSignal starts or cuts short the drain, and CheckDrain, also
// run every turn, decides when it is over and sets stopping.
int OpenSignalFd(void) {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  if (sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) return -1;
  signal(SIGPIPE, SIG_IGN);
  return signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
}

static void BeginDrain(RelayServer* server, int signalNumber) {
  server->draining = 1;
  server->drainEndsMs = server->nowMs + (uint64_t)server->options.drainSeconds * 1000;
  // Accepting ends before the sweep below, because an unpaired connection admitted after it would
  // be missed.
  StopAdmissionThreads(server);
  epoll_ctl(server->epollFd, EPOLL_CTL_DEL, server->listenFd, nullptr);
  close(server->listenFd);
  // The loop and WatchListener both skip a negative descriptor, even if listenerReady was set
  // earlier this turn.
  server->listenFd = -1;
  CloseRelayConnsIn(server, ConnStateBit(ConnHello) | ConnStateBit(ConnWaiting), CloseDrain);
  CloseProxyIntake(server);
  LogEvent(LogInfo, "drain", "signal=%s pairs=%u open=%u seconds=%u",
           signalNumber == SIGINT ? "SIGINT" : "SIGTERM", server->state.rooms.paired,
           OpenConnections(&server->state.limits), server->options.drainSeconds);
}

void HandleStopSignal(RelayServer* server) {
  signalfd_siginfo info;
  int signalNumber = 0;
  // Reads until the descriptor is empty; signals read together count as one stop, named after the
  // last.
  while (read(server->signalFd, &info, sizeof(info)) == (ssize_t)sizeof(info))
    signalNumber = (int)info.ssi_signo;
  if (signalNumber == 0) return;
  if (!server->draining)
    BeginDrain(server, signalNumber);
  else
    server->drainEndsMs = server->nowMs;
  // With nothing open, the relay stops in this same turn.
  CheckDrain(server);
}

void CheckDrain(RelayServer* server) {
  if (!server->draining) return;
  if (OpenConnections(&server->state.limits) > 0 && server->nowMs < server->drainEndsMs) return;
  StopRelayWorkers(server);
  while (server->state.limits.open > 0) CloseRelayConnsIn(server, 0, CloseDrain);
  server->stopping = 1;
}
