// A paired end is read only while its partner can take what it sends; an end with bytes
// waiting is watched for room to write them.
#include "relay/forwarding/conn_interest.h"

#include <sys/epoll.h>

int PartnerCanTake(const RelayServer* server, const RelayConn* conn) {
  const RelayConn* partner = &server->state.conns[conn->peer];
  return partner->pending.data == nullptr && !partner->hungUp;
}

static int CanRead(const RelayServer* server, const RelayConn* conn) {
  if (conn->hungUp || conn->throttled || conn->heldForBudget) return 0;
  return conn->state != ConnPaired || PartnerCanTake(server, conn);
}

// A hello is read with the events it keeps once paired, so a viewer's 'P' changes no
// registration; a waiting host is only watched for leaving.
static uint32_t InterestFor(const RelayServer* server, const RelayConn* conn) {
  if (conn->state == ConnHello) return EPOLLIN | EPOLLRDHUP;
  if (conn->state == ConnWaiting) return EPOLLRDHUP;
  uint32_t interest = CanRead(server, conn) ? EPOLLIN | EPOLLRDHUP : 0;
  if (conn->pending.data != nullptr) interest |= EPOLLOUT;
  if (conn->state == ConnPaired && server->state.conns[conn->peer].heldForBudget) interest |= EPOLLOUT;
  return interest;
}

void UpdateConnInterest(RelayServer* server, int32_t index) {
  RelayConn* conn = &server->state.conns[index];
  if (conn->hungUp && conn->state == ConnPaired) return;  // taken off the poller
  WatchDescriptor(server, conn->fd, &conn->interest, InterestFor(server, conn),
                  EventData(EventConn, (uint32_t)index, conn->generation));
}
