// Gathers and checks the relay hello byte by byte, so a bad magic or role is caught
// as soon as it arrives rather than after all 21 bytes.
#include "relay/wire/hello.h"

#include <cstring>

static HelloStatus CheckHelloByte(uint32_t offset, uint8_t byte) {
  if (offset < RelayHelloMagicLength) return byte == RelayHelloMagic[offset] ? HelloIncomplete : HelloBadMagic;
  if (offset == RelayHelloRoleOffset) return byte <= RelayRoleViewer ? HelloIncomplete : HelloBadRole;
  return HelloIncomplete;
}

uint32_t HelloBytesWanted(const RelayHello* hello) { return RelayHelloLength - hello->length; }

HelloStatus FeedHello(RelayHello* hello, const uint8_t* data, size_t length, size_t* used) {
  *used = 0;
  while (*used < length && hello->length < RelayHelloLength) {
    uint8_t byte = data[*used];
    HelloStatus status = CheckHelloByte(hello->length, byte);
    if (status != HelloIncomplete) return status;
    hello->bytes[hello->length++] = byte;
    (*used)++;
  }
  return hello->length == RelayHelloLength ? HelloComplete : HelloIncomplete;
}
