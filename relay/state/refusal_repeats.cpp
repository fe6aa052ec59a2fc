// Refusals of the same user end within a few seconds, told apart from new attempts.
#include "relay/state/refusal_repeats.h"

#include <cstring>

// An entry exactly RefusalRepeatMs old no longer matches. `used` keeps slots that were never
// filled from matching.
static int SameRefusal(const RefusalRepeats* repeats, uint32_t slot, const uint8_t address[16],
                       uint16_t port, uint8_t reason, uint64_t nowMs) {
  return repeats->used[slot] && nowMs - repeats->atMs[slot] < RefusalRepeatMs &&
         repeats->port[slot] == port && repeats->reason[slot] == reason &&
         memcmp(repeats->address[slot], address, 16) == 0;
}

int IsRepeatedRefusal(RefusalRepeats* repeats, const uint8_t address[16], uint16_t port, uint8_t reason,
                      uint64_t nowMs) {
  // Without a port the user end cannot be told apart, so such a refusal is always new and is not
  // remembered.
  if (port == 0) return 0;
  // A match does not renew the entry's time, so steady retries count as new again once the window
  // from the first one has passed.
  for (uint32_t slot = 0; slot < RefusalRepeatSlots; slot++)
    if (SameRefusal(repeats, slot, address, port, reason, nowMs)) return 1;
  // Slots are reused in turn, so when many refusals come at once the oldest is forgotten, even
  // within its window.
  uint32_t slot = repeats->next;
  memcpy(repeats->address[slot], address, 16);
  repeats->port[slot] = port;
  repeats->reason[slot] = reason;
  repeats->atMs[slot] = nowMs;
  repeats->used[slot] = 1;
  repeats->next = (slot + 1) % RefusalRepeatSlots;
  return 0;
}
