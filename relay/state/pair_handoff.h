// A pair forwarded on another thread: the policy state keeps both ends counted and in
// their room with no descriptor, and the forwarding thread's state adopts them paired.
#pragma once
#include <cstdint>

#include "relay/state/relay_state.h"

// One end of a pair paired elsewhere, as a forwarding state takes it.
struct PairedEnd {
  RelayHello hello;
  uint32_t roomTag;  // names the room in the log
  uint8_t address[16];
  uint16_t port;
  uint64_t openedMs;
};

// What a forwarding state needs of a paired end of this state.
PairedEnd PairedEndOf(const RelayConn* conn);

// Takes a pair into a forwarding state, paired since `pairedMs`, its idle deadline started;
// 0 when no two slots are free.
int AdoptRelayPair(RelayState* state, const PairedEnd* host, const PairedEnd* viewer, uint64_t pairedMs,
                   uint64_t now, int32_t* hostIndex, int32_t* viewerIndex);

// The pair `conn` belongs to is forwarded elsewhere: both ends stay counted, in their room
// and paired, with no deadline and no descriptor, until released.
void HandOffRelayPair(RelayState* state, int32_t conn);
