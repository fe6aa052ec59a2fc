// An admission thread's unfinished hellos by the address that holds them: each address's
// hellos oldest first, and the addresses ranked by how many they hold, so that under a
// flood of slow hellos the address holding the most gives one up rather than a newcomer
// that holds one. Indexes are the thread's hello slots.
#pragma once
#include <cstdint>

#include "relay/tables/key_table.h"

struct HelloHolder {
  uint32_t count;
  int32_t oldest, newest;          // its hellos, linked through HelloHolders::next/prev
  int32_t prevInRank, nextInRank;  // the holders holding as many as it
};

struct HelloHolders {
  KeyTable byKey;  // limit key -> holder index
  HelloHolder* holders;
  int32_t* freeHolders;
  uint32_t freeCount;
  int32_t *holderOf, *next, *prev;  // per hello slot
  int32_t *rankHeads, *rankTails;   // by count, 1 to maxCount: -1 when no holder holds that many
  uint32_t maxCount, topCount;
};

// Room for `slots` hellos, none of them held. Returns 0 when memory is short.
int CreateHelloHolders(HelloHolders* holders, uint32_t slots);
void DestroyHelloHolders(HelloHolders* holders);

// The hello in `slot`, from the address of `key`, is now the newest its address holds.
void AddHeldHello(HelloHolders* holders, int32_t slot, const uint8_t key[16], uint64_t hash);

// The hello in `slot`, added with `key`, is no longer held.
void RemoveHeldHello(HelloHolders* holders, int32_t slot, const uint8_t key[16], uint64_t hash);

// The oldest hello of an address that holds the most for which `evictable` says yes,
// the longest at that count first, looking down the ranks to two for a while; failing
// that, the oldest of the address longest at the top count even so (an address holding
// several that are all new is the one flooding). -1 when no address holds more than one.
int32_t OldestOfTopHolder(const HelloHolders* holders, int (*evictable)(const void* context, int32_t slot),
                          const void* context);
