// The load balancers allowed to speak the PROXY protocol to the relay: a short list of
// addresses and networks given by --proxy-protocol FROM.
#pragma once
#include <cstdint>

enum : uint32_t { ProxySourcesMax = 16 };

struct ProxySourceNetwork {
  uint8_t address[16];  // IPv4 mapped into IPv6, like every address the relay keeps
  uint8_t prefixBits;   // 0..128; an IPv4 /N is stored as /(96 + N)
};

struct ProxySources {
  ProxySourceNetwork networks[ProxySourcesMax];
  uint32_t count;  // 0: the option is off
};

// Parses "ADDR[/BITS][,ADDR[/BITS]...]" (IPv4 or IPv6, numeric). A network with bits set
// past its prefix is refused as a likely typing error. Returns 1 or 0.
int ParseProxySources(const char* text, ProxySources* sources);

// 1 when the mapped address lies in one of the networks.
int IsProxySource(const ProxySources* sources, const uint8_t address[16]);

// Writes the list as "127.0.0.1/32,10.0.0.0/8" for the log.
void FormatProxySources(const ProxySources* sources, char* out, unsigned size);
