// Drives the relay's connection state directly: the input is a script of connection
// events (admit, evict, hello bytes, close, time passing, traffic). After every event the
// rooms, caps, pending hellos, pairs and deadline lists must agree with the connection
// records. An odd first byte instead checks the key table against std::map with weak
// hashes; other even first bytes feed the metrics request reader in random pieces, or
// drive the throttle queue and the log buffer against simple models.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "relay/address_prefix.h"
#include "relay/keyed_hash.h"
#include "relay/log_buffer.h"
#include "relay/metrics_request.h"
#include "relay/relay_state.h"
#include "relay/throttle_queue.h"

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

void CheckInvariants(RelayState* state) {
  uint32_t open = 0, waiting = 0, pairedHosts = 0, hellos = 0;
  std::map<std::vector<uint8_t>, uint32_t> perAddress, pendingPerAddress;
  for (uint32_t i = 0; i < Slots; i++) {
    RelayConn* conn = &state->conns[i];
    uint8_t list = state->links[i].list;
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
  CheckCounts(&state->limits.perAddress, perAddress);
  Require(hellos == state->hellos.count);
  CheckCounts(&state->hellos.perAddress, pendingPerAddress);
  // The hello list runs oldest first, so eviction takes the oldest unfinished hello.
  int32_t oldest = OldestPendingHello(state);
  Require((oldest < 0) == (hellos == 0));
  for (int32_t i = oldest; i >= 0 && state->links[i].next >= 0; i = state->links[i].next)
    Require(state->conns[i].admittedTurn <= state->conns[state->links[i].next].admittedTurn);
}

// Addresses from three IPv4 hosts and three IPv6 hosts, two of which share a /64.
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

// What the server does for a new connection: close unfinished hellos that stand in its
// way, then admit it (as one whose hello already arrived when `arrived`).
void AdmitScripted(RelayState* state, uint8_t pick, uint64_t now, uint32_t turn) {
  uint8_t address[16];
  ScriptAddress(pick, address);
  int arrived = (pick & 0x40) != 0;
  uint8_t reason = 0;
  int32_t victim;
  for (int evictions = 0; (victim = HelloToEvict(state, address, arrived, turn)) >= 0; evictions++) {
    Require(evictions < (int)Slots && state->conns[victim].state == ConnHello);
    Require(state->conns[victim].admittedTurn < turn);
    ReleaseRelayConn(state, victim, RejectHelloEvicted, now);
  }
  int32_t index = arrived ? AdmitRelayConnWithHello(state, address, 1000, now, &reason)
                          : AdmitRelayConn(state, address, 1000, now, &reason);
  if (index >= 0) state->conns[index].admittedTurn = turn;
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
  uint8_t config = Next(s);
  ConfigureRelayAdmission(&state, config % 8 + 1, (config >> 3) % 4 + 1, 2, (config & 0x80) ? 64 : 128);
  uint64_t now = 0;
  uint32_t turn = 1;
  while (More(s)) {
    uint8_t op = Next(s) % 8;
    if (op == 0) {
      AdmitScripted(&state, Next(s), now, turn);
    } else if (op == 7) {
      turn++;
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

// Feeds the same bytes whole and in script-chosen pieces: the verdict and the bytes
// taken must not depend on the split, and nothing is taken past the verdict.
void RunRequestScript(Script* s) {
  std::string bytes(s->data + s->at, s->data + s->size);
  MetricsRequest whole;
  StartMetricsRequest(&whole);
  size_t wholeUsed = 0;
  MetricsRequestVerdict expected =
      FeedMetricsRequest(&whole, (const uint8_t*)bytes.data(), bytes.size(), &wholeUsed);
  Require(wholeUsed <= bytes.size());
  Require(expected == RequestIncomplete || MetricsVerdictStatus(expected) != nullptr);
  MetricsRequest pieces;
  StartMetricsRequest(&pieces);
  size_t at = 0, used = 0;
  uint32_t seed = bytes.empty() ? 1 : (uint8_t)bytes[0];
  MetricsRequestVerdict verdict = RequestIncomplete;
  while (at < bytes.size()) {
    seed = seed * 1103515245u + 12345u;
    size_t length = std::min<size_t>((seed >> 16) % 64 + 1, bytes.size() - at);
    size_t n = 0;
    verdict = FeedMetricsRequest(&pieces, (const uint8_t*)bytes.data() + at, length, &n);
    Require(n <= length);
    used += n;
    if (verdict != RequestIncomplete) Require(n <= length);
    at += length;
  }
  Require(verdict == expected && used == wholeUsed);
  Require(pieces.lineLength < MetricsRequestLineLimit);
}

// The throttle queue against a deque, and the log buffer against a string of what
// should come out: whole lines only, in order.
void RunQueueScript(Script* s) {
  ThrottleQueue queue;
  if (!CreateThrottleQueue(&queue, 6)) abort();
  std::deque<int32_t> model;
  char ring[64];
  LogBuffer buffer;
  InitLogBuffer(&buffer, ring, sizeof(ring));
  std::string kept, out;
  uint64_t dropped = 0;
  while (More(s)) {
    uint8_t op = Next(s), arg = Next(s);
    int32_t index = arg % 6;
    bool queued = std::find(model.begin(), model.end(), index) != model.end();
    switch (op % 6) {
      case 0:
        if (!queued) {
          PushThrottled(&queue, index);
          model.push_back(index);
        }
        break;
      case 1:
        Require(PopThrottled(&queue) == (model.empty() ? -1 : model.front()));
        if (!model.empty()) model.pop_front();
        break;
      case 2:
        RemoveThrottled(&queue, index);
        if (queued) model.erase(std::find(model.begin(), model.end(), index));
        break;
      case 3: {
        std::string line(arg % 40, (char)('a' + op % 26));
        line += '\n';
        if (AppendLogLine(&buffer, line.data(), (uint32_t)line.size()))
          kept += line;
        else
          dropped++;
        break;
      }
      default: {
        const char* data = nullptr;
        uint32_t n = LogBufferSpan(&buffer, &data);
        uint32_t take = n == 0 ? 0 : arg % (n + 1);
        out.append(data, take);
        ConsumeLogBytes(&buffer, take);
      }
    }
    Require(queue.count == model.size());
    Require(PeekThrottled(&queue) == (model.empty() ? -1 : model.front()));
    Require(buffer.length <= buffer.size && buffer.droppedTotal == dropped);
    Require(kept.compare(0, out.size(), out) == 0 && kept.size() - out.size() == buffer.length);
  }
  DestroyThrottleQueue(&queue);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int keyed = StartKeyedHash();
  (void)keyed;
  if (size < 2) return 0;
  Script script = {data + 1, size - 1, 0};
  if (data[0] & 1)
    RunKeyTableScript(&script);
  else if ((data[0] >> 1) % 3 == 0)
    RunStateScript(&script);
  else if ((data[0] >> 1) % 3 == 1)
    RunRequestScript(&script);
  else
    RunQueueScript(&script);
  return 0;
}
