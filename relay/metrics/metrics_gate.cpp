// The PROXY header in front of a request on the metrics port, read only as far as it goes
// so the request after it stays for the request reader.
#include "relay/metrics/metrics_gate.h"

#include <cstring>

static const uint8_t ProxyFirstByte = 0x0D;  // no HTTP method starts with CR

static const char* const GateStatuses[GateRefusalCount] = {
    "200 OK",
    "503 PROXY Header Not Expected",
    "503 PROXY Header From Unlisted Address",
    "503 Bad PROXY Header",
};

static const char* const GateRefusalNames[GateRefusalCount] = {
    "none",
    "proxy_header_not_expected",
    "proxy_header_from_unlisted_address",
    "bad_proxy_header",
};

const char* MetricsGateStatus(uint8_t refusal) {
  return refusal < GateRefusalCount ? GateStatuses[refusal] : GateStatuses[GateHeaderBad];
}

const char* MetricsGateRefusalName(uint8_t refusal) {
  return refusal < GateRefusalCount ? GateRefusalNames[refusal] : "unknown";
}

void StartMetricsGate(MetricsGate* gate, int proxyProtocolOn, int listed) {
  gate->phase = GateFirstByte;
  gate->refusal = GateNotRefused;
  gate->proxyProtocolOn = proxyProtocolOn ? 1 : 0;
  gate->headerExpected = proxyProtocolOn && listed ? 1 : 0;
  gate->length = 0;
}

static void ShutMetricsGate(MetricsGate* gate, uint8_t refusal) {
  gate->phase = GateShut;
  gate->refusal = refusal;
}

// A whole header, or a bad one: whether this relay takes a header from this client
// decides before whether the header itself is right.
static void JudgeProxyHeader(MetricsGate* gate, ProxyHeaderStatus status) {
  if (!gate->proxyProtocolOn) return ShutMetricsGate(gate, GateHeaderNotExpected);
  if (!gate->headerExpected) return ShutMetricsGate(gate, GateHeaderFromUnlisted);
  if (status == ProxyHeaderBad) return ShutMetricsGate(gate, GateHeaderBad);
  gate->phase = GateOpen;
}

void FeedMetricsGate(MetricsGate* gate, const uint8_t* data, size_t length, size_t* used) {
  *used = 0;
  if (gate->phase == GateFirstByte && length > 0)
    gate->phase = data[0] == ProxyFirstByte ? GateHeader : GateOpen;
  while (gate->phase == GateHeader && *used < length) {
    ProxyHeader header;
    size_t wanted = 0;
    ProxyHeaderStatus status = CheckProxyHeader(gate->bytes, gate->length, &header, &wanted);
    if (status == ProxyHeaderIncomplete && gate->length < wanted) {
      size_t take = wanted - gate->length;
      if (take > length - *used) take = length - *used;
      memcpy(gate->bytes + gate->length, data + *used, take);
      gate->length += (uint32_t)take;
      *used += take;
      status = CheckProxyHeader(gate->bytes, gate->length, &header, &wanted);
    }
    if (status != ProxyHeaderIncomplete) JudgeProxyHeader(gate, status);
  }
}
