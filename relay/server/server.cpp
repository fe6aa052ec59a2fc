// Small helpers every part of the running relay uses: event tags, poller registration
// and the clock read once per loop turn.
#include "relay/server/server.h"

#include <sys/epoll.h>

#include <ctime>

// Marks *registered as added to the poller; no event bit uses it.
static const uint32_t WatchRegistered = 1u << 28;

uint64_t EventData(uint8_t kind, uint32_t index, uint32_t generation) {
  return (uint64_t)kind << 56 | (uint64_t)(generation & 0xFFFFFFu) << 32 | index;
}

void WatchDescriptor(RelayServer* server, int fd, uint32_t* registered, uint32_t interest, uint64_t data) {
  if ((*registered & WatchRegistered) && (*registered & ~WatchRegistered) == interest) return;
  epoll_event event = {};
  event.events = interest;
  event.data.u64 = data;
  int operation = (*registered & WatchRegistered) ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (epoll_ctl(server->epollFd, operation, fd, &event) == 0) *registered = interest | WatchRegistered;
}

RelayConn* ConnOfEvent(RelayServer* server, uint32_t index, uint32_t generation) {
  if (index >= server->state.capacity) return nullptr;
  RelayConn* conn = &server->state.conns[index];
  if ((conn->generation & 0xFFFFFFu) != generation) return nullptr;
  if (conn->handedOff) return nullptr;
  return conn;
}

void ReadRelayClock(RelayServer* server) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  server->nowNs = (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
  server->nowMs = server->nowNs / 1000000ull;
}
