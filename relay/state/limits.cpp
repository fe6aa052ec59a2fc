// Connection caps. An address's entry exists only while it has open connections,
// so the table is bounded by the relay-wide cap.
#include "relay/state/limits.h"

int CreateConnLimits(ConnLimits* limits, uint32_t maxConnections, uint32_t maxPerAddress) {
  limits->open = 0;
  limits->maxConnections = maxConnections;
  limits->maxPerAddress = maxPerAddress;
  limits->lock = nullptr;
  // Each entry stands for at least one open connection, so maxConnections entries are enough even
  // when every address differs.
  return CreateKeyTable(&limits->perAddress, maxConnections);
}

void DestroyConnLimits(ConnLimits* limits) { DestroyKeyTable(&limits->perAddress); }

// Holds the lock, when there is one, for as long as it lives.
struct LimitsHeld {
  // A std::mutex cannot be locked twice by one thread, so functions that hold this must not call
  // each other.
  std::mutex* lock;
  explicit LimitsHeld(std::mutex* held) : lock(held) {
    if (lock != nullptr) lock->lock();
  }
  ~LimitsHeld() {
    if (lock != nullptr) lock->unlock();
  }
};

// The checks and the count happen under one lock, so two admission threads cannot both take the
// last place. With maxPerAddress 2, an address's first two connections bring its value to 1 and 2,
// and the third gets LimitPerAddress.
LimitVerdict AdmitConnection(ConnLimits* limits, const uint8_t address[16], uint64_t hash) {
  LimitsHeld held(limits->lock);
  if (limits->open >= limits->maxConnections) return LimitTotal;
  KeyTableSlot* slot = FindKey(&limits->perAddress, address, hash);
  if (slot != nullptr && slot->value >= limits->maxPerAddress) return LimitPerAddress;
  if (slot == nullptr) slot = InsertKey(&limits->perAddress, address, hash, 0);
  // A full table is reported as the relay-wide cap, before either count has changed.
  if (slot == nullptr) return LimitTotal;
  slot->value++;
  limits->open++;
  return LimitAdmitted;
}

void ReleaseConnection(ConnLimits* limits, const uint8_t address[16], uint64_t hash) {
  LimitsHeld held(limits->lock);
  KeyTableSlot* slot = FindKey(&limits->perAddress, address, hash);
  // An unknown key changes neither count, which keeps `open` equal to the sum of the per-address
  // values.
  if (slot == nullptr) return;
  limits->open--;
  if (--slot->value == 0) RemoveKeySlot(&limits->perAddress, slot);
}

// With admission threads the result may be stale once the lock is dropped; AdmitConnection checks
// the cap again itself.
uint32_t OpenConnections(const ConnLimits* limits) {
  LimitsHeld held(limits->lock);
  return limits->open;
}

uint32_t ConnectionsOf(ConnLimits* limits, const uint8_t address[16], uint64_t hash) {
  LimitsHeld held(limits->lock);
  KeyTableSlot* slot = FindKey(&limits->perAddress, address, hash);
  return slot != nullptr ? slot->value : 0;
}
