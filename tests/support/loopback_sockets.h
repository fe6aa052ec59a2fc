// Test support (Linux): loopback TCP with time limits on every wait, and the
// stand-ins for broken relays: a port that refuses, a listener that never
// answers, and a plain listener the test answers by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A listening socket on 127.0.0.1 at a free port; -1 on failure.
int ListenLoopback(int backlog, uint16_t* port);

// The next connection on the listener within the time limit; -1 when none came.
int AcceptWithin(int listener, int milliseconds);

// A blocking connection to 127.0.0.1:port with TCP_NODELAY; -1 on failure.
int ConnectLoopback(uint16_t port);

int SendBytes(int socket, const Bytes& bytes);

// Exactly count bytes within the time limit, appended to *out. 0 on time-out or close.
int ReceiveBytes(int socket, size_t count, int milliseconds, Bytes* out);

// 1 when the other end closes (or resets) within the time limit; whatever
// arrived before is appended to *before.
int AwaitPeerClose(int socket, int milliseconds, Bytes* before);

// A port held by a bound socket that never listens: every connection to it is
// refused, and no other program can take the port meanwhile. Returns the socket.
int BindRefusingPort(uint16_t* port);

// A listener whose accept queue is full, so the SYN of any further connection
// is dropped and the connection attempt never gets an answer.
struct SilentListener {
  int listener = -1;
  std::vector<int> fillers;
  uint16_t port = 0;
};
int OpenSilentListener(SilentListener* silent);
void CloseSilentListener(SilentListener* silent);

void CloseSocket(int* socket);
