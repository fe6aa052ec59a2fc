// A connection up to pairing: reading the hello, answering 'W' and 'P', handing a new
// pair to a worker when there are any; and the dispatch of every connection's events by
// its state. Everything after 'P' belongs to forward.cpp.
#include "relay/policy/connection.h"

#include <sys/socket.h>

#include <cerrno>

#include "relay/forwarding/conn_close.h"
#include "relay/forwarding/conn_interest.h"
#include "relay/forwarding/forward.h"
#include "relay/forwarding/worker_mail.h"
#include "relay/log/log.h"
#include "relay/log/log_summary.h"
#include "relay/state/pairing.h"

// Held and paired ends close gracefully again, so that what they are owed is delivered.
static void CloseGracefully(const RelayConn* conn) {
  linger graceful = {0, 0};
  setsockopt(conn->fd, SOL_SOCKET, SO_LINGER, &graceful, sizeof(graceful));
}

static int SendReply(const RelayConn* conn, char reply) {
  return send(conn->fd, &reply, 1, MSG_NOSIGNAL) == 1;
}

static void AnswerHeld(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  if (!SendReply(conn, RelayWaiting)) return CloseRelayConn(server, index, CloseHostLeft);
  UpdateConnInterest(server, index);
  if (!LogEnabled(LogInfo) || !LogSessionLineDue(LogHoldLine, server->nowMs)) return;
  char peer[80];
  FormatConnPeer(conn, peer, sizeof(peer));
  LogEvent(LogInfo, "hold", "room=%08x peer=%s", conn->roomTag, peer);
}

// The viewer hears first: it is the one waiting on this step. Its bytes cannot reach
// the host before the host's 'P', since both replies go out before any forwarding.
static void AnswerPaired(RelayServer* server, int32_t viewer) {
  RelayConn* v = &server->state.conns[viewer];
  int32_t host = v->peer;
  uint32_t hostGeneration = server->state.conns[host].generation;
  if (!SendReply(v, RelayPaired)) return CloseRelayConn(server, viewer, CloseViewerFailed);
  if (!SendReply(&server->state.conns[host], RelayPaired)) return CloseRelayConn(server, host, CloseHostFailed);
  UpdateConnInterest(server, viewer);
  UpdateConnInterest(server, host);
  if (!LogEnabled(LogInfo) || server->state.conns[host].generation != hostGeneration) return;
  if (!LogSessionLineDue(LogPairLine, server->nowMs)) return;
  char hostPeer[80], viewerPeer[80];
  FormatConnPeer(&server->state.conns[host], hostPeer, sizeof(hostPeer));
  FormatConnPeer(v, viewerPeer, sizeof(viewerPeer));
  LogEvent(LogInfo, "pair", "room=%08x host=%s viewer=%s waited=%.3f", v->roomTag, hostPeer, viewerPeer,
           (double)(server->nowMs - server->state.conns[host].openedMs) / 1000.0);
}

static void StartForwarding(RelayServer* server, int32_t viewer) {
  RelayConn* v = &server->state.conns[viewer];
  uint32_t generation = v->generation;
  AnswerPaired(server, viewer);
  if (server->workers == nullptr || v->generation != generation || v->state != ConnPaired) return;
  HandPairToWorker(server, viewer);
}

void TakeHelloBytes(RelayServer* server, int32_t index, const uint8_t* bytes, size_t length) {
  size_t used = 0;
  uint8_t reason = 0;
  switch (FeedRelayHello(&server->state, index, bytes, length, &used, server->nowMs, &reason)) {
    case StepNeedMore:
      return;
    case StepHeld:
      CloseGracefully(&server->state.conns[index]);
      return AnswerHeld(server, index);
    case StepPaired:
      CloseGracefully(&server->state.conns[index]);
      return StartForwarding(server, index);
    case StepRejected:
      return CloseRelayConn(server, index, reason);
  }
}

void ReadRelayHello(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  uint8_t bytes[RelayHelloLength];
  ssize_t n = recv(conn->fd, bytes, HelloBytesWanted(&conn->hello), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) return CloseRelayConn(server, index, RejectHelloIncomplete);
  TakeHelloBytes(server, index, bytes, (size_t)n);
}

void HandleRelayConnEvent(RelayServer* server, uint32_t index, uint32_t generation, uint32_t events) {
  RelayConn* conn = ConnOfEvent(server, index, generation);
  if (conn == nullptr) return;
  if (conn->state == ConnHello) return ReadRelayHello(server, (int32_t)index);
  if (conn->state == ConnWaiting) return CloseRelayConn(server, (int32_t)index, CloseHostLeft);
  HandleForwardingEvent(server, (int32_t)index, events);
}
