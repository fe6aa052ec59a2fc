// Drives the relay's connection state directly: the input is a script of connection
// events (admit, hello bytes, close, time passing, traffic). After every event the
// rooms, caps, pairs and deadline lists must agree with the connection records.
// An odd first byte instead checks the key table against std::map with weak hashes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "relay/keyed_hash.h"
#include "relay/relay_state.h"

namespace {

struct Script {
  const uint8_t* data;
  size_t size, at;
};

int More(const Script* s) { return s->at < s->size; }
uint8_t Next(Script* s) { return s->at < s->size ? s->data[s->at++] : 0; }

void Require(bool condition) {
  if (!condition) abort();
}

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
  bool host = HelloRole(&conn->hello) == RoleHost;
  Require(state->links[index].list == (host ? IdleDeadline : NoDeadline));
  if (!host) return;
  CheckRoomEntry(state, index, true);
  (*pairedHosts)++;
}

void CheckInvariants(RelayState* state) {
  uint32_t open = 0, waiting = 0, pairedHosts = 0;
  std::map<std::vector<uint8_t>, uint32_t> perAddress;
  for (uint32_t i = 0; i < Slots; i++) {
    RelayConn* conn = &state->conns[i];
    uint8_t list = state->links[i].list;
    if (conn->state == ConnFree) {
      Require(list == NoDeadline);
      continue;
    }
    open++;
    perAddress[std::vector<uint8_t>(conn->address, conn->address + 16)]++;
    switch (conn->state) {
      case ConnHello:
        Require(list == HelloDeadline && conn->hello.length < RelayHelloLength);
        break;
      case ConnWaiting:
        Require(list == RoomDeadline && conn->peer == -1);
        CheckRoomEntry(state, (int32_t)i, false);
        waiting++;
        break;
      case ConnPaired:
        CheckPaired(state, (int32_t)i, &pairedHosts);
        break;
      default:
        Require(list == LingerDeadline && conn->peer == -1);
        break;
    }
  }
  Require(open == state->limits.open && open + state->freeCount == Slots);
  Require(waiting == state->rooms.waiting && pairedHosts == state->rooms.paired);
  Require(state->rooms.table.count == waiting + pairedHosts);
  Require(state->limits.perAddress.count == perAddress.size());
  for (const auto& [address, count] : perAddress) {
    KeyTableSlot* slot = nullptr;
    for (uint32_t s = 0; s <= state->limits.perAddress.mask && slot == nullptr; s++)
      if (state->limits.perAddress.slots[s].hash != 0 &&
          memcmp(state->limits.perAddress.slots[s].key, address.data(), 16) == 0)
        slot = &state->limits.perAddress.slots[s];
    Require(slot != nullptr && slot->value == count);
  }
}

int32_t LiveConn(RelayState* state, uint8_t pick) {
  int32_t index = pick % Slots;
  return state->conns[index].state == ConnFree ? -1 : index;
}

void FeedBytes(RelayState* state, int32_t index, const uint8_t* bytes, size_t length, uint64_t now) {
  if (index < 0 || state->conns[index].state != ConnHello) return;
  size_t used = 0;
  uint8_t reason = 0;
  if (FeedRelayHello(state, index, bytes, length, &used, now, &reason) == StepRejected)
    ReleaseRelayConn(state, index, reason, now);
}

void RunStateScript(Script* s) {
  RelayState state;
  if (!CreateRelayState(&state, Slots, 3, RelayTimeouts{50, 200, 100, 30})) abort();
  uint64_t now = 0;
  while (More(s)) {
    uint8_t op = Next(s) % 7;
    if (op == 0) {
      uint8_t address[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, (uint8_t)(Next(s) % 4)};
      uint8_t reason = 0;
      AdmitRelayConn(&state, address, 1000, now, &reason);
    } else if (op == 1) {
      int32_t index = LiveConn(&state, Next(s));
      size_t length = Next(s) % 25;
      uint8_t bytes[24];
      for (size_t i = 0; i < length; i++) bytes[i] = Next(s);
      FeedBytes(&state, index, bytes, length, now);
    } else if (op == 2) {
      // A well-formed hello (or a prefix of one) for one of three rooms.
      int32_t index = LiveConn(&state, Next(s));
      uint8_t shape = Next(s);
      uint8_t hello[RelayHelloLength] = {'L', 'V', 'S', '1', (uint8_t)(shape & 1)};
      memset(hello + 5, 0xC0 + (shape >> 1) % 3, RelayRoomIdLength);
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
    CheckInvariants(&state);
  }
  DestroyRelayState(&state);
}

// Keys hash into a few neighbouring home slots near the end of the table, so probe
// runs collide and wrap, and every removal has to shift its run back.
void RunKeyTableScript(Script* s) {
  KeyTable table;
  if (!CreateKeyTable(&table, 12)) abort();
  std::map<uint8_t, uint32_t> model;
  uint8_t key[KeyTableKeyLength] = {};
  uint8_t homes = Next(s) % 8 + 1;
  while (More(s)) {
    uint8_t op = Next(s), n = Next(s) % 40;
    uint64_t hash = (uint64_t)(n % homes) * 3 + 27;
    key[0] = n;
    KeyTableSlot* slot = FindKey(&table, key, hash);
    auto found = model.find(n);
    Require((slot != nullptr) == (found != model.end()));
    if (found != model.end()) {
      Require(slot->value == found->second);
      if (op & 1) {
        RemoveKeySlot(&table, slot);
        model.erase(found);
      }
    } else {
      KeyTableSlot* added = InsertKey(&table, key, hash, op);
      Require((added != nullptr) == (model.size() < 12));
      if (added != nullptr) model[n] = op;
    }
    Require(table.count == model.size());
  }
  DestroyKeyTable(&table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int keyed = StartKeyedHash();
  (void)keyed;
  if (size < 2) return 0;
  Script script = {data + 1, size - 1, 0};
  if (data[0] & 1)
    RunKeyTableScript(&script);
  else
    RunStateScript(&script);
  return 0;
}
