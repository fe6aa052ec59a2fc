// HAProxy for the cluster tests: the shipped file, its addresses set through the
// environment variables it reads, so the test runs exactly what operators deploy.
#include "tests/cluster/haproxy_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

std::string HaproxyProgram(void) {
  static const char* const Candidates[] = {"/usr/sbin/haproxy", "/usr/local/sbin/haproxy",
                                           "/usr/bin/haproxy"};
  for (const char* path : Candidates)
    if (access(path, X_OK) == 0) return path;
  return "";
}

int FreeLoopbackPort(void) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, (const sockaddr*)&address, sizeof(address)) == 0 &&
      getsockname(fd, (sockaddr*)&address, &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

static int AcceptsConnections(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  int ok = connect(fd, (const sockaddr*)&address, sizeof(address)) == 0;
  close(fd);
  return ok;
}

static std::vector<std::string> HaproxyEnvironment(const HaproxyProcess* haproxy,
                                                   const std::vector<int>& relayPorts,
                                                   const std::vector<int>& healthPorts) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; entry++)
    if (strncmp(*entry, "LUMAVANE_", 9) != 0) environment.push_back(*entry);
  environment.push_back("LUMAVANE_LISTEN=127.0.0.1:" + std::to_string(haproxy->port));
  environment.push_back("LUMAVANE_STATS=" + haproxy->statsPath);
  environment.push_back("LUMAVANE_SERVER_STATE=" + haproxy->statePath);
  environment.push_back("LUMAVANE_SOURCE=127.0.0.1");
  if (geteuid() != 0) environment.push_back("LUMAVANE_UNPRIVILEGED=1");
  for (size_t i = 0; i < 3; i++) {
    // Port 1: nothing listens, so a missing relay is simply down.
    int port = i < relayPorts.size() && relayPorts[i] > 0 ? relayPorts[i] : 1;
    int health = i < healthPorts.size() && healthPorts[i] > 0 ? healthPorts[i] : 1;
    environment.push_back("LUMAVANE_RELAY" + std::to_string(i + 1) + "=127.0.0.1:" + std::to_string(port));
    environment.push_back("LUMAVANE_RELAY" + std::to_string(i + 1) + "_HEALTH=" + std::to_string(health));
  }
  return environment;
}

static pid_t SpawnHaproxy(const HaproxyProcess* haproxy, const std::vector<std::string>& environment) {
  std::string program = HaproxyProgram();
  std::vector<std::string> args = {program, "-db", "-f", LUMAVANE_HAPROXY_CONFIG};
  std::vector<char*> argv, envp;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, haproxy->logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

static int HaproxyExited(HaproxyProcess* haproxy) {
  int status = 0;
  if (haproxy->pid <= 0) return 1;
  if (waitpid(haproxy->pid, &status, WNOHANG) != haproxy->pid) return 0;
  haproxy->pid = -1;
  return 1;
}

static std::string ReadWholeFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[4096];
  ssize_t n;
  while (fd >= 0 && (n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, (size_t)n);
  if (fd >= 0) close(fd);
  return text;
}

int StartHaproxy(HaproxyProcess* haproxy, const std::vector<int>& relayPorts,
                 const std::vector<int>& healthPorts, std::string* error) {
  char pattern[] = "/tmp/lumavane-haproxy-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *error = "no temporary directory";
    return 0;
  }
  haproxy->directory = pattern;
  haproxy->statsPath = haproxy->directory + "/admin.sock";
  haproxy->logPath = haproxy->directory + "/haproxy.log";
  // No saved server states: the file as a fresh start leaves it.
  haproxy->statePath = haproxy->directory + "/server.state";
  int state = open(haproxy->statePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (state < 0 || write(state, "1\n", 2) != 2) {
    if (state >= 0) close(state);
    *error = "no server state file";
    return 0;
  }
  close(state);
  // A port taken between asking and binding makes HAProxy exit: try another.
  for (int attempt = 0; attempt < 5; attempt++) {
    haproxy->port = FreeLoopbackPort();
    haproxy->pid = SpawnHaproxy(haproxy, HaproxyEnvironment(haproxy, relayPorts, healthPorts));
    if (haproxy->pid < 0) break;
    for (int waited = 0; waited < 10000 && !HaproxyExited(haproxy); waited += 20) {
      if (AcceptsConnections(haproxy->port) && !HaproxyCommand(haproxy, "show info").empty()) return 1;
      usleep(20000);
    }
    if (haproxy->pid > 0) break;
  }
  *error = "haproxy did not start: " + ReadWholeFile(haproxy->logPath);
  return 0;
}

std::string HaproxyLog(const HaproxyProcess* haproxy) { return ReadWholeFile(haproxy->logPath); }

void StopHaproxy(HaproxyProcess* haproxy) {
  if (haproxy->pid > 0) {
    kill(haproxy->pid, SIGKILL);
    waitpid(haproxy->pid, nullptr, 0);
    haproxy->pid = -1;
  }
  if (haproxy->directory.empty()) return;
  unlink(haproxy->statsPath.c_str());
  unlink(haproxy->logPath.c_str());
  unlink(haproxy->statePath.c_str());
  rmdir(haproxy->directory.c_str());
  haproxy->directory.clear();
}

std::string HaproxyCommand(const HaproxyProcess* haproxy, const std::string& command) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof(address.sun_path), "%s", haproxy->statsPath.c_str());
  std::string answer;
  if (connect(fd, (const sockaddr*)&address, sizeof(address)) == 0) {
    std::string line = command + "\n";
    if (write(fd, line.data(), line.size()) == (ssize_t)line.size()) {
      char buffer[8192];
      pollfd p = {fd, POLLIN, 0};
      while (poll(&p, 1, 5000) > 0) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        answer.append(buffer, (size_t)n);
      }
    }
  }
  close(fd);
  return answer;
}

std::string RelayStatus(const HaproxyProcess* haproxy, int relayNumber) {
  std::istringstream lines(HaproxyCommand(haproxy, "show stat"));
  std::string line, prefix = "lumavane_relays,relay" + std::to_string(relayNumber) + ",";
  while (std::getline(lines, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::istringstream fields(line);
    std::string field;
    for (int column = 0; std::getline(fields, field, ','); column++)
      if (column == 17) return field;  // "status"
  }
  return "";
}

int AwaitRelayStatus(const HaproxyProcess* haproxy, int relayNumber, const std::string& status,
                     int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    if (RelayStatus(haproxy, relayNumber).compare(0, status.size(), status) == 0) return 1;
    usleep(50000);
  }
  return 0;
}
