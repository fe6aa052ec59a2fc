// Admitting an accepted connection: the caps, making room by eviction, and the hello
// that has already arrived.
#pragma once
#include <sys/socket.h>

#include <cstdint>

#include "relay/server/server.h"

// Admits an accepted connection as coming from `address` (the socket's peer, or the
// user named by a PROXY header): caps, then the hello.
void AdmitAccepted(RelayServer* server, int fd, const sockaddr* address);

// Admits a connection an admission thread read the whole hello of, accepted at openedMs.
void AdmitHandedHello(RelayServer* server, int fd, const sockaddr* address, const RelayHello* hello,
                      uint64_t openedMs);

// Closes the oldest unfinished hello that may give way now; 0 when there is none.
int EvictOldestHello(RelayServer* server);

// For a newcomer whose address is not known yet: closes the oldest pair of the network
// holding far the most paired ends, or else the oldest waiting room of the network holding
// the most rooms when it holds more than one; 0 when none is closed.
int EvictHolderBlind(RelayServer* server);

// Closes both ends of the pair `index` belongs to as evicted (on its worker when handed off).
void EvictPair(RelayServer* server, int32_t index);
