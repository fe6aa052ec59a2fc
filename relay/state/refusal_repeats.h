// Refusals of the same user end, remembered for a few seconds. A balancer whose connect
// to this relay is refused before it saw the connection established tries the same
// user's connection once more (HAProxy's retry on a connection failure), with the same
// user address and port in its PROXY header: that is one user refused, not two.
#pragma once
#include <cstdint>

constexpr uint32_t RefusalRepeatSlots = 64;
constexpr uint64_t RefusalRepeatMs = 5000;  // beyond HAProxy's 3 s connect time-out

struct RefusalRepeats {
  uint8_t address[RefusalRepeatSlots][16];
  uint16_t port[RefusalRepeatSlots];
  uint8_t reason[RefusalRepeatSlots];
  uint64_t atMs[RefusalRepeatSlots];
  uint8_t used[RefusalRepeatSlots];
  uint32_t next;                      // the slot the next new refusal overwrites
};

// 1 when the same end was refused for the same reason within RefusalRepeatMs; otherwise
// remembers this refusal and returns 0. Port 0 (unknown) is never a repeat.
int IsRepeatedRefusal(RefusalRepeats* repeats, const uint8_t address[16], uint16_t port, uint8_t reason,
                      uint64_t nowMs);
