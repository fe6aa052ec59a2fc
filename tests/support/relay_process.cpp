// Starting and stopping the real relay for one test.
#include "tests/support/relay_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

static int ParseListenPort(const std::string& line, uint16_t* port) {
  const std::string key = "listen=127.0.0.1:";
  size_t at = line.find(key);
  if (at == std::string::npos) return 0;
  long value = strtol(line.c_str() + at + key.size(), nullptr, 10);
  if (value <= 0 || value > 65535) return 0;
  *port = (uint16_t)value;
  return 1;
}

static void DrainLog(int stream) {
  char bytes[4096];
  while (read(stream, bytes, sizeof(bytes)) > 0) {
  }
}

int StartRelay(RelayProcess* relay, const std::string& program, std::string* error) {
  if (access(program.c_str(), X_OK) != 0) {
    *error = "no relay program at " + program;
    return 0;
  }
  if (!StartChild(&relay->child, {program, "--listen", "127.0.0.1:0"}, 2)) {
    *error = "could not start " + program;
    return 0;
  }
  std::string line;
  if (!ReadChildLine(&relay->child, 10000, &line) || !ParseListenPort(line, &relay->port)) {
    *error = "the relay's first log line names no port: " + line;
    StopChild(&relay->child);
    return 0;
  }
  relay->logReader = std::thread(DrainLog, relay->child.output);
  return 1;
}

void StopRelay(RelayProcess* relay) {
  if (relay->child.pid > 0) {
    kill(relay->child.pid, SIGKILL);
    waitpid(relay->child.pid, nullptr, 0);
    relay->child.pid = -1;
  }
  // The relay is gone, so its log pipe ends and the reader returns.
  if (relay->logReader.joinable()) relay->logReader.join();
  StopChild(&relay->child);
}
