// Pairs handed to a forwarding thread, as the fuzz target models them: the policy state
// keeps both ends counted and paired with no deadline; a forwarding state takes them
// paired and runs their idle and linger deadlines; each end it closes is posted back and
// released in the policy state.
#pragma once
#include <cstdint>

#include "fuzz/relay/fuzz_script.h"
#include "relay/state/relay_state.h"

struct HandoffModel {
  RelayState forward;
  int32_t origin[32];  // per forwarding slot: the policy slot of the end
  uint32_t originGeneration[32];
};

void StartHandoffModel(HandoffModel* model, uint32_t slots, RelayTimeouts timeouts);
void StopHandoffModel(HandoffModel* model);

// Hands the pair of policy slot `index` over, if it is paired and still on the policy side.
void HandOffScripted(RelayState* policy, HandoffModel* model, int32_t index, uint64_t now);

// The policy thread has evicted the handed-over pair of policy slot `index` and released
// both ends; the forwarding thread then closes them, and their reports are stale.
void EvictHandedPair(RelayState* policy, HandoffModel* model, int32_t index, uint64_t now);

// One thing the forwarding thread does with one of its ends, chosen by the script.
void ForwardScripted(RelayState* policy, HandoffModel* model, Script* s, uint64_t now);

// The forwarding thread's deadlines that have passed, each end closed and posted back.
void ExpireForwarded(RelayState* policy, HandoffModel* model, uint64_t now);

// The forwarding state agrees with itself and with the handed-over ends of the policy state.
void CheckHandoff(RelayState* policy, HandoffModel* model);
