// Test support (Linux): the real lumavane-relay on a free loopback port, one
// per test, its log read away in the background so that it never blocks.
#pragma once

#include "tests/support/child_process.h"

#include <cstdint>
#include <string>
#include <thread>

struct RelayProcess {
  ChildProcess child;
  uint16_t port = 0;
  std::thread logReader;
};

// Starts program --listen 127.0.0.1:0 and reads its port from the first log
// line ("listen=127.0.0.1:PORT"). 1 on success; on failure *error says why.
int StartRelay(RelayProcess* relay, const std::string& program, std::string* error);

void StopRelay(RelayProcess* relay);
