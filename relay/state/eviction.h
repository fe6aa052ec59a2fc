// Making room when places run short: which unfinished hello or waiting room gives way for
// a newcomer, and the steps a connection from a listed balancer needs before it may wait
// in the PROXY intake. Nothing is closed here; the caller closes what is named.
#pragma once
#include <cstdint>

#include "relay/state/relay_state.h"

// The oldest unfinished hello, or -1 when there is none.
int32_t OldestPendingHello(const RelayState* state);

// When a connection from `address` would be refused only because the relay-wide places
// (connections, or pending hellos unless its hello has arrived) are taken, the oldest
// unfinished hello to close for it; -1 when closing one would not help or the oldest
// was admitted in `turn` (its hello may not have been read yet).
int32_t HelloToEvict(RelayState* state, const uint8_t address[16], int helloArrived, uint32_t turn);

// The oldest unfinished hello admitted before `turn`, or -1.
int32_t EvictableHello(const RelayState* state, uint32_t turn);

// When a connection from `address` would be refused only because the connection table is
// full and no hello can give way, the waiting room to close for it: the oldest room of the
// network (an IPv4 address, an IPv6 prefix of ipv6NetworkBits) holding the most rooms, when
// that is more than one room above all the newcomer's network holds (its rooms and its
// paired ends) and no network holds more paired ends than that. -1 otherwise.
int32_t RoomToEvict(RelayState* state, const uint8_t address[16]);

// When no hello and no room can give way: an end of the oldest pair of the network holding
// the most paired ends, when that is at least pairEvictionFloor and at least twice what the
// newcomer's network holds (rooms and paired ends) with the newcomer counted. -1 otherwise.
// The caller closes both ends.
int32_t PairToEvict(RelayState* state, const uint8_t address[16]);

// For a newcomer whose address is not known yet (out of descriptors, or a PROXY header still
// to come) when no hello can give way: the oldest room of the network holding the most,
// when it holds more than one; -1 otherwise.
int32_t RoomToEvictBlind(const RelayState* state);

// For such a newcomer: an end of the oldest pair of the network holding the most paired
// ends, when it holds at least pairEvictionFloor and more than the rooms any network holds
// (so the biggest holder gives way, whichever it holds); -1 otherwise.
int32_t PairToEvictBlind(const RelayState* state);

// What a connection from a listed balancer needs before it can wait in the PROXY intake,
// whose places count against the connection cap too. The caller does the step and asks
// again until IntakeAdmit or IntakeRefuse; each other step closes one connection.
enum IntakeStep : uint8_t {
  IntakeAdmit,
  IntakeEvictHeader,  // close the intake's oldest connection (the caller knows which)
  IntakeEvictHello,   // close *victim, the oldest unfinished hello
  IntakeEvictRoom,    // close *victim, the oldest room of the address holding the most
  IntakeEvictPair,    // close *victim and its partner, the oldest pair of the network holding the most
  IntakeRefuse,
};

// `intakeOpen` of `intakeCapacity` places are taken; `headerEvictable` says whether the
// oldest of them was taken before this turn.
IntakeStep NextIntakeStep(RelayState* state, uint32_t intakeOpen, uint32_t intakeCapacity,
                          int headerEvictable, uint32_t turn, int32_t* victim);
