// Test support: a connected TCP socket pair on 127.0.0.1 and exact reads and
// writes of raw bytes, for driving the channel from the other end.
#pragma once

#include "session/win32.h"

#include <cstdint>

struct LoopbackPair {
  SOCKET local;  // the end the code under test uses
  SOCKET peer;   // the end the test drives by hand
};

// Winsock 2.2 for the whole test program; 1 on success.
int StartWinsock();

// Both ends blocking, TCP_NODELAY, with a 30-second receive time-out so that a
// fault ends a test instead of hanging it. 1 on success.
int OpenLoopbackPair(LoopbackPair* pair);
void CloseLoopbackPair(LoopbackPair* pair);

// A listening socket on 127.0.0.1 at a free port; the port is written to *port.
SOCKET ListenOnFreePort(uint16_t* port);

// Exact raw transfers; 1 when every byte went through.
int SendRaw(SOCKET socket, const unsigned char* bytes, int count);
int ReceiveRaw(SOCKET socket, unsigned char* bytes, int count);

// 1 when the other side has closed or shut down sending and nothing is left to read.
int PeerHasClosed(SOCKET socket);

// Waits until the code reading from socket has taken every byte that arrived
// on it: after part of a frame, that reader is then waiting for the rest. 1 once
// nothing is left unread, 0 when bytes were still waiting after the limit.
int AwaitEverythingRead(SOCKET socket, int milliseconds);
