// Drives the relay's connection state directly: the input is a script of connection
// events (admit, evict, hello bytes, close, time passing, traffic, descriptors running
// out, connections arriving at and leaving the PROXY intake, pairs handed to a forwarding
// thread and what it does with them, connections an admission thread counts under the
// connection caps while it reads their hellos, then closes or hands over). After every event the rooms, caps, pending hellos,
// waiting rooms, pairs and deadline lists must agree with the connection records, and
// every connection closed to make room must be one the rules allow: an unfinished hello
// admitted in an earlier turn, the oldest waiting room of a network holding the most, or
// the oldest pair of a network holding far more paired ends than the newcomer's holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "fuzz/relay/fuzz_script.h"
#include "fuzz/relay/state/fuzz_handoff.h"
#include "relay/state/conn_admission.h"
#include "relay/state/conn_end.h"
#include "relay/state/eviction.h"
#include "relay/state/limit_keys.h"
#include "relay/state/pairing.h"
#include "relay/state/relay_state.h"
#include "relay/tables/address_prefix.h"
#include "relay/tables/keyed_hash.h"

namespace {

const uint32_t Slots = 8;

void CheckRoomEntry(RelayState* state, int32_t index, bool paired) {
  const RelayConn* conn = &state->conns[index];
  KeyTableSlot* slot = FindKey(&state->rooms.table, HelloRoomId(&conn->hello), conn->roomHash);
  Require(slot != nullptr);
  Require((slot->value & 0x7FFFFFFFu) == (uint32_t)index);
  Require(((slot->value & 0x80000000u) != 0) == paired);
}

void CheckPaired(RelayState* state, int32_t index, uint32_t* pairedHosts) {
  const RelayConn* conn = &state->conns[index];
  Require(conn->peer >= 0 && (uint32_t)conn->peer < Slots);
  const RelayConn* peer = &state->conns[conn->peer];
  Require(peer->state == ConnPaired && peer->peer == index);
  Require(HelloRole(&conn->hello) != HelloRole(&peer->hello));
  Require(memcmp(HelloRoomId(&conn->hello), HelloRoomId(&peer->hello), RelayRoomIdLength) == 0);
  Require(conn->handedOff == peer->handedOff);
  bool host = HelloRole(&conn->hello) == RelayRoleHost;
  // A pair handed to a forwarding thread keeps its idle deadline there.
  Require(state->links[index].list == (host && !conn->handedOff ? IdleDeadline : NoDeadline));
  if (!host) return;
  CheckRoomEntry(state, index, true);
  (*pairedHosts)++;
}

// The entry for key in a per-address table, found by a scan (the hash is keyed).
KeyTableSlot* ScanTable(KeyTable* table, const std::vector<uint8_t>& key) {
  for (uint32_t s = 0; s <= table->mask; s++)
    if (table->slots[s].hash != 0 && memcmp(table->slots[s].key, key.data(), 16) == 0) return &table->slots[s];
  return nullptr;
}

void CheckCounts(KeyTable* table, const std::map<std::vector<uint8_t>, uint32_t>& counts) {
  Require(table->count == counts.size());
  for (const auto& [key, count] : counts) {
    KeyTableSlot* slot = ScanTable(table, key);
    Require(slot != nullptr && slot->value == count);
  }
}

// Each address's (or network's) waiting rooms, oldest first, and the tier of those holding
// the most; `bits` is the IPv6 prefix they are keyed by.
void CheckWaitingRooms(RelayState* state, WaitingRooms* rooms, uint8_t bits,
                       const std::map<std::vector<uint8_t>, uint32_t>& counts, uint8_t connState = ConnWaiting) {
  Require(rooms->byKey.count == counts.size());
  uint32_t top = 0;
  for (const auto& [key, count] : counts) {
    KeyTableSlot* slot = ScanTable(&rooms->byKey, key);
    Require(slot != nullptr && slot->value < Slots);
    const WaitingGroup* group = &rooms->groups[slot->value];
    Require(group->count == count && (count <= rooms->maxPerAddress || rooms != &state->waiting));
    uint32_t seen = 0;
    for (int32_t i = group->oldest; i >= 0; i = rooms->nextRoom[i], seen++) {
      Require(seen < count && state->conns[i].state == connState && rooms->groupOf[i] == (int32_t)slot->value);
      uint8_t own[16];
      AddressLimitKey(state->conns[i].address, bits, own);
      Require(memcmp(own, key.data(), 16) == 0);
      int32_t next = rooms->nextRoom[i];
      if (next >= 0 && connState == ConnWaiting) Require(state->links[i].at <= state->links[next].at);
      if (next >= 0 && connState == ConnPaired) Require(state->conns[i].pairedMs <= state->conns[next].pairedMs);
    }
    Require(seen == count);
    if (count > top) top = count;
  }
  Require(rooms->topCount == top);
  int32_t victim = OldestRoomOfTopHolder(rooms);
  Require((victim < 0) == (top == 0));
  if (victim >= 0) {
    const WaitingGroup* group = &rooms->groups[rooms->groupOf[victim]];
    Require(group->count == top && group->oldest == victim);
  }
}

// Paired ends held by the network of the paired end `index`.
uint32_t PairedEndsOfConn(RelayState* state, int32_t index) {
  int32_t group = state->pairedEnds.groupOf[index];
  return group < 0 ? 0 : state->pairedEnds.groups[group].count;
}

// Rooms held by the network of the room `index` holds.
uint32_t WaitingRoomsOfConn(RelayState* state, int32_t index) {
  int32_t group = state->networks.groupOf[index];
  return group < 0 ? 0 : state->networks.groups[group].count;
}

// Connections an admission thread holds, counted under the connection caps: their addresses.
using Elsewhere = std::vector<std::vector<uint8_t>>;

void CheckInvariants(RelayState* state, const Elsewhere* elsewhere) {
  uint32_t open = 0, waiting = 0, pairedHosts = 0, hellos = 0;
  std::map<std::vector<uint8_t>, uint32_t> perAddress, pendingPerAddress, waitingPerAddress, waitingPerNetwork,
      pairedPerNetwork;
  for (uint32_t i = 0; i < Slots; i++) {
    RelayConn* conn = &state->conns[i];
    uint8_t list = state->links[i].list;
    Require((state->waiting.groupOf[i] >= 0) == (conn->state == ConnWaiting));
    Require((state->networks.groupOf[i] >= 0) == (conn->state == ConnWaiting));
    Require((state->pairedEnds.groupOf[i] >= 0) == (conn->state == ConnPaired));
    if (conn->state == ConnFree) {
      Require(list == NoDeadline);
      continue;
    }
    open++;
    uint8_t key[16];
    AddressLimitKey(conn->address, state->ipv6PrefixBits, key);
    std::vector<uint8_t> limitKey(key, key + 16);
    perAddress[limitKey]++;
    switch (conn->state) {
      case ConnHello:
        Require(list == HelloDeadline && conn->hello.length < RelayHelloLength);
        pendingPerAddress[limitKey]++;
        hellos++;
        break;
      case ConnWaiting:
        Require(list == RoomDeadline && conn->peer == -1);
        CheckRoomEntry(state, (int32_t)i, false);
        waitingPerAddress[limitKey]++;
        AddressLimitKey(conn->address, state->ipv6NetworkBits, key);
        waitingPerNetwork[std::vector<uint8_t>(key, key + 16)]++;
        waiting++;
        break;
      case ConnPaired:
        CheckPaired(state, (int32_t)i, &pairedHosts);
        AddressLimitKey(conn->address, state->ipv6NetworkBits, key);
        pairedPerNetwork[std::vector<uint8_t>(key, key + 16)]++;
        break;
      default:
        Require(list == (conn->handedOff ? NoDeadline : LingerDeadline) && conn->peer == -1);
        break;
    }
  }
  for (const std::vector<uint8_t>& address : *elsewhere) {
    uint8_t key[16];
    AddressLimitKey(address.data(), state->ipv6PrefixBits, key);
    perAddress[std::vector<uint8_t>(key, key + 16)]++;
  }
  Require(open + elsewhere->size() == state->limits.open && open + state->freeCount == Slots);
  Require(waiting == state->rooms.waiting && pairedHosts == state->rooms.paired);
  Require(state->rooms.table.count == waiting + pairedHosts);
  CheckCounts(&state->limits.perAddress, perAddress);
  Require(hellos == state->hellos.count);
  CheckCounts(&state->hellos.perAddress, pendingPerAddress);
  CheckWaitingRooms(state, &state->waiting, state->ipv6PrefixBits, waitingPerAddress);
  CheckWaitingRooms(state, &state->networks, state->ipv6NetworkBits, waitingPerNetwork);
  CheckWaitingRooms(state, &state->pairedEnds, state->ipv6NetworkBits, pairedPerNetwork, ConnPaired);
  // IPv6 networks stay within their own cap.
  for (const auto& [key, count] : waitingPerNetwork)
    if (!IsMappedIpv4(key.data())) Require(count <= state->networks.maxPerAddress);
  // The hello list runs oldest first, so eviction takes the oldest unfinished hello.
  int32_t oldest = OldestPendingHello(state);
  Require((oldest < 0) == (hellos == 0));
  for (int32_t i = oldest; i >= 0 && state->links[i].next >= 0; i = state->links[i].next)
    Require(state->conns[i].admittedTurn <= state->conns[state->links[i].next].admittedTurn);
}

// Addresses from three IPv4 hosts and three IPv6 hosts, two of which share a /64 and all
// three a /48.
void ScriptAddress(uint8_t pick, uint8_t address[16]) {
  static const uint8_t Six[3][16] = {
      {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1},
      {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2, 0xff, 0, 0, 0, 0, 0, 0, 2},
      {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1},
  };
  if (pick % 6 >= 3) {
    memcpy(address, Six[pick % 3], 16);
    return;
  }
  const uint8_t four[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, (uint8_t)(pick % 3)};
  memcpy(address, four, 16);
}

// The hello admitted in an earlier turn that the rules let go first.
void EvictHelloChecked(RelayState* state, int32_t victim, uint32_t turn, uint64_t now) {
  Require(state->conns[victim].state == ConnHello && state->conns[victim].admittedTurn < turn);
  Require(victim == OldestPendingHello(state));
  ReleaseRelayConn(state, victim, RejectHelloEvicted, now);
}

// A waiting room given up for a newcomer: the oldest of a network holding the most rooms,
// more than one above all the newcomer's network holds.
void EvictRoomChecked(RelayState* state, int32_t victim, uint32_t newcomerRooms, uint64_t now) {
  Require(state->conns[victim].state == ConnWaiting);
  Require(WaitingRoomsOfConn(state, victim) == state->networks.topCount);
  Require(state->networks.topCount > newcomerRooms + 1);
  Require(state->networks.topCount >= state->pairedEnds.topCount ||
          state->pairedEnds.topCount < state->pairEvictionFloor);
  ReleaseRelayConn(state, victim, CloseRoomEvicted, now);
}

// Rooms held by the network of `address`.
uint32_t WaitingRoomsFrom(RelayState* state, const uint8_t address[16]) {
  uint8_t key[16];
  AddressLimitKey(address, state->ipv6NetworkBits, key);
  for (uint32_t i = 0; i < Slots; i++) {
    uint8_t own[16];
    AddressLimitKey(state->conns[i].address, state->ipv6NetworkBits, own);
    if (state->conns[i].state == ConnWaiting && memcmp(own, key, 16) == 0)
      return WaitingRoomsOfConn(state, (int32_t)i);
  }
  return 0;
}

// Paired ends held by the network of `address`, counted by a scan.
uint32_t PairedEndsFrom(RelayState* state, const uint8_t address[16]) {
  uint8_t key[16], own[16];
  AddressLimitKey(address, state->ipv6NetworkBits, key);
  uint32_t count = 0;
  for (uint32_t i = 0; i < Slots; i++) {
    AddressLimitKey(state->conns[i].address, state->ipv6NetworkBits, own);
    if (state->conns[i].state == ConnPaired && memcmp(own, key, 16) == 0) count++;
  }
  return count;
}

// A pair given up for a newcomer (holding `newcomerHolds` places, or none known): both ends
// go, and the pair was the oldest of a network holding at least the floor and twice the
// newcomer's.
void EvictPairChecked(RelayState* state, HandoffModel* handoff, int32_t victim, uint32_t newcomerHolds,
                      uint64_t now) {
  const RelayConn* conn = &state->conns[victim];
  Require(conn->state == ConnPaired);
  uint32_t top = PairedEndsOfConn(state, victim);
  Require(top == state->pairedEnds.topCount && top >= state->pairEvictionFloor);
  Require(top >= 2 * (newcomerHolds + 1));
  for (uint32_t i = 0; i < Slots; i++)
    if (state->pairedEnds.groupOf[i] == state->pairedEnds.groupOf[victim])
      Require(state->conns[i].pairedMs >= conn->pairedMs);
  if (conn->handedOff) return EvictHandedPair(state, handoff, victim, now);
  int32_t partner = ReleaseRelayConn(state, victim, ClosePairEvicted, now);
  Require(partner >= 0);
  ReleaseRelayConn(state, partner, ClosePairEvicted, now);
}

// What the server does for a new connection: close unfinished hellos that stand in its
// way, then a waiting room or else a pair if the table is still full, then admit it (as
// one whose hello already arrived when `arrived`).
void AdmitScripted(RelayState* state, HandoffModel* handoff, uint8_t pick, uint64_t now, uint32_t turn) {
  uint8_t address[16];
  ScriptAddress(pick, address);
  int arrived = (pick & 0x40) != 0;
  uint8_t reason = 0;
  int32_t victim;
  for (int evictions = 0; (victim = HelloToEvict(state, address, arrived, turn)) >= 0; evictions++) {
    Require(evictions < (int)Slots);
    EvictHelloChecked(state, victim, turn, now);
  }
  uint32_t holds = WaitingRoomsFrom(state, address) + PairedEndsFrom(state, address);
  if ((victim = RoomToEvict(state, address)) >= 0)
    EvictRoomChecked(state, victim, holds, now);
  else if ((victim = PairToEvict(state, address)) >= 0)
    EvictPairChecked(state, handoff, victim, holds, now);
  int32_t index = arrived ? AdmitRelayConnWithHello(state, address, 1000, now, &reason)
                          : AdmitRelayConn(state, address, 1000, now, &reason);
  if (index >= 0) state->conns[index].admittedTurn = turn;
}

// A connection the policy thread handles itself: not free, not handed to a forwarding thread.
int32_t LiveConn(RelayState* state, uint8_t pick) {
  int32_t index = pick % Slots;
  return state->conns[index].state == ConnFree || state->conns[index].handedOff ? -1 : index;
}

void FeedBytes(RelayState* state, int32_t index, const uint8_t* bytes, size_t length, uint64_t now) {
  if (index < 0 || state->conns[index].state != ConnHello) return;
  size_t used = 0;
  uint8_t reason = 0;
  if (FeedRelayHello(state, index, bytes, length, &used, now, &reason) == StepRejected)
    ReleaseRelayConn(state, index, reason, now);
}

// What an admission thread does: counts a new connection under the connection caps while
// it reads its hello, or closes one of those (its count given back), or hands one whose
// hello is in to the state, which only gives it a slot, and the hello is taken at once.
void AdmissionThreadScripted(RelayState* state, Elsewhere* elsewhere, uint8_t pick, uint64_t now, uint32_t turn) {
  if ((pick & 0xC0) == 0 || elsewhere->empty()) {
    uint8_t address[16];
    ScriptAddress(pick, address);
    LimitKey key = LimitKeyOf(state, address);
    if (AdmitConnection(&state->limits, key.key, key.hash) == LimitAdmitted)
      elsewhere->push_back(std::vector<uint8_t>(address, address + 16));
    return;
  }
  std::vector<uint8_t> address = elsewhere->back();
  elsewhere->pop_back();
  if ((pick & 0xC0) == 0x40) {
    LimitKey key = LimitKeyOf(state, address.data());
    return ReleaseConnection(&state->limits, key.key, key.hash);
  }
  uint8_t reason = 0;
  int32_t index = AdmitCountedRelayConn(state, address.data(), 1000, now, &reason);
  Require(index >= 0);  // the counted connections never outnumber the slots
  state->conns[index].admittedTurn = turn;
  uint8_t room[RelayRoomIdLength], hello[RelayHelloLength];
  memset(room, 0xC0 + (pick >> 1) % 8, RelayRoomIdLength);
  WriteRelayHello(hello, (pick & 1) ? RelayRoleViewer : RelayRoleHost, room);
  FeedBytes(state, index, hello, RelayHelloLength, now);
}

// Descriptors ran out: a hello gives way, or else a pair of a network holding far the
// most, or else a room of a network holding more than one.
void EvictForDescriptor(RelayState* state, HandoffModel* handoff, uint32_t turn, uint64_t now) {
  int32_t victim = EvictableHello(state, turn);
  if (victim >= 0) return EvictHelloChecked(state, victim, turn, now);
  if ((victim = PairToEvictBlind(state)) >= 0) return EvictPairChecked(state, handoff, victim, 0, now);
  if ((victim = RoomToEvictBlind(state)) >= 0) EvictRoomChecked(state, victim, 0, now);
}

// The PROXY intake as the server keeps it: the turns its connections arrived in, oldest
// first. A connection arrives (making room as NextIntakeStep says) or the oldest one's
// header is in and it is admitted like any other connection.
struct IntakeModel {
  std::deque<uint32_t> turns;
  uint32_t capacity;
};

void IntakeArrives(RelayState* state, HandoffModel* handoff, IntakeModel* intake, uint32_t turn, uint64_t now) {
  for (uint32_t steps = 0;; steps++) {
    Require(steps <= Slots + intake->capacity);
    int32_t victim = -1;
    int evictable = !intake->turns.empty() && intake->turns.front() < turn;
    switch (
        NextIntakeStep(state, (uint32_t)intake->turns.size(), intake->capacity, evictable, turn, &victim)) {
      case IntakeAdmit:
        Require(intake->turns.size() < intake->capacity);
        Require(state->limits.open + intake->turns.size() < state->limits.maxConnections);
        intake->turns.push_back(turn);
        return;
      case IntakeEvictHeader:
        Require(evictable);
        intake->turns.pop_front();
        break;
      case IntakeEvictHello:
        EvictHelloChecked(state, victim, turn, now);
        break;
      case IntakeEvictRoom:
        EvictRoomChecked(state, victim, 0, now);
        break;
      case IntakeEvictPair:
        Require(state->pairedEnds.topCount > state->networks.topCount);
        EvictPairChecked(state, handoff, victim, 0, now);
        break;
      case IntakeRefuse:
        Require(!evictable);
        return;
    }
  }
}

void RunStateScript(Script* s) {
  RelayState state;
  if (!CreateRelayState(&state, Slots, 3, RelayTimeouts{50, 200, 100, 30})) abort();
  uint8_t config = Next(s);
  ConfigureRelayAdmission(&state, config % 8 + 1, (config >> 3) % 4 + 1, (config >> 5) % 3 + 1,
                          (config & 0x80) ? 64 : 128);
  ConfigureWaitingNetworks(&state, (config >> 2) % 4 + 1, 48);
  state.pairEvictionFloor = 2;  // reachable with a few slots
  IntakeModel intake = {{}, (uint32_t)(config >> 1) % 4 + 1};
  HandoffModel handoff;
  StartHandoffModel(&handoff, Slots, state.timeouts);
  uint64_t now = 0;
  uint32_t turn = 1;
  Elsewhere elsewhere;
  while (More(s)) {
    uint8_t op = Next(s) % 13;
    if (op == 12) {
      AdmissionThreadScripted(&state, &elsewhere, Next(s), now, turn);
    } else if (op == 10) {
      HandOffScripted(&state, &handoff, LiveConn(&state, Next(s)), now);
    } else if (op == 11) {
      ForwardScripted(&state, &handoff, s, now);
    } else if (op == 0) {
      AdmitScripted(&state, &handoff, Next(s), now, turn);
    } else if (op == 7) {
      turn++;
    } else if (op == 8) {
      EvictForDescriptor(&state, &handoff, turn, now);
    } else if (op == 9) {
      uint8_t pick = Next(s);
      if (pick & 0x80) {
        IntakeArrives(&state, &handoff, &intake, turn, now);
      } else if (!intake.turns.empty()) {
        intake.turns.pop_front();
        AdmitScripted(&state, &handoff, pick, now, turn);
      }
    } else if (op == 1) {
      int32_t index = LiveConn(&state, Next(s));
      size_t length = Next(s) % 25;
      uint8_t bytes[24];
      for (size_t i = 0; i < length; i++) bytes[i] = Next(s);
      FeedBytes(&state, index, bytes, length, now);
    } else if (op == 2) {
      // A well-formed hello (or a prefix of one) for one of eight rooms.
      int32_t index = LiveConn(&state, Next(s));
      uint8_t shape = Next(s);
      uint8_t room[RelayRoomIdLength], hello[RelayHelloLength];
      memset(room, 0xC0 + (shape >> 1) % 8, RelayRoomIdLength);
      WriteRelayHello(hello, (shape & 1) ? RelayRoleViewer : RelayRoleHost, room);
      size_t from = index >= 0 ? state.conns[index].hello.length : 0;
      size_t length = (shape & 0x80) ? 1 : RelayHelloLength - from;
      FeedBytes(&state, index, hello + from, length, now);
    } else if (op == 3) {
      int32_t index = LiveConn(&state, Next(s));
      uint8_t reason = Next(s) % CloseReasonCount;
      if (index >= 0) ReleaseRelayConn(&state, index, reason, now);
    } else if (op == 4) {
      now += Next(s) * 3u;
      uint8_t reason = 0;
      int32_t index;
      while ((index = ExpiredRelayConn(&state, now, &reason)) >= 0)
        ReleaseRelayConn(&state, index, reason, now);
      ExpireForwarded(&state, &handoff, now);
    } else if (op == 5) {
      int32_t index = LiveConn(&state, Next(s));
      if (index >= 0) NoteRelayTraffic(&state, index, now);
    } else {
      // What the forwarder does with an end left behind: progress, then shut down.
      int32_t index = LiveConn(&state, Next(s));
      if (index >= 0 &&
          (state.conns[index].state == ConnFlushing || state.conns[index].state == ConnLinger)) {
        state.conns[index].state = ConnLinger;
        ExtendRelayLinger(&state, index, now);
      }
    }
    CheckInvariants(&state, &elsewhere);
    CheckHandoff(&state, &handoff);
  }
  StopHandoffModel(&handoff);
  DestroyRelayState(&state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int keyed = StartKeyedHash();
  (void)keyed;
  if (size < 1) return 0;
  Script script = {data, size, 0};
  RunStateScript(&script);
  return 0;
}
