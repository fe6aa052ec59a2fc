// Hosts holding a room, grouped by their address's limit key: each key has a cap of its
// own, and when places run short the oldest room of the key holding the most is the
// one to give up, found in O(1). Portable (platform-free).
#pragma once
#include <cstdint>

#include "relay/tables/key_table.h"

enum : uint32_t { DefaultMaxWaitingPerAddress = 32, DefaultMaxWaitingPerNetwork = 256 };
enum : uint8_t { DefaultIpv6NetworkBits = 48 };

// The rooms held from one key, oldest first.
struct WaitingGroup {
  uint8_t key[KeyTableKeyLength];
  uint64_t hash;
  uint32_t count;
  int32_t oldest, newest;          // connection indices
  int32_t prevInTier, nextInTier;  // groups holding the same count
};

struct WaitingRooms {
  KeyTable byKey;        // limit key -> group index
  WaitingGroup* groups;  // one per connection slot at most
  int32_t* freeGroups;
  uint32_t freeGroupCount;
  int32_t* tiers;     // tiers[n]: a group holding n rooms, the head of their list
  uint32_t topCount;  // the most rooms any key holds
  int32_t* prevRoom;  // per connection: the next older and newer room of its key
  int32_t* nextRoom;
  int32_t* groupOf;  // per connection: its group, or -1 when it holds no room
  uint32_t capacity;
  uint32_t maxPerAddress;  // the cap the relay checks before a host takes a room
};

// Room for `capacity` connections; the cap starts at the default. Returns 1, or 0 out of memory.
int CreateWaitingRooms(WaitingRooms* rooms, uint32_t capacity);
void DestroyWaitingRooms(WaitingRooms* rooms);

// Rooms held now from `key`.
uint32_t WaitingRoomsOf(WaitingRooms* rooms, const uint8_t key[16], uint64_t hash);

// Counts connection `conn` as holding a room for `key` (the caller checks maxPerAddress);
// 0 only when every group is taken, which the connection cap rules out.
int AddWaitingRoom(WaitingRooms* rooms, const uint8_t key[16], uint64_t hash, int32_t conn);

// Uncounts `conn` if it holds a room.
void RemoveWaitingRoom(WaitingRooms* rooms, int32_t conn);

// The oldest room of a key holding topCount rooms, or -1 when none is held.
int32_t OldestRoomOfTopHolder(const WaitingRooms* rooms);
