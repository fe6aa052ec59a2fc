// Accepting: each connection goes to the PROXY intake when a listed balancer sent it,
// else to admission; out of descriptors, the oldest pending connection gives its up.
#include "relay/policy/accept.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "relay/forwarding/kernel_buffers.h"
#include "relay/policy/admission.h"
#include "relay/policy/proxy_intake.h"
#include "relay/server/accept_backoff.h"
#include "relay/state/eviction.h"

void PrepareRelayListener(int listenFd) {
  int one = 1;
  linger abort = {1, 0};
  setsockopt(listenFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(listenFd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  LimitUnsentBytes(listenFd);
}

// Out of descriptors: the older of the oldest unfinished hello and the oldest header in
// the PROXY intake gives its descriptor up, or else the biggest holder's oldest pair or
// waiting room (EvictHolderBlind). Returns 1 when accepting may be tried again.
static int EvictForDescriptor(RelayServer* server) {
  int32_t hello = EvictableHello(&server->state, server->turn);
  int32_t header = EvictableIntakeConn(server);
  if (header >= 0 &&
      (hello < 0 || server->proxyIntake->slots[header].openedMs < server->state.conns[hello].openedMs)) {
    EvictIntakeConn(server, header);
    return 1;
  }
  return EvictOldestHello(server) || EvictHolderBlind(server);
}

void AcceptRelayConns(RelayServer* server) {
  for (int accepted = 0; accepted < 256; accepted++) {
    sockaddr_storage address;
    socklen_t length = sizeof(address);
    int fd = accept4(server->listenFd, (sockaddr*)&address, &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      NoteAcceptWorked(server);
      if (server->admission == nullptr) server->state.admissionAccepted[0]++;
      if (TakeProxiedConn(server, fd, (const sockaddr*)&address)) continue;
      AdmitAccepted(server, fd, (const sockaddr*)&address);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EMFILE && errno != ENFILE) return;
    if (EvictForDescriptor(server)) continue;
    return BackOffAccepting(server, server->listenFd);
  }
}
