// The PROXY protocol version 2 header a load balancer puts before a connection's first
// byte: who the user is. Portable (platform-free): pointer and length in, no system call.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  ProxyHeaderPrefixLength = 16,  // signature, version and command, protocol, length
  ProxyHeaderMaxLength = 512,    // what one header may take in all; longer ones are refused
};

enum ProxyHeaderStatus : uint8_t { ProxyHeaderIncomplete, ProxyHeaderComplete, ProxyHeaderBad };

// What a bad header got wrong, for the log line.
enum ProxyHeaderFault : uint8_t {
  ProxyFaultNone,
  ProxyFaultSignature,
  ProxyFaultVersion,
  ProxyFaultCommand,
  ProxyFaultProtocol,  // family and transport: only TCP over IPv4 or IPv6 is forwarded
  ProxyFaultLength,    // too short for the addresses, or longer than ProxyHeaderMaxLength
  ProxyFaultTlv,       // an extension runs past the end of the header
  ProxyFaultCount,
};

enum ProxyCommand : uint8_t {
  ProxyCommandLocal = 0,  // the balancer's own connection (a health check): keep the socket's address
  ProxyCommandProxy = 1,  // a user's connection relayed: use the address carried
};

struct ProxyHeader {
  uint8_t command;
  uint8_t fault;        // ProxyFaultNone unless the status is ProxyHeaderBad
  uint8_t source[16];   // the user's address, IPv4 mapped into IPv6; zero for LOCAL
  uint16_t sourcePort;  // zero for LOCAL
  uint32_t length;      // bytes the whole header takes, once known (else 0)
};

// Checks the first `length` bytes received on a connection as a PROXY v2 header and
// fills *header. Incomplete: every byte so far is right, and *wanted says how many bytes
// the header takes in all as far as known (the prefix, then the declared length), so a
// read never takes bytes that follow it. Complete: the header takes header->length bytes
// (== *wanted) of the given ones. Bad: header->fault says why; a wrong signature byte is
// caught as soon as it arrives.
ProxyHeaderStatus CheckProxyHeader(const uint8_t* data, size_t length, ProxyHeader* header, size_t* wanted);

// The fault as a log value, e.g. "signature".
const char* ProxyHeaderFaultName(uint8_t fault);
