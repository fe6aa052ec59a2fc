// Pass-through between paired ends with backpressure: at most one read's worth waits
// per direction, and an end is not read while its partner cannot take more.
#pragma once
#include <cstdint>

#include "relay/server/server.h"

void HandlePairedEvent(RelayServer* server, int32_t index, uint32_t events);

// Events of an end whose partner is gone: deliver what is owed, then shut down and
// wait (briefly) for this end to close.
void HandleClosingEvent(RelayServer* server, int32_t index, uint32_t events);

// Bandwidth caps: ends waiting for tokens are read again once the wake time passes.
void ResumeThrottled(RelayServer* server);
