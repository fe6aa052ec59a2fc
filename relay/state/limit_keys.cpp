// Limit keys come from address_prefix.h and their digests from keyed_hash.h.
#include "relay/state/limit_keys.h"

#include <cstring>

#include "relay/tables/address_prefix.h"
#include "relay/tables/keyed_hash.h"

// Keeps one key and digest in the state. The address is cut to its prefix before the comparison,
// so neighbours within one IPv6 prefix share the kept digest.
LimitKey LimitKeyOf(RelayState* state, const uint8_t address[16]) {
  LimitKey limitKey;
  AddressLimitKey(address, state->ipv6PrefixBits, limitKey.key);
  // A zero digest marks the cache as empty; a key that really hashes to 0 is just hashed again
  // each time.
  if (state->lastKeyHash != 0 && memcmp(state->lastKey, limitKey.key, 16) == 0) {
    limitKey.hash = state->lastKeyHash;
    return limitKey;
  }
  limitKey.hash = DigestBytes(limitKey.key, 16).hash;
  memcpy(state->lastKey, limitKey.key, 16);
  state->lastKeyHash = limitKey.hash;
  return limitKey;
}

LimitKey NetworkKeyOf(const RelayState* state, const uint8_t address[16]) {
  LimitKey networkKey;
  AddressLimitKey(address, state->ipv6NetworkBits, networkKey.key);
  networkKey.hash = DigestBytes(networkKey.key, 16).hash;
  return networkKey;
}

// Pairs a freshly cut key with the digest stored in the slot, so ipv6PrefixBits must not change
// while connections are open, or the two would no longer match.
LimitKey ConnLimitKey(const RelayState* state, const RelayConn* conn) {
  LimitKey limitKey;
  AddressLimitKey(conn->address, state->ipv6PrefixBits, limitKey.key);
  limitKey.hash = conn->addressHash;
  return limitKey;
}
