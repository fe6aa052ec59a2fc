// Starts a lumavane-relay process for one test, on a free port, and stops it.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

struct RelayProcess {
  pid_t pid;
  int port;
  int metricsPort;        // 0 unless --metrics was given
  std::string logPath;    // the relay's stderr
  std::string directory;  // removed by StopRelay
};

// Runs `program` with `--listen 127.0.0.1:0` (unless args name --listen) plus args and
// waits for its start line. Returns 1, or 0 when it did not start.
int StartRelay(RelayProcess* relay, const std::vector<std::string>& args, const char* program = nullptr);

// Sends `signal` and waits; returns the exit status, or -1 when it did not exit in time.
int StopRelay(RelayProcess* relay, int signal = 15);

// Waits up to timeoutMs for the process to exit; returns its status or -1.
int WaitRelayExit(RelayProcess* relay, int timeoutMs);

std::string ReadRelayLog(const RelayProcess* relay);

// The port of an ADDR:PORT field of a relay log line ("listen=", "metrics="); 0 when absent.
int RelayLogPort(const std::string& line, const char* key);

// Resident memory of the process in KiB, from /proc/<pid>/status.
long RelayResidentKib(const RelayProcess* relay);

// The value of one sample of the Prometheus text, e.g. "lumavane_relay_pairs_total"; -1 if absent.
long long MetricValue(const std::string& metrics, const std::string& sample);

// GET path from the metrics endpoint; returns the whole HTTP response or "".
std::string FetchMetrics(const RelayProcess* relay, const char* path = "/metrics");

struct CommandResult {
  int status;  // exit status, or -1 when it did not exit normally in time
  std::string out, err;
};

// Runs the relay with args to completion (for --help and bad options).
CommandResult RunRelayCommand(const std::vector<std::string>& args);
