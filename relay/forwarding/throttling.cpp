// Under the relay-wide cap, busy networks take turns and within each its busy ends: an
// end reads at most one quantum on its network's turn and then queues behind the rest of
// its network, so many pairs from one network share what one pair from another gets.
// An end short of its own tokens waits apart until they are back. Every queue is O(1)
// per end.
#include "relay/forwarding/throttling.h"

#include "relay/forwarding/conn_interest.h"
#include "relay/tables/address_prefix.h"
#include "relay/tables/keyed_hash.h"

int TotalCapped(const RelayServer* server) { return server->totalBucket.bytesPerSecond != 0; }
// What one end reads per turn under the relay-wide cap: a hundredth of a second's worth.
uint64_t TotalQuantum(const RelayServer* server) {
  uint64_t quantum = server->totalBucket.bytesPerSecond / 100;
  if (quantum < 4 * MinimumCappedRead) quantum = 4 * MinimumCappedRead;
  if (quantum > ForwardChunk) quantum = ForwardChunk;
  if (quantum > server->totalBucket.capacity) quantum = server->totalBucket.capacity;
  return quantum;
}

uint64_t TotalWaitNs(const RelayServer* server) {
  return TotalCapped(server) ? TokenWaitNs(&server->totalBucket, TotalQuantum(server)) : 0;
}

void WakeThrottledBy(RelayServer* server, uint64_t wakeNs) {
  if (wakeNs < server->throttleWakeNs) server->throttleWakeNs = wakeNs;
}

// An end short of its own tokens waits apart until they are there; the others queue for
// their turn of the relay-wide tokens.
// The network is the sender's address, an IPv6 one cut to the prefix the caps count by.
static void JoinSendersNetwork(RelayServer* server, int32_t index) {
  uint8_t key[16];
  AddressLimitKey(server->state.conns[index].address, server->options.ipv6PrefixBits, key);
  JoinNetworkTurns(&server->networkTurns, index, key, DigestBytes(key, sizeof(key)).hash);
}

void QueueThrottled(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  uint64_t ownWait = TokenWaitNs(&conn->bucket, MinimumCappedRead);
  if (!conn->throttled) JoinSendersNetwork(server, index);
  conn->throttled = 1;
  if (ownWait > 0) {
    PushThrottledUntil(&server->refilling, index, server->nowNs + ownWait);
    WakeThrottledBy(server, server->nowNs + ownWait);
  } else {
    QueueNetworkTurn(&server->networkTurns, &server->throttled, index);
    WakeThrottledBy(server, server->nowNs + TotalWaitNs(server));
  }
}

void Throttle(RelayServer* server, int32_t index) {
  QueueThrottled(server, index);
  UpdateConnInterest(server, index);
}

uint64_t ReadAllowance(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  uint64_t allowance = ForwardChunk;
  uint64_t tokens = TokensAvailable(&conn->bucket, server->nowNs);
  if (tokens < allowance) allowance = tokens;
  if (TotalCapped(server)) {
    if (server->throttled.count + server->refilling.count > 0 && server->throttleServing != index) return 0;
    tokens = TokensAvailable(&server->totalBucket, server->nowNs);
    if (tokens < allowance) allowance = tokens;
    if (TotalQuantum(server) < allowance) allowance = TotalQuantum(server);
  }
  if (allowance < ForwardChunk && allowance < MinimumCappedRead) return 0;
  return allowance;
}

void ForgetThrottled(RelayServer* server, int32_t index) {
  LeaveNetworkTurns(&server->networkTurns, &server->throttled, index);
  RemoveThrottled(&server->refilling, index);
  server->state.conns[index].throttled = 0;
}

// Ends whose own tokens are there again take their turn, in the order they ran out. All
// session buckets refill at one rate, so an end waits here at most the time its
// bucket takes to refill from empty, even behind one whose wait was longer.
void TakeRefilled(RelayServer* server) {
  for (int32_t index = PeekThrottled(&server->refilling); index >= 0;
       index = PeekThrottled(&server->refilling)) {
    if (ThrottledReadyNs(&server->refilling, index) > server->nowNs) return;
    PopThrottled(&server->refilling);
    QueueNetworkTurn(&server->networkTurns, &server->throttled, index);
  }
}
