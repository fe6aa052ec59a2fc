// Pass-through between paired ends with backpressure: at most one read's worth waits
// per direction, and an end is not read while its partner cannot take more.
#pragma once
#include <cstdint>

#include "relay/server/server.h"

// Events of a paired end and of an end whose partner is gone, which delivers what it is
// owed, then shuts down and waits (briefly) for this end to close; others are ignored.
void HandleForwardingEvent(RelayServer* server, int32_t index, uint32_t events);

// Bandwidth caps: ends waiting for tokens are read again once the wake time passes.
void ResumeThrottled(RelayServer* server);
