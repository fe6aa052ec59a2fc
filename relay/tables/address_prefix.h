// The key an address is counted under for the per-address caps: an IPv4 address as
// itself, an IPv6 address by its leading prefix bits, since one IPv6 client commonly
// holds a whole /64. Portable (platform-free).
#pragma once
#include <cstdint>

enum : uint8_t { DefaultIpv6PrefixBits = 64 };

// address is 16 bytes with IPv4 mapped into IPv6; prefixBits is 1..128.
void AddressLimitKey(const uint8_t address[16], uint8_t prefixBits, uint8_t key[16]);

// 1 for an IPv4 address mapped into IPv6.
int IsMappedIpv4(const uint8_t address[16]);
