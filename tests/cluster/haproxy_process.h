// Test support (Linux): a real HAProxy running deploy/haproxy/lumavane.cfg on loopback
// in front of the test's relays, with its admin socket in a private directory.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

struct HaproxyProcess {
  pid_t pid = -1;
  int port = 0;
  std::string directory;  // the admin socket, HAProxy's log and state file; removed by StopHaproxy
  std::string statsPath;
  std::string logPath;
  std::string statePath;
};

// Where haproxy is installed, or "" when it is not (the caller then skips, saying so).
std::string HaproxyProgram(void);

// A loopback port nobody listens on at the moment of asking.
int FreeLoopbackPort(void);

// Starts HAProxy with the shipped configuration, its three relays on 127.0.0.1 at
// relayPorts (a port 0 names a relay that is not there), connecting from 127.0.0.1,
// checking each relay's health on its metrics port (healthPorts, in the same order).
// Waits until it accepts connections. Returns 1, or 0 with *error.
int StartHaproxy(HaproxyProcess* haproxy, const std::vector<int>& relayPorts,
                 const std::vector<int>& healthPorts, std::string* error);
void StopHaproxy(HaproxyProcess* haproxy);

// What HAProxy has written so far (its connection log lines and warnings).
std::string HaproxyLog(const HaproxyProcess* haproxy);

// One command on the admin socket ("show stat", "disable server ..."); its whole answer.
std::string HaproxyCommand(const HaproxyProcess* haproxy, const std::string& command);

// The status column of "show stat" for relayN ("UP", "DOWN", "MAINT", ...), or "".
std::string RelayStatus(const HaproxyProcess* haproxy, int relayNumber);

// Polls until relayN shows `status` (a prefix match: "UP" also matches "UP 1/2"). 1 or 0.
int AwaitRelayStatus(const HaproxyProcess* haproxy, int relayNumber, const std::string& status,
                     int timeoutMs);
