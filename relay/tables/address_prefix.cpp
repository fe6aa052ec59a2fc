// IPv6 addresses cut to their prefix; IPv4-mapped addresses are kept whole.
#include "relay/tables/address_prefix.h"

#include <cstring>

// Turns an address into the key it is counted under, leaving mapped IPv4 untouched.
int IsMappedIpv4(const uint8_t address[16]) {
  static const uint8_t Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return memcmp(address, Mapped, sizeof(Mapped)) == 0;
}

void AddressLimitKey(const uint8_t address[16], uint8_t prefixBits, uint8_t key[16]) {
  memcpy(key, address, 16);
  if (IsMappedIpv4(address) || prefixBits >= 128) return;
  uint32_t whole = prefixBits / 8u, rest = prefixBits % 8u;
  // With 52 bits, whole is 6 and rest 4: byte 6 is masked with 0xF0 and bytes 7 to 15 are zeroed.
  if (rest != 0) key[whole] &= (uint8_t)(0xFF00u >> rest);
  memset(key + whole + (rest != 0), 0, 16 - whole - (rest != 0));
}
