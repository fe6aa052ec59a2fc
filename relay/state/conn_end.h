// The life of a pair after pairing and the end of every connection: the idle and linger
// deadlines, the release of a slot (the partner left behind flushes, then lingers), and
// expiry. A connection is in at most one deadline list at any time.
#pragma once
#include <cstdint>

#include "relay/state/relay_state.h"

// Something moved through the pair `conn` belongs to: its idle deadline starts again.
void NoteRelayTraffic(RelayState* state, int32_t conn, uint64_t now);

// A flushing or lingering end made progress (or shut down): its linger deadline starts again.
void ExtendRelayLinger(RelayState* state, int32_t conn, uint64_t now);

// Forgets `conn`: leaves its room, uncounts it and frees its pending bytes. When it was
// paired, the partner left behind moves to ConnFlushing with a linger deadline and is
// returned; otherwise -1. The end of a hello, a held room or a pair is counted under
// `reason` (reasons below RejectReasonCount are rejections).
int32_t ReleaseRelayConn(RelayState* state, int32_t conn, uint8_t reason, uint64_t now);

// The next connection whose deadline has passed, with the reason to close it; -1 when none.
// The caller releases it before asking again.
int32_t ExpiredRelayConn(RelayState* state, uint64_t now, uint8_t* reason);
