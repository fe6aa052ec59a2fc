// The keys a connection is counted under by the per-address caps: its address cut to the
// IPv6 prefix (ipv6PrefixBits), or to the coarser IPv6 network for waiting rooms, each
// with its keyed digest for the fixed tables.
#pragma once
#include <cstdint>

#include "relay/state/relay_state.h"

struct LimitKey {
  uint8_t key[16];
  uint64_t hash;
};

// A new connection's key is asked for several times while it is admitted: the last one
// is kept, so its digest is computed once.
LimitKey LimitKeyOf(RelayState* state, const uint8_t address[16]);

// The key an address's waiting rooms are compared under: an IPv6 address by its network.
LimitKey NetworkKeyOf(const RelayState* state, const uint8_t address[16]);

// An admitted connection keeps its key's digest.
LimitKey ConnLimitKey(const RelayState* state, const RelayConn* conn);
