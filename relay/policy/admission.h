// Admitting an accepted connection: the caps, making room by eviction, and the hello
// that has already arrived.
#pragma once
#include <sys/socket.h>

#include <cstdint>

#include "relay/server/server.h"

// Admits an accepted connection as coming from `address` (the socket's peer, or the
// user named by a PROXY header): caps, then the hello.
void AdmitAccepted(RelayServer* server, int fd, const sockaddr* address);

// Closes the oldest unfinished hello that may give way now; 0 when there is none.
int EvictOldestHello(RelayServer* server);

// Closes the oldest waiting room of the address holding the most when it holds more than
// one; 0 when none is closed.
int EvictRoomBlind(RelayServer* server);
