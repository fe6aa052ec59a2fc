// The event loop: one epoll wait per turn, then timers.
#pragma once

#include "relay/server/server.h"

// Runs until a drain completes. Returns 1, or 0 when the poller fails.
int RunRelayLoop(RelayServer* server);
