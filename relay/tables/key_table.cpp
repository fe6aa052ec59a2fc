// Linear probing with backward-shift deletion: no tombstones, so a table that sees
// endless inserts and removals keeps its probe runs as short as its load allows.
#include "relay/tables/key_table.h"

#include <cstdlib>
#include <cstring>

static uint64_t StoredHash(uint64_t hash) { return hash == 0 ? 1 : hash; }

static uint32_t SlotIndex(const KeyTable* table, const KeyTableSlot* slot) {
  return (uint32_t)(slot - table->slots);
}

int CreateKeyTable(KeyTable* table, uint32_t maxCount) {
  uint32_t slots = 16;
  while (slots / 2 < maxCount && slots < (1u << 30)) slots *= 2;
  table->slots = (KeyTableSlot*)calloc(slots, sizeof(KeyTableSlot));
  table->mask = slots - 1;
  table->count = 0;
  table->maxCount = maxCount < slots / 2 ? maxCount : slots / 2;
  return table->slots != nullptr;
}

void DestroyKeyTable(KeyTable* table) {
  free(table->slots);
  table->slots = nullptr;
  table->count = 0;
}

KeyTableSlot* FindKey(KeyTable* table, const uint8_t key[KeyTableKeyLength], uint64_t hash) {
  hash = StoredHash(hash);
  for (uint32_t i = (uint32_t)hash & table->mask;; i = (i + 1) & table->mask) {
    KeyTableSlot* slot = &table->slots[i];
    if (slot->hash == 0) return nullptr;
    if (slot->hash == hash && memcmp(slot->key, key, KeyTableKeyLength) == 0) return slot;
  }
}

KeyTableSlot* InsertKey(KeyTable* table, const uint8_t key[KeyTableKeyLength], uint64_t hash,
                        uint32_t value) {
  if (table->count >= table->maxCount || FindKey(table, key, hash) != nullptr) return nullptr;
  hash = StoredHash(hash);
  uint32_t i = (uint32_t)hash & table->mask;
  while (table->slots[i].hash != 0) i = (i + 1) & table->mask;
  KeyTableSlot* slot = &table->slots[i];
  memcpy(slot->key, key, KeyTableKeyLength);
  slot->hash = hash;
  slot->value = value;
  table->count++;
  return slot;
}

// Moves later members of the run back into the hole, unless that would put one
// before its home slot, so every remaining key stays reachable from its home.
void RemoveKeySlot(KeyTable* table, KeyTableSlot* slot) {
  uint32_t hole = SlotIndex(table, slot);
  for (uint32_t i = (hole + 1) & table->mask; table->slots[i].hash != 0; i = (i + 1) & table->mask) {
    uint32_t home = (uint32_t)table->slots[i].hash & table->mask;
    uint32_t distanceFromHome = (i - home) & table->mask;
    uint32_t distanceToHole = (i - hole) & table->mask;
    if (distanceFromHome >= distanceToHole) {
      table->slots[hole] = table->slots[i];
      hole = i;
    }
  }
  memset(&table->slots[hole], 0, sizeof(KeyTableSlot));
  table->count--;
}
