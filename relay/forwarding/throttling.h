// Bandwidth caps on reading: each end's own bucket, and the relay-wide bucket under which
// busy ends take turns, one quantum each.
#pragma once
#include <cstdint>

#include "relay/server/server.h"

static const uint64_t MinimumCappedRead = 2048;

int TotalCapped(const RelayServer* server);

// What one end reads per turn under the relay-wide cap.
uint64_t TotalQuantum(const RelayServer* server);

// Nanoseconds until the relay-wide bucket holds a quantum.
uint64_t TotalWaitNs(const RelayServer* server);

// The throttled ends are looked at again no later than wakeNs.
void WakeThrottledBy(RelayServer* server, uint64_t wakeNs);

// Puts the end in the queue it waits in (for its own tokens or for its turn).
void QueueThrottled(RelayServer* server, int32_t index);

// Queues the end and stops reading it until its turn.
void Throttle(RelayServer* server, int32_t index);

// Bytes the next read may take: 0 when it must wait for tokens (or, under the relay-wide
// cap, for the ends queued before it).
uint64_t ReadAllowance(RelayServer* server, int32_t index);

// Takes the end out of both queues.
void ForgetThrottled(RelayServer* server, int32_t index);

// Ends whose own tokens are back join the queue for their turn.
void TakeRefilled(RelayServer* server);
