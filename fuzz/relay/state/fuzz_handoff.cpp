// The hand-over of pairs to a forwarding thread, modelled for the relay state's fuzz
// target without threads: what the worker does and what the policy thread does with
// each closed end it is told about, in the same order.
#include "fuzz/relay/state/fuzz_handoff.h"

#include <cstdlib>
#include <cstring>

#include "relay/state/conn_end.h"
#include "relay/state/pair_handoff.h"

// Aborts when slots exceeds the 32 entries of the origin arrays, since later calls index them by
// forwarding slot unchecked.
void StartHandoffModel(HandoffModel* model, uint32_t slots, RelayTimeouts timeouts) {
  if (slots > sizeof(model->origin) / sizeof(model->origin[0])) abort();
  if (!CreateForwardingState(&model->forward, slots, timeouts)) abort();
  // Bytes of 0xFF make each int32_t read as -1, the mark CheckHandoff requires on a free
  // forwarding slot.
  memset(model->origin, 0xFF, sizeof(model->origin));
  memset(model->originGeneration, 0, sizeof(model->originGeneration));
}

void StopHandoffModel(HandoffModel* model) { DestroyRelayState(&model->forward); }

void HandOffScripted(RelayState* policy, HandoffModel* model, int32_t index, uint64_t now) {
  if (index < 0) return;
  RelayConn* conn = &policy->conns[index];
  if (conn->state != ConnPaired || conn->handedOff) return;
  // The script may pick either end, so the host is worked out from the role, and both ends are
  // captured before HandOffRelayPair runs.
  int32_t host = HelloRole(&conn->hello) == RelayRoleHost ? index : conn->peer;
  int32_t viewer = policy->conns[host].peer;
  PairedEnd hostEnd = PairedEndOf(&policy->conns[host]);
  PairedEnd viewerEnd = PairedEndOf(&policy->conns[viewer]);
  HandOffRelayPair(policy, viewer);
  int32_t forwardHost = -1, forwardViewer = -1;
  // The forwarding state has a slot for every connection the policy state can hold.
  Require(AdoptRelayPair(&model->forward, &hostEnd, &viewerEnd, policy->conns[viewer].pairedMs, now,
                         &forwardHost, &forwardViewer));
  model->origin[forwardHost] = host;
  // A slot number alone can't tell a connection from a later one in the same slot, so the
  // generation is kept beside it for ReleaseReported to compare.
  model->originGeneration[forwardHost] = policy->conns[host].generation;
  model->origin[forwardViewer] = viewer;
  model->originGeneration[forwardViewer] = policy->conns[viewer].generation;
}

// The policy thread's side of a closed end: a stale report (a reused slot) is ignored.
static void ReleaseReported(RelayState* policy, int32_t index, uint32_t generation, uint8_t reason,
                            uint64_t now) {
  RelayConn* conn = &policy->conns[index];
  if (conn->generation != generation || !conn->handedOff) return;
  int32_t partner = ReleaseRelayConn(policy, index, reason, now);
  // The partner stays behind in the policy state without a deadline, because its lingering is
  // timed in the forwarding state. CheckForwardedEnd fails if one is left here.
  if (partner >= 0) ClearDeadline(&policy->deadlines, partner);
}

static void CloseForwarded(RelayState* policy, HandoffModel* model, int32_t index, uint8_t reason,
                           uint64_t now) {
  // Origin and generation are read before the slot is marked unused. Only this end is reported; a
  // partner left lingering keeps its own entry and is reported when it closes.
  int32_t origin = model->origin[index];
  uint32_t generation = model->originGeneration[index];
  ReleaseRelayConn(&model->forward, index, reason, now);
  model->origin[index] = -1;
  ReleaseReported(policy, origin, generation, reason, now);
}

