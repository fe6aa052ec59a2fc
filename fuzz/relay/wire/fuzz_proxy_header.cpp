// Drives the PROXY v2 header check the way the relay reads a socket: the first byte
// picks read sizes, the rest is the stream. Each step asks for no more than `wanted`,
// as the relay does; every verdict must agree with the one on the whole stream, a
// complete header must never have been asked to read past its end, and once bad or
// complete the verdict never changes as more bytes come.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "relay/wire/proxy_header.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

ProxyHeaderStatus Check(const uint8_t* data, size_t length, ProxyHeader* header, size_t* wanted) {
  ProxyHeaderStatus status = CheckProxyHeader(data, length, header, wanted);
  Require(status <= ProxyHeaderBad);
  Require((status == ProxyHeaderBad) == (header->fault != ProxyFaultNone));
  Require(header->fault < ProxyFaultCount);
  if (status == ProxyHeaderIncomplete) Require(*wanted > length && *wanted <= ProxyHeaderMaxLength);
  if (status == ProxyHeaderComplete) {
    Require(header->length == *wanted && header->length <= length);
    Require(header->length >= ProxyHeaderPrefixLength && header->length <= ProxyHeaderMaxLength);
    Require(header->command == ProxyCommandLocal || header->command == ProxyCommandProxy);
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t pace = data[0];
  const uint8_t* stream = data + 1;
  size_t streamSize = size - 1;
  ProxyHeader whole;
  size_t wholeWanted = 0;
  ProxyHeaderStatus wholeStatus = Check(stream, streamSize, &whole, &wholeWanted);

  // Read as the relay does, in pieces of 1..8 bytes, never past `wanted`.
  uint8_t* copy = (uint8_t*)malloc(ProxyHeaderMaxLength);
  size_t received = 0, step = 0;
  ProxyHeader header;
  size_t wanted = 0;
  ProxyHeaderStatus status;
  while ((status = Check(copy, received, &header, &wanted)) == ProxyHeaderIncomplete &&
         received < streamSize) {
    size_t piece = (size_t)((pace >> (step++ % 8)) & 7) + 1;
    if (piece > wanted - received) piece = wanted - received;
    if (piece > streamSize - received) piece = streamSize - received;
    memcpy(copy + received, stream + received, piece);
    received += piece;
  }
  Require(status == wholeStatus);
  if (status == ProxyHeaderBad) Require(header.fault == whole.fault);
  if (status == ProxyHeaderComplete) {
    Require(received == header.length && memcmp(&header, &whole, sizeof(header)) == 0);
    if (header.command == ProxyCommandLocal) {
      static const uint8_t Zero[16] = {};
      Require(memcmp(header.source, Zero, 16) == 0 && header.sourcePort == 0);
    }
  }
  free(copy);
  return 0;
}
