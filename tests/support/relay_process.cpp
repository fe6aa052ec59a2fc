// Relay processes for tests: stderr goes to a file in a private directory (so a chatty
// relay never blocks on a full pipe), and the start line tells the bound ports.
#include "tests/support/relay_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/relay/relay_client.h"

// Runs the relay as a child process and learns about it from its log file. StartRelay makes the
// directory, spawns the relay and polls the log for the first complete line, which holds the
// ports. StopRelay is needed even after a failed start, since it ends the process and removes the
// files. A pid above 0 marks a child not yet reaped; WaitRelayExit resets it to -1 on reaping, so
// that no later signal goes to a process that has taken over the number. RunRelayCommand covers a
// whole short run by itself.
extern char** environ;

static std::string MakeDirectory(void) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/lumavane-relay-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable copy with its own
  // terminating zero.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data()) == nullptr) return "";
  return buffer.data();
}

static pid_t Spawn(const char* program, const std::vector<std::string>& args, const std::string& out,
                   const std::string& err) {
  // Holds borrowed pointers into program and args, which must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than -1, hence the comparison with 0.
  if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

static std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

int RelayLogPort(const std::string& line, const char* key) {
  size_t at = line.find(key);
  if (at == std::string::npos) return 0;
  size_t end = line.find(' ', at);
  std::string value = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
  size_t colon = value.rfind(':');
  return colon == std::string::npos ? 0 : atoi(value.c_str() + colon + 1);
}

// Returns -1 both on time-out and when a signal ended the child; relay->pid tells them apart, as
// it stays above 0 only while the child is unreaped. A limit of 0 still checks once.
int WaitRelayExit(RelayProcess* relay, int timeoutMs) {
  for (int waited = 0; relay->pid > 0 && waited <= timeoutMs; waited += 10) {
    int status = 0;
    if (waitpid(relay->pid, &status, WNOHANG) == relay->pid) {
      relay->pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(10000);
  }
  return -1;
}

// LUMAVANE_RELAY_WORKERS=N runs every test relay with --workers N unless the test names
// its own count, so the whole relay test set can be run at a chosen count; and
// LUMAVANE_RELAY_ARGS="--option value ..." likewise adds each option the test does not name.
static void AddChosenOption(std::vector<std::string>* args, const std::string& option, const std::string& value) {
  // Compares only the beginning, so "--workers=4" counts as naming "--workers" just as the bare
  // option does.
  for (const std::string& arg : *args)
    if (arg.rfind(option, 0) == 0) return;
  args->push_back(option);
  args->push_back(value);
}

static void AddChosenOptions(std::vector<std::string>* args) {
  const char* workers = getenv("LUMAVANE_RELAY_WORKERS");
  // Added before the general list, so this count wins over a "--workers" in LUMAVANE_RELAY_ARGS.
  if (workers != nullptr && workers[0] != 0) AddChosenOption(args, "--workers", workers);
  const char* chosen = getenv("LUMAVANE_RELAY_ARGS");
  std::istringstream words(chosen != nullptr ? chosen : "");
  std::string option, value;
  while (words >> option >> value) AddChosenOption(args, option, value);
}

int StartRelay(RelayProcess* relay, const std::vector<std::string>& args, const char* program) {
  relay->pid = -1;
  relay->port = relay->metricsPort = 0;
  relay->directory = MakeDirectory();
  relay->logPath = relay->directory + "/relay.log";
  std::vector<std::string> all;
  bool hasListen = false;
  for (const std::string& arg : args) hasListen = hasListen || arg.rfind("--listen", 0) == 0;
  // Port 0 lets the system choose, so relays running side by side do not collide; the real port
  // comes from the start line.
  if (!hasListen) all = {"--listen", "127.0.0.1:0"};
  all.insert(all.end(), args.begin(), args.end());
  AddChosenOptions(&all);
  relay->pid = Spawn(program != nullptr ? program : LUMAVANE_RELAY_PATH, all, "/dev/null", relay->logPath);
  if (relay->pid < 0 || relay->directory.empty()) return 0;
  for (int waited = 0; waited < 20000; waited += 10) {
    std::string log = ReadFile(relay->logPath);
    size_t newline = log.find('\n');
    // The log may be read while the line is still being written, so the ports are taken only once
    // its newline is there.
    if (newline != std::string::npos) {
      std::string first = log.substr(0, newline);
      relay->port = RelayLogPort(first, "listen=");
      relay->metricsPort = RelayLogPort(first, "metrics=");
      return first.find("event=start") != std::string::npos && relay->port > 0;
    }
    // A relay that exits with a status before its start line, for instance over a bad option, ends
    // the wait early.
    if (WaitRelayExit(relay, 0) >= 0) return 0;
    usleep(10000);
  }
  return 0;
}

// Returns the exit status after the given signal, or -1 if the relay had to be killed after 20
// seconds. A second call finds no pid and no directory and does nothing.
int StopRelay(RelayProcess* relay, int signal) {
  int status = -1;
  if (relay->pid > 0) {
    kill(relay->pid, signal);
    status = WaitRelayExit(relay, 20000);
    if (relay->pid > 0) {
      kill(relay->pid, SIGKILL);
      WaitRelayExit(relay, 5000);
    }
  }
  if (!relay->directory.empty()) {
    // The log has to go first, since rmdir removes only empty directories. ReadRelayLog is
    // therefore of use only before this point.
    unlink(relay->logPath.c_str());
    rmdir(relay->directory.c_str());
    relay->directory.clear();
  }
  return status;
}

std::string ReadRelayLog(const RelayProcess* relay) { return ReadFile(relay->logPath); }

long RelayResidentKib(const RelayProcess* relay) {
  std::string status = ReadFile("/proc/" + std::to_string(relay->pid) + "/status");
  size_t at = status.find("VmRSS:");
  // atol skips the blanks before the number and stops at the unit behind it.
  return at == std::string::npos ? -1 : atol(status.c_str() + at + strlen("VmRSS:"));
}

// The sample must be followed by a space, so "x_total" finds "x_total 5" but not "x_total_y 9".
// Labels, if there are any, belong to the sample text. -1 when no line matches.
long long MetricValue(const std::string& metrics, const std::string& sample) {
  std::istringstream lines(metrics);
  std::string line;
  while (std::getline(lines, line))
    if (line.size() > sample.size() && line.compare(0, sample.size(), sample) == 0 &&
        line[sample.size()] == ' ')
      return atoll(line.c_str() + sample.size() + 1);
  return -1;
}

std::string FetchMetrics(const RelayProcess* relay, const char* path) {
  int fd = ConnectRelay(relay->metricsPort);
  if (fd < 0) return "";
  std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: relay\r\n\r\n";
  SendAll(fd, request.data(), request.size());
  std::vector<uint8_t> response = ReceiveUntilClosed(fd);
  CloseSocket(fd);
  // Status line and headers are still in front of the body; MetricValue copes with that because it
  // looks at each line separately.
  return std::string(response.begin(), response.end());
}

// Output goes to files that are read after the process has ended, so a large amount cannot block
// it on a full pipe. The status stays -1 if the process did not start, died from a signal or ran
// past 20 seconds.
CommandResult RunRelayCommand(const std::vector<std::string>& args) {
  CommandResult result = {-1, "", ""};
  RelayProcess relay;
  relay.directory = MakeDirectory();
  std::string out = relay.directory + "/out", err = relay.directory + "/err";
  relay.pid = Spawn(LUMAVANE_RELAY_PATH, args, out, err);
  if (relay.pid > 0) result.status = WaitRelayExit(&relay, 20000);
  if (relay.pid > 0) {
    kill(relay.pid, SIGKILL);
    WaitRelayExit(&relay, 5000);
  }
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  unlink(out.c_str());
  unlink(err.c_str());
  rmdir(relay.directory.c_str());
  return result;
}
