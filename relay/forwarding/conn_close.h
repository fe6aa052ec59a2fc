// The one close path of a relay connection: its log line, its descriptor, its slot, and
// the partner it leaves behind, which flushes what it is owed and then shuts down.
#pragma once
#include <cstddef>
#include <cstdint>

#include "relay/server/server.h"

// The connection's address and port as log text.
void FormatConnPeer(const RelayConn* conn, char* out, size_t size);

// Logs, closes the descriptor and forgets the connection; a partner left behind starts
// flushing what it is owed.
void CloseRelayConn(RelayServer* server, int32_t index, uint8_t reason);

// A flushing end has delivered all it is owed: it is shut down for writing and lingers.
void FinishFlushing(RelayServer* server, int32_t index);

// The partner of `index` is gone: deliver what is owed, then shut down.
void BeginFlushing(RelayServer* server, int32_t index);

// Closes every connection whose deadline has passed.
void ExpireRelayConns(RelayServer* server);

// Closes connections in the given states (all states when `states` is 0) with `reason`.
void CloseRelayConnsIn(RelayServer* server, uint32_t states, uint8_t reason);

inline uint32_t ConnStateBit(uint8_t state) { return 1u << state; }