void EvictHandedPair(RelayState* policy, HandoffModel* model, int32_t index, uint64_t now) {
  // Both slots and generations are saved first, because releasing an end breaks the pairing and
  // they are still needed to find the forwarding ends below.
  int32_t ends[2] = {index, policy->conns[index].peer};
  uint32_t generations[2] = {policy->conns[ends[0]].generation, policy->conns[ends[1]].generation};
  int32_t partner = ReleaseRelayConn(policy, index, ClosePairEvicted, now);
  Require(partner == ends[1]);
  ReleaseRelayConn(policy, partner, ClosePairEvicted, now);
  // Closing the first match leaves its partner open with its origin intact, so the scan still
  // finds it. Both reports reach ReleaseReported after the policy ends are gone and must change
  // nothing.
  for (uint32_t i = 0; i < model->forward.capacity; i++)
    for (int e = 0; e < 2; e++)
      if (model->forward.conns[i].state != ConnFree && model->origin[i] == ends[e] &&
          model->originGeneration[i] == generations[e])
        CloseForwarded(policy, model, (int32_t)i, ClosePairEvicted, now);
}

void ForwardScripted(RelayState* policy, HandoffModel* model, Script* s, uint64_t now) {
  uint8_t pick = Next(s);
  int32_t index = (int32_t)(pick % model->forward.capacity);
  RelayConn* conn = &model->forward.conns[index];
  if (conn->state == ConnFree) return;
  // The low part of the byte picks the slot and its top three bits the action. With 8 slots, 37
  // gives slot 37 % 8 = 5 and action 37 >> 5 = 1, a close whose reason is the next script byte.
  switch ((pick >> 5) % 3) {
    case 0:
      NoteRelayTraffic(&model->forward, index, now);
      break;
    case 1:
      CloseForwarded(policy, model, index, (uint8_t)(Next(s) % CloseReasonCount), now);
      break;
    default:
      // An end left behind makes progress, then shuts down.
      if (conn->state == ConnFlushing || conn->state == ConnLinger) {
        conn->state = ConnLinger;
        ExtendRelayLinger(&model->forward, index, now);
      }
      break;
  }
}

void ExpireForwarded(RelayState* policy, HandoffModel* model, uint64_t now) {
  uint8_t reason = 0;
  int32_t index;
  // Asks again after each close, as closing one end of a pair changes its partner's deadline too.
  while ((index = ExpiredRelayConn(&model->forward, now, &reason)) >= 0)
    CloseForwarded(policy, model, index, reason, now);
}

static void CheckForwardedEnd(RelayState* policy, HandoffModel* model, int32_t index) {
  const RelayConn* conn = &model->forward.conns[index];
  uint8_t list = model->forward.links[index].list;
  int32_t origin = model->origin[index];
  Require(origin >= 0 && (uint32_t)origin < policy->capacity);
  const RelayConn* twin = &policy->conns[origin];
  Require(twin->handedOff && twin->generation == model->originGeneration[index]);
  Require(policy->links[origin].list == NoDeadline);
  Require(memcmp(&twin->hello, &conn->hello, sizeof(conn->hello)) == 0);
  if (conn->state != ConnPaired) {
    // The policy side isn't told when a left-behind end moves from flushing to linger, so its twin
    // stays ConnFlushing throughout.
    Require(list == LingerDeadline && conn->peer == -1 && twin->state == ConnFlushing);
    return;
  }
  Require(twin->state == ConnPaired);
  const RelayConn* peer = &model->forward.conns[conn->peer];
  Require(peer->state == ConnPaired && peer->peer == index);
  // Pairing must match across both states: if forwarding slots 2 and 5 are peers, the policy slots
  // origin[2] and origin[5] must be peers too.
  Require(model->origin[conn->peer] == twin->peer);
  bool host = HelloRole(&conn->hello) == RelayRoleHost;
  // A pair has one idle deadline, held by its host end.
  Require(list == (host ? IdleDeadline : NoDeadline));
}

void CheckHandoff(RelayState* policy, HandoffModel* model) {
  uint32_t open = 0, handed = 0;
  for (uint32_t i = 0; i < model->forward.capacity; i++) {
    if (model->forward.conns[i].state == ConnFree) {
      Require(model->forward.links[i].list == NoDeadline && model->origin[i] == -1);
      continue;
    }
    open++;
    CheckForwardedEnd(policy, model, (int32_t)i);
  }
  for (uint32_t i = 0; i < policy->capacity; i++)
    if (policy->conns[i].state != ConnFree && policy->conns[i].handedOff) handed++;
  // The loop above checks forwarding ends against their twins; the equal counts catch the reverse,
  // a handed-over policy end that has no forwarding end, such as 2 open against 3 handed.
  Require(open == handed && open == model->forward.limits.open);
  Require(open + model->forward.freeCount == model->forward.capacity);
}
