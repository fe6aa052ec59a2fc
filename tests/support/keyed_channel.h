// Test support (Windows): two channel records keyed by hand as the two ends of
// one session, each one's send key the other's receive key.
#pragma once

#include "session/secure_channel.h"

#include <cstdint>

// Fixed, distinct keys for local (send 0x10.., receive 0xC0..) mirrored into
// peer, and all four counters at counter. Sockets and buffers are left alone.
void KeyChannelPair(SecureChannel* local, SecureChannel* peer, uint64_t counter);
