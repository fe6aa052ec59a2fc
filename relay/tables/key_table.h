// A fixed-size open-addressing table from 16-byte keys to a 32-bit value, sized once at
// start so its memory never grows with traffic. Callers pass a keyed hash of the key.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t { KeyTableKeyLength = 16 };

struct KeyTableSlot {
  uint8_t key[KeyTableKeyLength];
  uint64_t hash;  // 0 marks an empty slot; stored hashes are never 0
  uint32_t value;
};

struct KeyTable {
  KeyTableSlot* slots;
  uint32_t mask;  // slot count - 1; the count is a power of two
  uint32_t count;
  uint32_t maxCount;  // at most half the slots, so probe runs stay short
};

// Room for maxCount keys. Returns 1, or 0 when memory is short.
int CreateKeyTable(KeyTable* table, uint32_t maxCount);
void DestroyKeyTable(KeyTable* table);

// The slot holding key, or null.
KeyTableSlot* FindKey(KeyTable* table, const uint8_t key[KeyTableKeyLength], uint64_t hash);

// Adds key with value; returns its slot, or null when the key is present or the table is full.
KeyTableSlot* InsertKey(KeyTable* table, const uint8_t key[KeyTableKeyLength], uint64_t hash, uint32_t value);

// Removes the slot returned by FindKey or InsertKey.
void RemoveKeySlot(KeyTable* table, KeyTableSlot* slot);
