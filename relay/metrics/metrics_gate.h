// What may come before a request on the metrics port: nothing (a scraper, a person), or
// a balancer's PROXY v2 header in front of its health check. A header is only accepted
// where the relay would accept one from a user's connection (--proxy-protocol, from a
// listed address), so a relay that would refuse every proxied user fails the balancer's
// check too and leaves the ring. Portable (platform-free).
#pragma once
#include <cstddef>
#include <cstdint>

#include "relay/wire/proxy_header.h"

enum MetricsGatePhase : uint8_t {
  GateFirstByte,  // nothing read yet
  GateHeader,     // a PROXY header is coming in
  GateOpen,       // the request may be answered
  GateShut,       // the request is refused: gate->refusal says why
};

enum MetricsGateRefusal : uint8_t {
  GateNotRefused,
  GateHeaderNotExpected,  // the relay runs without --proxy-protocol
  GateHeaderFromUnlisted, // from an address --proxy-protocol does not list
  GateHeaderBad,          // from a listed address, but malformed
  GateRefusalCount,
};

struct MetricsGate {
  uint8_t phase;
  uint8_t refusal;
  uint8_t headerExpected;  // 1: --proxy-protocol lists the client's address
  uint8_t proxyProtocolOn;
  uint32_t length;
  uint8_t bytes[ProxyHeaderMaxLength];
};

// proxyProtocolOn: --proxy-protocol was given; listed: the client's address is in it.
void StartMetricsGate(MetricsGate* gate, int proxyProtocolOn, int listed);

// Takes the header's bytes from data (*used says how many), and moves the phase on. Once
// open or shut, it takes nothing more.
void FeedMetricsGate(MetricsGate* gate, const uint8_t* data, size_t length, size_t* used);

// The status line for a refusal, e.g. "503 PROXY Header Not Expected": HAProxy shows the
// reason phrase as the failed check's cause.
const char* MetricsGateStatus(uint8_t refusal);
// The refusal as a log value, e.g. "proxy_header_not_expected".
const char* MetricsGateRefusalName(uint8_t refusal);
