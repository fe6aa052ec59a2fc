// Connections still sending their hello have caps of their own, relay-wide and per
// address, below the connection caps: slow hellos cannot take every place, and the
// oldest of them are closed first when places run short. Portable (platform-free).
#pragma once
#include <cstdint>

#include "relay/tables/key_table.h"

enum : uint32_t { DefaultMaxPendingHellos = 4096, DefaultMaxPendingPerAddress = 8 };

struct PendingHellos {
  KeyTable perAddress;  // address limit key -> hellos pending from it
  uint32_t count;
  uint32_t maxPending;
  uint32_t maxPerAddress;
};

// Room for maxConnections keys; the caps start at the defaults. Returns 1, or 0 when memory is short.
int CreatePendingHellos(PendingHellos* hellos, uint32_t maxConnections);
void DestroyPendingHellos(PendingHellos* hellos);

// 1 when another hello from `key` stays within its address's cap.
int PendingHelloAllowed(PendingHellos* hellos, const uint8_t key[16], uint64_t hash);

// 1 when the relay-wide cap is reached.
int PendingHellosFull(const PendingHellos* hellos);

// Counts a hello that PendingHelloAllowed allowed; 0 when the table is full.
int CountPendingHello(PendingHellos* hellos, const uint8_t key[16], uint64_t hash);

// Uncounts a hello once it completed or its connection closed.
void UncountPendingHello(PendingHellos* hellos, const uint8_t key[16], uint64_t hash);
