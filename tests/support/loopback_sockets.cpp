// Loopback sockets for the rendezvous tests, every wait bounded by poll.
#include "tests/support/loopback_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

static long long NowMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Port 0 lets the kernel pick a free port and getsockname reads the choice back; *port is written
// only on success. The socket is bound but not listening: ListenLoopback adds that step,
// BindRefusingPort leaves it out on purpose.
static int BindLoopback(uint16_t* port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  sockaddr_in address = LoopbackAddress(0);
  socklen_t size = sizeof(address);
  if (bind(socket, (sockaddr*)&address, sizeof(address)) != 0 ||
      getsockname(socket, (sockaddr*)&address, &size) != 0) {
    close(socket);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return socket;
}

int ListenLoopback(int backlog, uint16_t* port) {
  int listener = BindLoopback(port);
  if (listener >= 0 && listen(listener, backlog) != 0) CloseSocket(&listener);
  return listener;
}

static int WaitReadable(int socket, long long deadline) {
  for (;;) {
    long long left = deadline - NowMilliseconds();
    // A negative time-out would make poll wait forever. With 0 it still reports input that has
    // already arrived.
    if (left < 0) left = 0;
    pollfd ready = {socket, POLLIN, 0};
    int count = poll(&ready, 1, (int)left);
    if (count < 0 && errno == EINTR) continue;
    // A close or an error also counts as readable, so the caller's next call on the socket has to
    // tell them from data.
    return count > 0;
  }
}

int AcceptWithin(int listener, int milliseconds) {
  if (!WaitReadable(listener, NowMilliseconds() + milliseconds)) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectLoopback(uint16_t port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  sockaddr_in address = LoopbackAddress(port);
  if (connect(socket, (sockaddr*)&address, sizeof(address)) != 0) {
    close(socket);
    return -1;
  }
  int noDelay = 1;
  // Without this, small writes could be held back and merged, which would undo sends split on
  // purpose.
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
  return socket;
}

int SendBytes(int socket, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the test program.
    ssize_t sent = send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return 0;
    done += (size_t)sent;
  }
  return 1;
}

int ReceiveBytes(int socket, size_t count, int milliseconds, Bytes* out) {
  long long deadline = NowMilliseconds() + milliseconds;
  size_t done = 0;
  while (done < count) {
    if (!WaitReadable(socket, deadline)) return 0;
    unsigned char bytes[4096];
    // Never asks for more than is still missing, so bytes of a following message stay in the
    // socket: for a count of 5000, at most 4096 and then only the rest.
    size_t want = count - done < sizeof(bytes) ? count - done : sizeof(bytes);
    ssize_t got = recv(socket, bytes, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    out->insert(out->end(), bytes, bytes + got);
    done += (size_t)got;
  }
  return 1;
}

int AwaitPeerClose(int socket, int milliseconds, Bytes* before) {
  long long deadline = NowMilliseconds() + milliseconds;
  for (;;) {
    if (!WaitReadable(socket, deadline)) return 0;
    unsigned char bytes[4096];
    ssize_t got = recv(socket, bytes, sizeof(bytes), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 1;
    before->insert(before->end(), bytes, bytes + got);
  }
}

int BindRefusingPort(uint16_t* port) { return BindLoopback(port); }

static int ConnectWithoutWaiting(uint16_t port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  sockaddr_in address = LoopbackAddress(port);
  connect(socket, (sockaddr*)&address, sizeof(address));
  return socket;
}

// A failed connection attempt also ends poll's wait, so SO_ERROR decides whether the socket is
// really connected.
static int Established(int socket, int milliseconds) {
  pollfd ready = {socket, POLLOUT, 0};
  if (poll(&ready, 1, milliseconds) <= 0) return 0;
  int error = 0;
  socklen_t size = sizeof(error);
  return getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Fills the accept queue until a connection attempt stays unanswered.
int OpenSilentListener(SilentListener* silent) {
  silent->listener = ListenLoopback(0, &silent->port);
  if (silent->listener < 0) return 0;
  for (int attempt = 0; attempt < 16; attempt++) {
    int filler = ConnectWithoutWaiting(silent->port);
    if (filler < 0) return 0;
    silent->fillers.push_back(filler);
    // Nothing accepts these connections, so they pile up in the queue. The first one not
    // established within 300 ms shows that it is full, and it is kept with the others.
    if (!Established(filler, 300)) return 1;
  }
  return 0;
}

void CloseSilentListener(SilentListener* silent) {
  for (int& filler : silent->fillers) CloseSocket(&filler);
  silent->fillers.clear();
  CloseSocket(&silent->listener);
}

void CloseSocket(int* socket) {
  if (*socket >= 0) close(*socket);
  *socket = -1;
}
