// The relay hello on the wire, as both ends write it and the relay reads it:
// magic "LVS1", the relay's role byte, the 16-byte room id; and the relay's
// one-byte replies. Portable (platform-free).
#pragma once

#include <cstdint>
#include <cstring>

enum : uint32_t {
  RelayHelloMagicLength = 4,
  RelayHelloRoleOffset = 4,
  RelayHelloRoomOffset = 5,
  RelayRoomIdLength = 16,
  RelayHelloLength = 21,
};

inline constexpr uint8_t RelayHelloMagic[RelayHelloMagicLength] = {'L', 'V', 'S', '1'};

// The role byte as the relay numbers the ends (AppState's role numbers them the other way round).
enum RelayRole : uint8_t { RelayRoleHost = 0, RelayRoleViewer = 1 };

// The relay's replies: the host's room is open and waits; the two ends are paired.
constexpr uint8_t RelayWaiting = 'W';
constexpr uint8_t RelayPaired = 'P';

// Writes the RelayHelloLength bytes of the hello for `role` and `room` (RelayRoomIdLength bytes) to out.
inline void WriteRelayHello(uint8_t* out, uint8_t role, const uint8_t* room) {
  memcpy(out, RelayHelloMagic, RelayHelloMagicLength);
  out[RelayHelloRoleOffset] = role;
  memcpy(out + RelayHelloRoomOffset, room, RelayRoomIdLength);
}
