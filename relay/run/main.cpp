// lumavane-relay: pairs the two ends of each session by room id and forwards their
// bytes. Exit status 0 after a drain, 1 when it cannot start, 2 for bad options.
#include <sys/epoll.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "relay/forwarding/workers.h"
#include "relay/log/log.h"
#include "relay/log/log_output.h"
#include "relay/metrics/metrics_http.h"
#include "relay/options/options.h"
#include "relay/policy/accept.h"
#include "relay/policy/admission_threads.h"
#include "relay/policy/proxy_intake.h"
#include "relay/run/loop.h"
#include "relay/run/start_failure.h"
#include "relay/run/signals.h"
#include "relay/server/server.h"
#include "relay/tables/keyed_hash.h"

// Start-up reads the options, fits the thread counts and the connection cap to the open-file
// limit, opens the server's state and descriptors, then hands control to RunRelayLoop until it
// returns. Everything works on the one RelayServer below; being static, it starts zeroed, so flags
// such as draining and acceptBackoff.paused begin as 0. The thread counts must be settled before
// the cap, because each thread's descriptors are subtracted from what connections may use. A start
// step that fails logs its own error line and returns 0, which main turns into exit status 1.
static RelayServer relayServer;

// Descriptors beyond the connections: listener, poller, signals, spare, metrics, stdio.
static const uint64_t ReservedDescriptors = 32;

// Descriptors each forwarding thread holds (its poller and its wake-up), and one more
// for the workers' replies.
static uint64_t WorkerDescriptors(uint32_t workers) { return workers > 1 ? 2ull * workers + 1 : 0; }

// Descriptors each admission thread beyond the first holds (its poller, its wake-up, its
// spare and its listener), and one more for their mail.
static uint64_t AdmissionDescriptors(uint32_t threads) { return threads > 1 ? 4ull * threads + 1 : 0; }

// The open-file limit divided by this bounds each kind of thread separately: a limit of 1024
// allows at most 4 forwarding threads and also at most 4 admission threads.
static const uint64_t DescriptorsPerWorker = 256;

// Returns the limit to plan with, or 0 when it cannot be read; the three Fit functions take 0 as
// unknown and leave the options as they are.
static uint64_t RaiseOpenFileLimit(void) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // A process may raise its soft limit as far as the hard limit without any privilege.
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

// Without --max-connections the cap is one the relay can reach: it is lowered to what
// the open-file limit leaves after the relay's own descriptors.
// Without --workers, a small open-file limit gets fewer forwarding threads: with few
// connections to forward, more threads would only take descriptors from them.
static void FitWorkerCount(RelayOptions* options, uint64_t openFileLimit) {
  if (options->workersGiven || openFileLimit == 0) return;
  // With a limit of 600 this gives 2. Limits under 256 would give 0, so the next line keeps one
  // worker.
  uint64_t fits = openFileLimit / DescriptorsPerWorker;
  if (fits < 1) fits = 1;
  // The cast loses nothing: it runs only when fits is below the 32-bit workers value.
  if (options->workers > fits) options->workers = (uint32_t)fits;
}

// Same rule as FitWorkerCount, applied to the admission threads on their own; a count given in the
// options is left alone.
static void FitAdmissionThreads(RelayOptions* options, uint64_t openFileLimit) {
  if (options->admissionThreadsGiven || openFileLimit == 0) return;
  uint64_t fits = openFileLimit / DescriptorsPerWorker;
  if (fits < 1) fits = 1;
  if (options->admissionThreads > fits) options->admissionThreads = (uint32_t)fits;
}

// Counts descriptors from the thread counts as they stand at the call, so a result taken before
// the two thread fits would be too high whenever they lower a count.
static uint64_t ReservedFor(const RelayOptions* options) {
  return ReservedDescriptors + WorkerDescriptors(options->workers) + AdmissionDescriptors(options->admissionThreads);
}

