// Parsing and matching the --proxy-protocol list. Numeric addresses only, like
// --listen, so start-up never waits on name resolution.
#include "relay/options/proxy_sources.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Parses, matches and prints the list of networks that may send PROXY headers. Every entry is kept
// as 16 bytes with a prefix counted over all 128 bits, IPv4 being mapped behind these 12 bytes, so
// one comparison serves both families. Addresses to be matched must be in the same mapped form.
static const uint8_t Ipv4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

static int ParsePrefixBits(const char* text, uint32_t maximum, uint32_t* bits) {
  if (text[0] < '0' || text[0] > '9' || strlen(text) > 3) return 0;
  char* end = nullptr;
  unsigned long value = strtoul(text, &end, 10);
  if (*end != 0 || value > maximum) return 0;
  *bits = (uint32_t)value;
  return 1;
}

static int HostBitsClear(const uint8_t address[16], uint32_t prefixBits) {
  for (uint32_t bit = prefixBits; bit < 128; bit++)
    if (address[bit / 8] & (0x80u >> (bit % 8))) return 0;
  return 1;
}

static int ParseProxyNetwork(const char* text, ProxySourceNetwork* network) {
  char host[64];
  const char* slash = strchr(text, '/');
  size_t hostLength = slash != nullptr ? (size_t)(slash - text) : strlen(text);
  if (hostLength == 0 || hostLength >= sizeof(host)) return 0;
  memcpy(host, text, hostLength);
  host[hostLength] = 0;
  uint8_t four[4];
  uint32_t bits = 0;
  memset(network, 0, sizeof(*network));
  if (inet_pton(AF_INET, host, four) == 1) {
    memcpy(network->address, Ipv4MappedPrefix, sizeof(Ipv4MappedPrefix));
    memcpy(network->address + 12, four, 4);
    if (slash == nullptr) bits = 32;
    if (slash != nullptr && !ParsePrefixBits(slash + 1, 32, &bits)) return 0;
    bits += 96;
  } else if (inet_pton(AF_INET6, host, network->address) == 1) {
    if (slash == nullptr) bits = 128;
    if (slash != nullptr && !ParsePrefixBits(slash + 1, 128, &bits)) return 0;
  } else {
    return 0;
  }
  network->prefixBits = (uint8_t)bits;
  return HostBitsClear(network->address, bits);
}

int ParseProxySources(const char* text, ProxySources* sources) {
  char item[80];
  memset(sources, 0, sizeof(*sources));
  const char* at = text;
  for (;;) {
    const char* comma = strchr(at, ',');
    size_t length = comma != nullptr ? (size_t)(comma - at) : strlen(at);
    // An empty item covers an empty list, a doubled comma and a trailing comma; a seventeenth
    // network is refused as well.
    if (length == 0 || length >= sizeof(item) || sources->count == ProxySourcesMax) return 0;
    memcpy(item, at, length);
    item[length] = 0;
    if (!ParseProxyNetwork(item, &sources->networks[sources->count])) return 0;
    sources->count++;
    if (comma == nullptr) return 1;
    at = comma + 1;
  }
}

static int InProxyNetwork(const ProxySourceNetwork* network, const uint8_t address[16]) {
  uint32_t whole = network->prefixBits / 8, rest = network->prefixBits % 8;
  if (memcmp(network->address, address, whole) != 0) return 0;
  // Needed for a /128, where whole is 16 and the lines below would read past the address.
  if (rest == 0) return 1;
  uint8_t mask = (uint8_t)(0xFFu << (8 - rest));
  return (network->address[whole] & mask) == (address[whole] & mask);
}

int IsProxySource(const ProxySources* sources, const uint8_t address[16]) {
  for (uint32_t i = 0; i < sources->count; i++)
    if (InProxyNetwork(&sources->networks[i], address)) return 1;
  return 0;
}

// size must be at least 1. snprintf returns the length it wanted, so used can pass size after a
// cut; the loop condition then stops before size - used would wrap.
void FormatProxySources(const ProxySources* sources, char* out, unsigned size) {
  size_t used = 0;
  out[0] = 0;
  for (uint32_t i = 0; i < sources->count && used + 1 < size; i++) {
    const ProxySourceNetwork* network = &sources->networks[i];
    char host[64] = "?";
    int isFour = network->prefixBits >= 96 && memcmp(network->address, Ipv4MappedPrefix, 12) == 0;
    if (isFour)
      inet_ntop(AF_INET, network->address + 12, host, sizeof(host));
    else
      inet_ntop(AF_INET6, network->address, host, sizeof(host));
    int n = snprintf(out + used, size - used, "%s%s/%u", i > 0 ? "," : "", host,
                     isFour ? network->prefixBits - 96u : (unsigned)network->prefixBits);
    if (n < 0) return;
    used += (size_t)n;
  }
}
