// Admitting an accepted connection: the caps, making room by eviction, and the hello
// that has already arrived.
#pragma once
#include <sys/socket.h>

#include <cstdint>

#include "relay/server/server.h"

// Admits an accepted connection as coming from `address` (the socket's peer, or the
// user named by a PROXY header): caps, then the hello.
void AdmitAccepted(RelayServer* server, int fd, const sockaddr* address);

// Like AdmitAccepted for a connection whose first bytes (`early`, maybe none) were read
// by an admission thread.
void AdmitWithEarlyHello(RelayServer* server, int fd, const sockaddr* address, const RelayHello* early);

// Admits a connection an admission thread counted under the connection caps and read the
// whole hello of, accepted at openedMs. 0 when refused (its count is the caller's to give back).
int AdmitHandedHello(RelayServer* server, int fd, const sockaddr* address, const RelayHello* hello,
                     uint64_t openedMs);

// Closes the oldest unfinished hello that may give way now; 0 when there is none.
int EvictOldestHello(RelayServer* server);

// For a newcomer whose address is not known yet: closes the oldest pair of the network
// holding far the most paired ends, or else the oldest waiting room of the network holding
// the most rooms when it holds more than one; 0 when none is closed.
int EvictHolderBlind(RelayServer* server);

// Closes both ends of the pair `index` belongs to as evicted (on its worker when handed off).
void EvictPair(RelayServer* server, int32_t index);