static void FitConnectionCap(RelayOptions* options, uint64_t openFileLimit) {
  if (options->maxConnectionsGiven || openFileLimit == 0) return;
  uint64_t reserved = ReservedFor(options);
  // The sum is made in 64 bits, so a large cap cannot wrap. Past this line the limit minus the
  // reserve is below maxConnections and fits 32 bits.
  if (openFileLimit >= options->maxConnections + reserved) return;
  // With a limit of 1024, 4 workers and 4 admission threads, the reserve is 32 + 9 + 17 = 58 and
  // the cap becomes 966. The test before the subtraction keeps it from wrapping when the reserve
  // exceeds the limit; the floor of 2 leaves room for one pair.
  uint64_t fits = openFileLimit > reserved + 2 ? openFileLimit - reserved : 2;
  options->maxConnections = (uint32_t)fits;
}

// Returns 1 when every step worked, else 0 with the failure already logged. What was opened before
// a failing step is left to the process exit, as main returns right after.
static int OpenRelayServer(RelayServer* server) {
  const RelayOptions* options = &server->options;
  RelayTimeouts timeouts;
  timeouts.helloMs = (uint64_t)options->helloSeconds * 1000;
  timeouts.roomMs = (uint64_t)options->roomSeconds * 1000;
  timeouts.idleMs = (uint64_t)options->idleSeconds * 1000;
  // Linger is the idle time but at most 5 seconds: an idle time of 3 s gives 3000 ms, one of 60 s
  // gives 5000 ms.
  timeouts.lingerMs = timeouts.idleMs < 5000 ? timeouts.idleMs : 5000;
  // Zero is a valid descriptor, so the zeroed fields need -1 to mean not open.
  server->listenFd = server->signalFd = server->spareFd = server->epollFd = -1;
  server->metricsListenFd = -1;
  server->throttleWakeNs = UINT64_MAX;
  server->throttleServing = -1;
  // StartTokenBucket below takes nowNs, so the clock has to be read before it.
  ReadRelayClock(server);
  if (!StartKeyedHash()) return StartFailed("random", 0);
  if (!CreateRelayState(&server->state, options->maxConnections, options->maxPerIp, timeouts))
    return StartFailed("memory", ENOMEM);
  ConfigureRelayAdmission(&server->state, options->maxPending, options->maxPendingPerIp,
                          options->maxWaitingPerIp, options->ipv6PrefixBits);
  ConfigureWaitingNetworks(&server->state, options->maxWaitingPerIpv6Network, options->ipv6NetworkBits);
  server->state.bufferBudget = options->bufferBudgetBytes;
  // aligned_alloc wants a size that is a multiple of the alignment; ForwardChunk is 64 times 4096.
  server->scratch = (uint8_t*)aligned_alloc(4096, ForwardChunk);
  if (server->scratch == nullptr || !CreateThrottleQueue(&server->throttled, options->maxConnections) ||
      !CreateThrottleQueue(&server->refilling, options->maxConnections) ||
      !CreateNetworkTurns(&server->networkTurns, options->maxConnections))
    return StartFailed("memory", ENOMEM);
  StartTokenBucket(&server->totalBucket, options->totalBytesPerSecond, server->nowNs);
  server->epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (server->epollFd < 0) return StartFailed("poller", errno);
  // Comes before the worker and admission threads start, since new threads inherit the signal
  // mask. A thread with SIGTERM unblocked could take the signal itself, and the process would die
  // without a drain.
  server->signalFd = OpenSignalFd();
  if (server->signalFd < 0) return StartFailed("poller", errno);
  // A failed open is not fatal: with spareFd at -1 nothing can be shed, and running out of
  // descriptors pauses the listeners instead.
  server->spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  server->listenFd = OpenListener(&options->listen, 4096, options->admissionThreads > 1);
  if (server->listenFd < 0) return ListenFailed("listen", "--listen", &options->listen, errno);
  PrepareRelayListener(server->listenFd);
  // Two failures share this result: a null metrics pointer means its memory could not be had,
  // otherwise the listener failed and errno says why.
  if (!OpenMetricsEndpoint(server))
    return server->metrics == nullptr ? StartFailed("memory", ENOMEM)
                                      : ListenFailed("metrics", "--metrics", &options->metrics, errno);
  if (!OpenProxyIntake(server)) return StartFailed("memory", ENOMEM);
  if (!StartRelayWorkers(server)) return StartFailed("workers", errno);
  if (!StartAdmissionThreads(server)) return StartFailed("admission", errno);
  uint32_t registered = 0;
  // With admission threads they accept; the policy thread only takes what they hand over.
  if (server->admission == nullptr)
    WatchDescriptor(server, server->listenFd, &registered, EPOLLIN, EventData(EventListener, 0, 0));
  // Without this reset WatchDescriptor would find EPOLLIN already registered from the listener,
  // return early and never add the signal descriptor.
  registered = 0;
  WatchDescriptor(server, server->signalFd, &registered, EPOLLIN, EventData(EventSignal, 0, 0));
  return 1;
}

