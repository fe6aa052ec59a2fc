// PROXY v2 headers built byte by byte for the tests, right or wrong as each case needs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes ProxySignatureBytes() {
  return {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
}

// Signature, version-and-command byte, protocol byte, length (the body's unless given), body.
inline Bytes ProxyV2(uint8_t versionCommand, uint8_t protocol, const Bytes& body, int declared = -1) {
  Bytes header = ProxySignatureBytes();
  size_t length = declared >= 0 ? (size_t)declared : body.size();
  header.push_back(versionCommand);
  header.push_back(protocol);
  header.push_back((uint8_t)(length >> 8));
  header.push_back((uint8_t)length);
  header.insert(header.end(), body.begin(), body.end());
  return header;
}

// Source a.b.c.d:port, destination 127.0.0.1:21127.
inline Bytes Tcp4Body(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  return {a, b, c, d, 127, 0, 0, 1, (uint8_t)(port >> 8), (uint8_t)port, 0x52, 0x97};
}

// Source 2001:db8::last:port, destination ::1:21127.
inline Bytes Tcp6Body(uint8_t last, uint16_t port) {
  Bytes body = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last};
  for (int i = 0; i < 15; i++) body.push_back(0);
  body.push_back(1);
  body.insert(body.end(), {(uint8_t)(port >> 8), (uint8_t)port, 0x52, 0x97});
  return body;
}

inline Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A NOOP extension and a CRC32C one (not checked by the relay).
inline Bytes SomeTlvs() { return {0x04, 0x00, 0x02, 0xAA, 0xBB, 0x03, 0x00, 0x04, 1, 2, 3, 4}; }

// Source [source]:port (16 bytes), destination ::1:21127.
inline Bytes Tcp6BodyFrom(const uint8_t source[16], uint16_t port) {
  Bytes body(source, source + 16);
  for (int i = 0; i < 15; i++) body.push_back(0);
  body.push_back(1);
  body.insert(body.end(), {(uint8_t)(port >> 8), (uint8_t)port, 0x52, 0x97});
  return body;
}
