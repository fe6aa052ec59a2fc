// Groups of waiting rooms in tiers by how many rooms they hold. A count changes by one
// at a time, so when the top tier empties the group that left it is in the tier below
// (or held the last room), and topCount follows in O(1).
#include "relay/state/waiting_rooms.h"

#include <cstdlib>
#include <cstring>

// Keeps a queue of connections for each key, oldest first, and ranks the keys by how many they
// hold. The lists run through arrays indexed by connection or group, so adding and removing
// allocate nothing. A count change takes the group out of its tier, alters the count and files it
// again, in that order, because the tier's head is found through the count. A group is in use only
// while it holds a room; after the last one its key and index are given back.
int CreateWaitingRooms(WaitingRooms* rooms, uint32_t capacity) {
  memset(rooms, 0, sizeof(*rooms));
  rooms->capacity = capacity;
  rooms->maxPerAddress = DefaultMaxWaitingPerAddress;
  rooms->groups = (WaitingGroup*)calloc(capacity, sizeof(WaitingGroup));
  rooms->freeGroups = (int32_t*)calloc(capacity, sizeof(int32_t));
  // One key may hold all the rooms, so the counts run from 0 to capacity and need one more entry
  // than there are connections.
  rooms->tiers = (int32_t*)calloc((size_t)capacity + 1, sizeof(int32_t));
  rooms->prevRoom = (int32_t*)calloc(capacity, sizeof(int32_t));
  rooms->nextRoom = (int32_t*)calloc(capacity, sizeof(int32_t));
  rooms->groupOf = (int32_t*)calloc(capacity, sizeof(int32_t));
  if (rooms->groups == nullptr || rooms->freeGroups == nullptr || rooms->tiers == nullptr ||
      rooms->prevRoom == nullptr || rooms->nextRoom == nullptr || rooms->groupOf == nullptr)
    return 0;
  for (uint32_t i = 0; i < capacity; i++) {
    rooms->freeGroups[i] = (int32_t)(capacity - 1 - i);
    rooms->groupOf[i] = -1;
  }
  for (uint32_t n = 0; n <= capacity; n++) rooms->tiers[n] = -1;
  rooms->freeGroupCount = capacity;
  return CreateKeyTable(&rooms->byKey, capacity);
}

void DestroyWaitingRooms(WaitingRooms* rooms) {
  free(rooms->groups);
  free(rooms->freeGroups);
  free(rooms->tiers);
  free(rooms->prevRoom);
  free(rooms->nextRoom);
  free(rooms->groupOf);
  DestroyKeyTable(&rooms->byKey);
  memset(rooms, 0, sizeof(*rooms));
}

// Must run while count still names the tier the group is in. The group's own links are left stale
// until JoinTier rewrites them.
static void LeaveTier(WaitingRooms* rooms, int32_t index) {
  WaitingGroup* group = &rooms->groups[index];
  if (group->prevInTier >= 0)
    rooms->groups[group->prevInTier].nextInTier = group->nextInTier;
  else
    rooms->tiers[group->count] = group->nextInTier;
  if (group->nextInTier >= 0) rooms->groups[group->nextInTier].prevInTier = group->prevInTier;
}

// Groups join at the head, so among keys tied for the most rooms, the one that reached that count
// last is found first.
static void JoinTier(WaitingRooms* rooms, int32_t index) {
  WaitingGroup* group = &rooms->groups[index];
  group->prevInTier = -1;
  group->nextInTier = rooms->tiers[group->count];
  if (group->nextInTier >= 0) rooms->groups[group->nextInTier].prevInTier = index;
  rooms->tiers[group->count] = index;
  if (group->count > rooms->topCount) rooms->topCount = group->count;
}

// If the only key with 3 rooms drops to 2, it is already filed in tier 2, so the loop stops after
// one step.
static void SettleTopCount(WaitingRooms* rooms) {
  while (rooms->topCount > 0 && rooms->tiers[rooms->topCount] < 0) rooms->topCount--;
}

uint32_t WaitingRoomsOf(WaitingRooms* rooms, const uint8_t key[16], uint64_t hash) {
  KeyTableSlot* slot = FindKey(&rooms->byKey, key, hash);
  return slot == nullptr ? 0 : rooms->groups[slot->value].count;
}

static int32_t GroupFor(WaitingRooms* rooms, const uint8_t key[16], uint64_t hash) {
  KeyTableSlot* slot = FindKey(&rooms->byKey, key, hash);
  if (slot != nullptr) return (int32_t)slot->value;
  if (rooms->freeGroupCount == 0) return -1;
  int32_t index = rooms->freeGroups[rooms->freeGroupCount - 1];
  // The index is popped from the free stack only after the key is in, so a failed insert loses no
  // group.
  if (InsertKey(&rooms->byKey, key, hash, (uint32_t)index) == nullptr) return -1;
  rooms->freeGroupCount--;
  WaitingGroup* group = &rooms->groups[index];
  memcpy(group->key, key, KeyTableKeyLength);
  group->hash = hash;
  group->count = 0;
  group->oldest = group->newest = -1;
  return index;
}

// The connection must not hold a room in this table yet: its links are overwritten without
// unlinking it from an earlier group.
int AddWaitingRoom(WaitingRooms* rooms, const uint8_t key[16], uint64_t hash, int32_t conn) {
  int32_t index = GroupFor(rooms, key, hash);
  if (index < 0) return 0;
  WaitingGroup* group = &rooms->groups[index];
  // A new group is in no tier, and its leftover links could point at groups in other lists.
  if (group->count > 0) LeaveTier(rooms, index);
  rooms->prevRoom[conn] = group->newest;
  rooms->nextRoom[conn] = -1;
  if (group->newest >= 0)
    rooms->nextRoom[group->newest] = conn;
  else
    group->oldest = conn;
  group->newest = conn;
  rooms->groupOf[conn] = index;
  group->count++;
  JoinTier(rooms, index);
  return 1;
}

void RemoveWaitingRoom(WaitingRooms* rooms, int32_t conn) {
  int32_t index = rooms->groupOf[conn];
  if (index < 0) return;
  WaitingGroup* group = &rooms->groups[index];
  int32_t prev = rooms->prevRoom[conn], next = rooms->nextRoom[conn];
  if (prev >= 0)
    rooms->nextRoom[prev] = next;
  else
    group->oldest = next;
  if (next >= 0)
    rooms->prevRoom[next] = prev;
  else
    group->newest = prev;
  rooms->groupOf[conn] = -1;
  LeaveTier(rooms, index);
  group->count--;
  if (group->count > 0) {
    JoinTier(rooms, index);
  } else {
    // The group's own copy of the key and hash finds the entry, so callers need only the
    // connection index to remove a room.
    RemoveKeySlot(&rooms->byKey, FindKey(&rooms->byKey, group->key, group->hash));
    rooms->freeGroups[rooms->freeGroupCount++] = index;
  }
  SettleTopCount(rooms);
}

// Reads only, leaving the room in place: until RemoveWaitingRoom is called for it, a repeated call
// returns the same connection.
int32_t OldestRoomOfTopHolder(const WaitingRooms* rooms) {
  if (rooms->topCount == 0) return -1;
  return rooms->groups[rooms->tiers[rooms->topCount]].oldest;
}
