// The hint follows the system's error where one cause is likely (a port already taken,
// a privileged port, an address this machine does not have), else the step.
#include "relay/run/start_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "relay/log/log.h"

// Turns a failed start step into one log line with a hint chosen from the step or the errno. Both
// public functions return 0, so OpenRelayServer can log and fail in a single return statement.
static const char* ErrorText(int error) { return error != 0 ? strerror(error) : "unknown"; }

// Steps without their own line, such as "poller" and "admission", get the open-file hint, since
// running out of descriptors is a common cause.
static const char* StepHint(const char* step) {
  if (strcmp(step, "memory") == 0) return "lower --max-connections or give the relay more memory";
  if (strcmp(step, "random") == 0) return "the system's random generator gave no bytes";
  if (strcmp(step, "workers") == 0) return "lower --workers or raise the open-file limit";
  return "raise the open-file limit (LimitNOFILE= in the unit)";
}

int StartFailed(const char* step, int error) {
  LogEvent(LogError, "start_failed", "step=%s error=\"%s\" hint=\"%s\"", step, ErrorText(error),
           StepHint(step));
  return 0;
}

// For a listener the errno says more than the step, so the hint is picked by it and names the
// option to change. Other errors only point at the option.
static void ListenHint(const char* option, int error, char* out, size_t size) {
  if (error == EADDRINUSE)
    snprintf(out, size, "another process listens on this port: stop it or give %s another port", option);
  else if (error == EACCES)
    snprintf(out, size, "a port below 1024 needs root or CAP_NET_BIND_SERVICE: give %s a higher port",
             option);
  else if (error == EADDRNOTAVAIL)
    snprintf(out, size, "this machine has no such address: give %s one of its addresses", option);
  else if (error == EMFILE || error == ENFILE)
    snprintf(out, size, "raise the open-file limit (LimitNOFILE= in the unit)");
  else
    snprintf(out, size, "check %s", option);
}

// The caller's errno arrives as a value, so formatting the address first cannot change the error
// reported.
int ListenFailed(const char* step, const char* option, const RelayEndpoint* endpoint, int error) {
  char address[80], hint[160];
  FormatEndpoint((const sockaddr*)&endpoint->address, address, sizeof(address));
  ListenHint(option, error, hint, sizeof(hint));
  LogEvent(LogError, "start_failed", "step=%s address=%s error=\"%s\" hint=\"%s\"", step, address,
           ErrorText(error), hint);
  return 0;
}
