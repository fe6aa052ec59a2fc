// Admitting a new connection into the state: counted under every cap (the relay-wide and
// per-address connection caps, and the caps on unfinished hellos), or refused with why.
#pragma once
#include <cstdint>

#include "relay/state/relay_state.h"

// A slot for a new connection from `address`, or -1 with *reason when a cap refuses it.
int32_t AdmitRelayConn(RelayState* state, const uint8_t address[16], uint16_t port, uint64_t now,
                       uint8_t* reason);

// Like AdmitRelayConn for a connection whose whole hello has already arrived: it is read
// at once, so the caps on unfinished hellos do not apply.
int32_t AdmitRelayConnWithHello(RelayState* state, const uint8_t address[16], uint16_t port, uint64_t now,
                                uint8_t* reason);

// Like AdmitRelayConnWithHello for a connection already counted under the connection caps
// (an admission thread counted it when it accepted it): only a slot is taken.
int32_t AdmitCountedRelayConn(RelayState* state, const uint8_t address[16], uint16_t port, uint64_t now,
                              uint8_t* reason);

// The hello is over, finished or not: it no longer counts as pending.
void EndPendingHello(RelayState* state, RelayConn* conn);
