// The TCP connection to the relay: IPv4 only, the first resolved address only,
// a non-blocking connect polled in 100-ms slices so that a stop is seen between them.
#include "session/app_state.h"
#include "session/relay_endpoint.h"
#include "session/session.h"

constexpr int ConnectWaitPasses = 60;
constexpr int ConnectWaitMilliseconds = 100;

static int ResolveRelay(addrinfo** result) {
  addrinfo hints = {};
  hints.ai_flags = 0;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = 0;
  *result = nullptr;
  if (getaddrinfo(RelayHost, RelayPort, &hints, result) != 0) return 0;
  return *result != nullptr;
}

static void SetSocketBlocking(SOCKET socket, int blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  ioctlsocket(socket, FIONBIO, &nonBlocking);
}

static int ConnectionSucceeded(SOCKET socket) {
  int error = 0;
  int size = sizeof(error);
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, (char*)&error, &size) != 0) return 0;
  return error == 0;
}

// A refusal shows as an exception (-1); writability ends the wait either way.
static int AwaitConnection(SOCKET socket) {
  for (int pass = 0; pass < ConnectWaitPasses; pass++) {
    if (IsStopRequested()) return 0;
    int ready = WaitSocket(socket, 1, ConnectWaitMilliseconds);
    if (ready < 0) return 0;
    if (ready > 0) return ConnectionSucceeded(socket);
  }
  return 0;
}

static void SetNoDelay(SOCKET socket) {
  BOOL noDelay = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, (const char*)&noDelay, sizeof(noDelay));
}

int ConnectToRelay() {
  addrinfo* address = nullptr;
  if (!ResolveRelay(&address)) return 0;
  SOCKET relay = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (relay == INVALID_SOCKET) {
    freeaddrinfo(address);
    return 0;
  }
  SetSocketBlocking(relay, 0);
  PublishChannelSocket(relay);
  int started = connect(relay, address->ai_addr, (int)address->ai_addrlen);
  freeaddrinfo(address);
  int connected = started == 0 || AwaitConnection(relay);
  SetSocketBlocking(relay, 1);
  SetNoDelay(relay);
  SetSocketTimeouts(relay, 10000);
  return connected && !IsStopRequested();
}
