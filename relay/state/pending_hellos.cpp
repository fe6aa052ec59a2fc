// Counts of unfinished hellos. Like the connection caps, an address's entry exists only
// while it has hellos pending, so the table is bounded by the connection cap.
#include "relay/state/pending_hellos.h"

int CreatePendingHellos(PendingHellos* hellos, uint32_t maxConnections) {
  hellos->count = 0;
  hellos->maxPending = DefaultMaxPendingHellos;
  hellos->maxPerAddress = DefaultMaxPendingPerAddress;
  return CreateKeyTable(&hellos->perAddress, maxConnections);
}

void DestroyPendingHellos(PendingHellos* hellos) { DestroyKeyTable(&hellos->perAddress); }

int PendingHelloAllowed(PendingHellos* hellos, const uint8_t key[16], uint64_t hash) {
  KeyTableSlot* slot = FindKey(&hellos->perAddress, key, hash);
  return slot == nullptr || slot->value < hellos->maxPerAddress;
}

int PendingHellosFull(const PendingHellos* hellos) { return hellos->count >= hellos->maxPending; }

int CountPendingHello(PendingHellos* hellos, const uint8_t key[16], uint64_t hash) {
  KeyTableSlot* slot = FindKey(&hellos->perAddress, key, hash);
  if (slot == nullptr) slot = InsertKey(&hellos->perAddress, key, hash, 0);
  if (slot == nullptr) return 0;
  slot->value++;
  hellos->count++;
  return 1;
}

void UncountPendingHello(PendingHellos* hellos, const uint8_t key[16], uint64_t hash) {
  KeyTableSlot* slot = FindKey(&hellos->perAddress, key, hash);
  if (slot == nullptr) return;
  hellos->count--;
  if (--slot->value == 0) RemoveKeySlot(&hellos->perAddress, slot);
}
