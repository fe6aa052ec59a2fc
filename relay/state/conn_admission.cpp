// A new connection starts in ConnHello with the hello deadline, counted under its
// address's limit key.
#include "relay/state/conn_admission.h"

#include <cstring>

#include "relay/state/limit_keys.h"

// Admission checks the caps, takes a slot and starts the hello deadline; a refusal returns -1 with
// its reason and takes no slot. Each admitted connection is counted as a pending hello under its
// address's limit key, and EndPendingHello takes that count off again. The three public entry
// points differ only in the two flags they pass to AdmitWith.
void EndPendingHello(RelayState* state, RelayConn* conn) {
  LimitKey limitKey = ConnLimitKey(state, conn);
  UncountPendingHello(&state->hellos, limitKey.key, limitKey.hash);
}

// Counts the connection under every cap, or returns why it is refused (RejectReasonCount when admitted).
static uint8_t CountAdmission(RelayState* state, const LimitKey* limitKey, int helloArrived, int counted) {
  // Checked first, so that AdmitWith can take a slot without a further test once this function
  // admits.
  if (state->freeCount == 0) return RejectMaxConnections;
  // With counted set, the connection limits and per-address checks are skipped here and only the
  // pending hello is added.
  if (counted) return CountPendingHello(&state->hellos, limitKey->key, limitKey->hash) ? RejectReasonCount
                                                                                        : RejectMaxConnections;
  // A connection whose hello is already in skips both pending checks, yet is still counted as
  // pending below.
  if (!helloArrived && PendingHellosFull(&state->hellos)) return RejectMaxConnections;
  if (!helloArrived && !PendingHelloAllowed(&state->hellos, limitKey->key, limitKey->hash))
    return RejectMaxPendingPerAddress;
  LimitVerdict verdict = AdmitConnection(&state->limits, limitKey->key, limitKey->hash);
  if (verdict == LimitPerAddress) return RejectMaxPerAddress;
  if (verdict != LimitAdmitted) return RejectMaxConnections;
  if (CountPendingHello(&state->hellos, limitKey->key, limitKey->hash)) return RejectReasonCount;
  // Undoes AdmitConnection; otherwise the refused connection would hold a place under the caps for
  // good.
  ReleaseConnection(&state->limits, limitKey->key, limitKey->hash);
  return RejectMaxConnections;
}

static int32_t AdmitWith(RelayState* state, const uint8_t address[16], uint16_t port, uint64_t now,
                         uint8_t* reason, int helloArrived, int counted) {
  LimitKey limitKey = LimitKeyOf(state, address);
  uint8_t refusal = CountAdmission(state, &limitKey, helloArrived, counted);
  if (refusal != RejectReasonCount) {
    *reason = refusal;
    state->refusalRepeated = (uint8_t)IsRepeatedRefusal(&state->refusals, address, port, refusal, now);
    // A repeated refusal is still refused but not counted again, and refusalRepeated tells the
    // caller.
    if (!state->refusalRepeated) state->counters.ends[refusal]++;
    return -1;
  }
  int32_t index = TakeFreeSlot(state, ConnHello);
  RelayConn* conn = &state->conns[index];
  memcpy(conn->address, address, 16);
  conn->addressHash = limitKey.hash;
  conn->port = port;
  conn->openedMs = now;
  // With a hello time of 10 s, a connection admitted at 5000 ms is due at 15000.
  SetDeadline(&state->deadlines, HelloDeadline, index, now + state->timeouts.helloMs);
  state->counters.acceptedTotal++;
  return index;
}

int32_t AdmitRelayConn(RelayState* state, const uint8_t address[16], uint16_t port, uint64_t now,
                       uint8_t* reason) {
  return AdmitWith(state, address, port, now, reason, 0, 0);
}

int32_t AdmitRelayConnWithHello(RelayState* state, const uint8_t address[16], uint16_t port, uint64_t now,
                                uint8_t* reason) {
  return AdmitWith(state, address, port, now, reason, 1, 0);
}

int32_t AdmitCountedRelayConn(RelayState* state, const uint8_t address[16], uint16_t port, uint64_t now,
                              uint8_t* reason) {
  return AdmitWith(state, address, port, now, reason, 1, 1);
}
