// Relay connections up to pairing, and the dispatch of their events.
#pragma once
#include <cstddef>
#include <cstdint>

#include "relay/server/server.h"

// Feeds hello bytes to the connection's state and answers, pairs or closes as it says.
void TakeHelloBytes(RelayServer* server, int32_t index, const uint8_t* bytes, size_t length);

// Reads no more than the hello still needs, so bytes sent early for the peer stay queued.
void ReadRelayHello(RelayServer* server, int32_t index);

void HandleRelayConnEvent(RelayServer* server, uint32_t index, uint32_t generation, uint32_t events);
