// PROXY v2 header checks, each made as soon as its byte is in: signature, version,
// command, family and transport, declared length, then the extensions' own lengths.
// Portable (platform-free). Extension contents (TLVs) are walked but not used.
#include "relay/wire/proxy_header.h"

#include <cstring>

static const uint8_t ProxySignature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                           0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

enum : uint32_t {
  ProxyVersionOffset = 12,
  ProxyProtocolOffset = 13,
  ProxyLengthOffset = 14,
  ProxyTcp4 = 0x11,
  ProxyTcp6 = 0x21,
  NoSuchProtocol = 0xFFFFFFFFu,
};

static const char* const ProxyFaultNames[ProxyFaultCount] = {"none",     "signature", "version", "command",
                                                             "protocol", "length",    "tlv"};

const char* ProxyHeaderFaultName(uint8_t fault) {
  return fault < ProxyFaultCount ? ProxyFaultNames[fault] : "unknown";
}

// Bytes of the address block for each protocol byte the protocol defines.
static uint32_t AddressBlockLength(uint8_t protocol) {
  switch (protocol) {
    case 0x00:
      return 0;
    case 0x11:
    case 0x12:
      return 12;
    case 0x21:
    case 0x22:
      return 36;
    case 0x31:
    case 0x32:
      return 216;
    default:
      return NoSuchProtocol;
  }
}

static ProxyHeaderStatus FailProxyHeader(ProxyHeader* header, uint8_t fault) {
  header->fault = fault;
  return ProxyHeaderBad;
}

// Each extension is a type byte, a 16-bit length and that many bytes; together they
// must fill the rest of the header exactly.
static int CheckProxyTlvs(const uint8_t* data, size_t at, size_t end) {
  while (at < end) {
    if (end - at < 3) return 0;
    size_t valueLength = (size_t)data[at + 1] << 8 | data[at + 2];
    if (valueLength > end - at - 3) return 0;
    at += 3 + valueLength;
  }
  return 1;
}

static void ReadProxySource(const uint8_t* data, uint8_t protocol, ProxyHeader* header) {
  const uint8_t* block = data + ProxyHeaderPrefixLength;
  memset(header->source, 0, sizeof(header->source));
  if (protocol == ProxyTcp4) {
    header->source[10] = 0xFF;
    header->source[11] = 0xFF;
    memcpy(header->source + 12, block, 4);
    header->sourcePort = (uint16_t)(block[8] << 8 | block[9]);
    return;
  }
  memcpy(header->source, block, 16);
  header->sourcePort = (uint16_t)(block[32] << 8 | block[33]);
}

ProxyHeaderStatus CheckProxyHeader(const uint8_t* data, size_t length, ProxyHeader* header, size_t* wanted) {
  memset(header, 0, sizeof(*header));
  *wanted = ProxyHeaderPrefixLength;
  size_t signatureIn = length < sizeof(ProxySignature) ? length : sizeof(ProxySignature);
  if (signatureIn > 0 && memcmp(data, ProxySignature, signatureIn) != 0)
    return FailProxyHeader(header, ProxyFaultSignature);
  if (length <= ProxyVersionOffset) return ProxyHeaderIncomplete;
  uint8_t version = data[ProxyVersionOffset] >> 4;
  uint8_t command = data[ProxyVersionOffset] & 0x0F;
  if (version != 2) return FailProxyHeader(header, ProxyFaultVersion);
  if (command != ProxyCommandLocal && command != ProxyCommandProxy)
    return FailProxyHeader(header, ProxyFaultCommand);
  if (length <= ProxyProtocolOffset) return ProxyHeaderIncomplete;
  uint8_t protocol = data[ProxyProtocolOffset];
  uint32_t addressLength = AddressBlockLength(protocol);
  // A LOCAL header may name any protocol (its addresses are ignored); a relayed
  // connection must be TCP, since the relay needs the user's address.
  if (addressLength == NoSuchProtocol ||
      (command == ProxyCommandProxy && protocol != ProxyTcp4 && protocol != ProxyTcp6))
    return FailProxyHeader(header, ProxyFaultProtocol);
  if (length < ProxyHeaderPrefixLength) return ProxyHeaderIncomplete;
  size_t total =
      ProxyHeaderPrefixLength + ((size_t)data[ProxyLengthOffset] << 8 | data[ProxyLengthOffset + 1]);
  if (total < ProxyHeaderPrefixLength + addressLength || total > ProxyHeaderMaxLength)
    return FailProxyHeader(header, ProxyFaultLength);
  *wanted = total;
  if (length < total) return ProxyHeaderIncomplete;
  if (!CheckProxyTlvs(data, ProxyHeaderPrefixLength + addressLength, total))
    return FailProxyHeader(header, ProxyFaultTlv);
  header->command = command;
  header->length = (uint32_t)total;
  if (command == ProxyCommandProxy) ReadProxySource(data, protocol, header);
  return ProxyHeaderComplete;
}