static void LogStart(const RelayServer* server, uint64_t openFileLimit) {
  char listen[80], metrics[80] = "off";
  FormatBoundEndpoint(server->listenFd, listen, sizeof(listen));
  if (server->metricsListenFd >= 0) FormatBoundEndpoint(server->metricsListenFd, metrics, sizeof(metrics));
  const RelayOptions* o = &server->options;
  uint64_t reserved = ReservedFor(o);
  LogAlways("start",
            "listen=%s metrics=%s max_connections=%u max_per_ip=%u hello_seconds=%u room_seconds=%u "
            "idle_seconds=%u drain_seconds=%u session_bytes_per_second=%" PRIu64
            " total_bytes_per_second=%" PRIu64
            " max_pending=%u max_pending_per_ip=%u max_waiting_per_ip=%u"
            " ipv6_prefix=%u"
            " buffer_budget_bytes=%" PRIu64 " workers=%u admission_threads=%u",
            listen, metrics, o->maxConnections, o->maxPerIp, o->helloSeconds, o->roomSeconds, o->idleSeconds,
            o->drainSeconds, o->sessionBytesPerSecond, o->totalBytesPerSecond, o->maxPending,
            o->maxPendingPerIp, o->maxWaitingPerIp, o->ipv6PrefixBits, o->bufferBudgetBytes, o->workers,
            o->admissionThreads);
  // The first warning covers a cap that FitConnectionCap lowered, the second mainly a cap the user
  // gave. For example, 2000 connections with one worker and one admission thread need 2032
  // descriptors, so a limit of 1024 warns.
  if (!o->maxConnectionsGiven && o->maxConnections < DefaultMaxConnections)
    LogEvent(LogWarn, "max_connections_lowered",
             "limit=%" PRIu64 " max_connections=%u note=raise_the_open_file_limit_to_%" PRIu64, openFileLimit,
             o->maxConnections, DefaultMaxConnections + reserved);
  else if (openFileLimit < o->maxConnections + reserved)
    LogEvent(LogWarn, "open_file_limit",
             "limit=%" PRIu64 " needed=%" PRIu64 " note=connections_beyond_it_are_shed", openFileLimit,
             o->maxConnections + reserved);
}

int main(int argc, char** argv) {
  RelayServer* server = &relayServer;
  char error[256];
  switch (ParseRelayOptions(argc, argv, &server->options, error, sizeof(error))) {
    case OptionsHelp:
      PrintRelayHelp();
      return 0;
    case OptionsVersion:
      printf("lumavane-relay %s\n", LUMAVANE_VERSION);
      return 0;
    case OptionsBad:
      fprintf(stderr, "lumavane-relay: %s\n", error);
      return 2;
    case OptionsRun:
      break;
  }
  SetLogLevel(server->options.logLevel);
  StartLogOutput();
  uint64_t openFileLimit = RaiseOpenFileLimit();
  FitWorkerCount(&server->options, openFileLimit);
  FitAdmissionThreads(&server->options, openFileLimit);
  FitConnectionCap(&server->options, openFileLimit);
  if (!OpenRelayServer(server)) {
    // The error line from the failed step may still be waiting for stderr, so output is finished
    // before leaving.
    FinishLogOutput(1000);
    return 1;
  }
  LogStart(server, openFileLimit);
  LogProxyIntake(server);
  int ran = RunRelayLoop(server);
  CloseMetricsEndpoint(server);
  LogAlways("stop", "pairs_total=%" PRIu64 " connections_total=%" PRIu64, server->state.counters.pairsTotal,
            server->state.counters.acceptedTotal);
  FinishLogOutput(1000);
  // The loop returns 0 when epoll_wait fails, so status 1 also covers a run that broke off after a
  // good start.
  return ran ? 0 : 1;
}
