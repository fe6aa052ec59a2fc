// The events each connection is registered for, from its state.
#pragma once
#include <cstdint>

#include "relay/server/server.h"

// The partner of a paired end has no bytes waiting and has not hung up: it can take more.
int PartnerCanTake(const RelayServer* server, const RelayConn* conn);

// Registers the events the connection's state calls for.
void UpdateConnInterest(RelayServer* server, int32_t index);
