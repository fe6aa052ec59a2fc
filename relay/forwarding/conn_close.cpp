// Closing: the log line (one per hello, held room or pair; a pair's when its last end
// closes), the descriptor, the slot, and the partner left flushing. On a worker the
// policy thread is told of each end, so its caps count the end until it is gone.
#include "relay/forwarding/conn_close.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "relay/forwarding/conn_interest.h"
#include "relay/forwarding/throttling.h"
#include "relay/forwarding/worker_mail.h"
#include "relay/log/log.h"
#include "relay/log/log_summary.h"
#include "relay/options/endpoint.h"
#include "relay/server/accept_backoff.h"
#include "relay/state/conn_end.h"

// Tears connections down in stages, from a single slot up to a sweep over the whole table.
// CloseRelayConn handles one end and passes a surviving partner to BeginFlushing, which either
// leaves it to drain its pending bytes, moves it on to FinishFlushing, or closes it through
// CloseRelayConn again. One call can therefore release both ends of a pair, so callers must not
// assume that either slot still holds the same connection afterwards. The expiry and state sweeps
// go through the same path.
void FormatConnPeer(const RelayConn* conn, char* out, size_t size) {
  sockaddr_in6 six = {};
  six.sin6_family = AF_INET6;
  six.sin6_port = htons(conn->port);
  memcpy(&six.sin6_addr, conn->address, 16);
  static const uint8_t Ipv4Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (memcmp(conn->address, Ipv4Prefix, 12) == 0) {
    sockaddr_in four = {};
    four.sin_family = AF_INET;
    four.sin_port = htons(conn->port);
    memcpy(&four.sin_addr, conn->address + 12, 4);
    FormatEndpoint((const sockaddr*)&four, out, size);
    return;
  }
  FormatEndpoint((const sockaddr*)&six, out, size);
}

static const char* RoleName(const RelayConn* conn) {
  return HelloRole(&conn->hello) == RelayRoleHost ? "host" : "viewer";
}

static void LogRelayClose(const RelayServer* server, const RelayConn* conn, uint8_t reason) {
  char peer[80];
  // A pair's line is written when its last end closes.
  if (!LogEnabled(LogInfo) || conn->state == ConnPaired) return;
  int floodable = conn->state == ConnHello || reason == CloseRoomEvicted || reason == ClosePairEvicted;
  // Only one limiter is asked per close: hellos and evictions are limited by reason, while other
  // closes share the session limit.
  if (floodable ? !LogLineDue(reason, server->nowMs) : !LogSessionLineDue(LogCloseLine, server->nowMs)) return;
  FormatConnPeer(conn, peer, sizeof(peer));
  double seconds = (double)(server->nowMs - conn->openedMs) / 1000.0;
  if (conn->state == ConnHello) {
    LogEvent(LogInfo, reason < RejectReasonCount ? "reject" : "close", "reason=%s peer=%s seconds=%.3f",
             CloseReasonName(reason), peer, seconds);
    return;
  }
  if (conn->state == ConnWaiting) {
    LogEvent(LogInfo, "close", "room=%08x role=host reason=%s peer=%s seconds=%.3f", conn->roomTag,
             CloseReasonName(reason), peer, seconds);
    return;
  }
  int isHost = HelloRole(&conn->hello) == RelayRoleHost;
  // bytesOut counts what was sent to this end. If the host closes last with bytesOut 10 and
  // peerBytesOut 500, the line reads host_to_viewer=500 and viewer_to_host=10.
  uint64_t toViewer = isHost ? conn->peerBytesOut : conn->bytesOut;
  uint64_t toHost = isHost ? conn->bytesOut : conn->peerBytesOut;
  LogEvent(LogInfo, "close",
           "room=%08x reason=%s host_to_viewer=%" PRIu64 " viewer_to_host=%" PRIu64
           " seconds=%.3f last=%s peer=%s",
           conn->roomTag, CloseReasonName(conn->endReason), toViewer, toHost,
           (double)(server->nowMs - conn->pairedMs) / 1000.0, RoleName(conn), peer);
}

// A pair a worker forwards is closed there; the drain's last sweep, after the workers
// have ended, finds none.
static void CloseHandedPair(RelayServer* server, int32_t index, uint8_t reason) {
  int32_t partner = ReleaseRelayConn(&server->state, index, reason, server->nowMs);
  if (partner >= 0) ReleaseRelayConn(&server->state, partner, reason, server->nowMs);
}

void CloseRelayConn(RelayServer* server, int32_t index, uint8_t reason) {
  RelayConn* conn = &server->state.conns[index];
  if (conn->handedOff) return CloseHandedPair(server, index, reason);
  // Logging comes before the release because the line is built from the slot's state, counters and
  // times.
  LogRelayClose(server, conn, reason);
  if (conn->throttled) ForgetThrottled(server, index);
  if (conn->fd >= 0) {
    close(conn->fd);
    NoteDescriptorFreed(server);
  }
  int32_t partner = ReleaseRelayConn(&server->state, index, reason, server->nowMs);
  SyncBufferedBytes(server);
  if (server->worker != nullptr) PostEndClosed(server, index, reason);
  // This comes last because a hung-up partner is closed from inside this call, by which time this
  // end's slot must already be released.
  if (partner >= 0) BeginFlushing(server, partner);
}

void FinishFlushing(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  // An end that has hung up has no close left to wait for, so it skips the linger.
  if (conn->hungUp) return CloseRelayConn(server, index, conn->endReason);
  shutdown(conn->fd, SHUT_WR);
  conn->state = ConnLinger;
  ExtendRelayLinger(&server->state, index, server->nowMs);
  // The interest is derived from the state, so this must follow the change to ConnLinger, in which
  // the end is read until it closes.
  UpdateConnInterest(server, index);
}

void BeginFlushing(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  if (conn->throttled) ForgetThrottled(server, index);
  // A throttled or held end is not registered for reading, so both marks are cleared or its own
  // close would go unnoticed.
  conn->heldForBudget = 0;
  if (conn->hungUp) return CloseRelayConn(server, index, conn->endReason);
  if (conn->pending.data == nullptr) return FinishFlushing(server, index);
  UpdateConnInterest(server, index);
}

void ExpireRelayConns(RelayServer* server) {
  uint8_t reason = 0;
  int32_t index;
  // One expired connection is fetched at a time, because closing it may also close or re-time its
  // partner.
  while ((index = ExpiredRelayConn(&server->state, server->nowMs, &reason)) >= 0)
    CloseRelayConn(server, index, reason);
}

void CloseRelayConnsIn(RelayServer* server, uint32_t states, uint8_t reason) {
  for (uint32_t i = 0; i < server->state.capacity && server->state.limits.open > 0; i++) {
    // The state is read afresh for each slot, since an earlier close may have changed it. With
    // `states` 0 and a pair in slots 3 and 7, closing 3 may leave 7 flushing, and the sweep closes
    // it on reaching it.
    uint8_t state = server->state.conns[i].state;
    if (state != ConnFree && (states == 0 || (states & ConnStateBit(state))))
      CloseRelayConn(server, (int32_t)i, reason);
  }
}
