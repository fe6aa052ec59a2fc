// Command-line options of lumavane-relay, their defaults and the help text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "relay/options/endpoint.h"
#include "relay/options/proxy_sources.h"

struct RelayOptions {
  RelayEndpoint listen;
  RelayEndpoint metrics;
  uint8_t metricsEnabled;
  uint8_t logLevel;
  uint32_t helloSeconds;
  uint32_t roomSeconds;
  uint32_t idleSeconds;
  uint32_t drainSeconds;
  uint32_t maxConnections;
  uint8_t maxConnectionsGiven;  // 0: the default, lowered to what the open-file limit allows
  uint32_t maxPerIp;
  uint32_t maxPending;       // unfinished hellos in all
  uint32_t maxPendingPerIp;  // unfinished hellos from one address (or IPv6 prefix)
  uint32_t maxWaitingPerIp;  // hosts waiting for their viewer from one address (or IPv6 prefix)
  uint8_t ipv6PrefixBits;    // IPv6 clients are counted per prefix of this length
  uint32_t maxWaitingPerIpv6Network;  // hosts waiting from one IPv6 network
  uint8_t ipv6NetworkBits;            // the length of that network's prefix
  uint64_t bufferBudgetBytes;  // bytes held for slow readers, relay-wide
  uint64_t sessionBytesPerSecond;  // 0: no cap
  uint64_t totalBytesPerSecond;    // 0: no cap
  ProxySources proxySources;       // count 0: no PROXY header is accepted
  uint32_t workers;                // forwarding threads; 1: everything on the one thread
  uint8_t workersGiven;            // 0: the default, lowered when the open-file limit is small
  uint32_t admissionThreads;       // threads that accept and read hellos; 1: the policy thread does
  uint8_t admissionThreadsGiven;   // 0: the default, lowered when the open-file limit is small
};

enum : uint64_t { DefaultBufferBudgetMib = 256, DefaultMaxConnections = 20000 };
enum : uint32_t { MaxRelayWorkers = 256, MaxAdmissionThreads = 64, DefaultMaxAdmissionThreads = 8 };

enum OptionsOutcome : uint8_t { OptionsRun, OptionsHelp, OptionsVersion, OptionsBad };

// Fills options from argv; on OptionsBad, error holds one sentence naming the option.
OptionsOutcome ParseRelayOptions(int argc, char** argv, RelayOptions* options, char* error, size_t errorSize);

void PrintRelayHelp(void);
