// 16-byte keys for the relay's table tests, and a hash weak enough that keys collide,
// runs wrap past the end of a table, and removal must shift.
#pragma once
#include <cstdint>
#include <cstring>

struct Key {
  uint8_t bytes[16];
  bool operator<(const Key& other) const { return memcmp(bytes, other.bytes, 16) < 0; }
};

inline Key KeyFrom(uint32_t n) {
  Key key = {};
  memcpy(key.bytes, &n, sizeof(n));
  key.bytes[15] = 0x5A;
  return key;
}

inline uint64_t WeakHash(uint32_t n) { return (n % 7) * 0x10000001ull + 13; }
