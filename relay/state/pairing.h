// The hello and what it leads to: a host holds its room and waits, a viewer meets the
// waiting host and the two are paired, or the connection is refused.
#pragma once
#include <cstddef>
#include <cstdint>

#include "relay/state/relay_state.h"

enum PairingStep : uint8_t {
  StepNeedMore,  // the hello is not complete yet
  StepHeld,      // a host holds its room: send it 'W'
  StepPaired,    // a viewer met its host: send 'P' to both
  StepRejected,  // close the connection with *reason
};

// Feeds hello bytes; *used says how many were taken. On StepPaired, conns[conn].peer is the host.
PairingStep FeedRelayHello(RelayState* state, int32_t conn, const uint8_t* data, size_t length, size_t* used,
                           uint64_t now, uint8_t* reason);
