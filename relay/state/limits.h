// Admission: the relay-wide and per-address caps on concurrent connections.
#pragma once
#include <cstdint>
#include <mutex>

#include "relay/tables/key_table.h"

enum LimitVerdict : uint8_t { LimitAdmitted, LimitTotal, LimitPerAddress };

struct ConnLimits {
  KeyTable perAddress;  // 16-byte address (IPv4 mapped into IPv6) -> open connections
  uint32_t open;
  uint32_t maxConnections;
  uint32_t maxPerAddress;
  // Set when admission threads count their connections here too: every call below then
  // holds it. Null in the fuzz target and with one admission thread.
  std::mutex* lock;
};

int CreateConnLimits(ConnLimits* limits, uint32_t maxConnections, uint32_t maxPerAddress);
void DestroyConnLimits(ConnLimits* limits);

// Counts a new connection from `address` unless a cap is reached.
LimitVerdict AdmitConnection(ConnLimits* limits, const uint8_t address[16], uint64_t hash);

// Uncounts a connection that AdmitConnection admitted.
void ReleaseConnection(ConnLimits* limits, const uint8_t address[16], uint64_t hash);

// Connections open in all, and from `address`.
uint32_t OpenConnections(const ConnLimits* limits);
uint32_t ConnectionsOf(ConnLimits* limits, const uint8_t address[16], uint64_t hash);
