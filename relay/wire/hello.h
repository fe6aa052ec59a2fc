// The 21-byte hello each end sends first: magic "LVS1", role byte, 16-byte room id.
// It is gathered over as many reads as the peer needs and rejected at the first wrong byte.
#pragma once
#include <cstddef>
#include <cstdint>

#include "session/relay_hello_wire.h"

enum HelloStatus : uint8_t { HelloIncomplete, HelloComplete, HelloBadMagic, HelloBadRole };

// Bytes received so far; never more than one hello, so nothing before pairing grows.
struct RelayHello {
  uint8_t bytes[RelayHelloLength];
  uint8_t length;
};

// How many more bytes the hello needs: the most a read may ask for, so no byte meant
// for the peer is taken early.
uint32_t HelloBytesWanted(const RelayHello* hello);

// Appends up to HelloBytesWanted bytes and checks them; returns how far the hello got.
// *used says how many of the given bytes were taken.
HelloStatus FeedHello(RelayHello* hello, const uint8_t* data, size_t length, size_t* used);

inline uint8_t HelloRole(const RelayHello* hello) { return hello->bytes[RelayHelloRoleOffset]; }
inline const uint8_t* HelloRoomId(const RelayHello* hello) { return hello->bytes + RelayHelloRoomOffset; }
