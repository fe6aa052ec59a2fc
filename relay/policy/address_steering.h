// Which admission thread's listener the kernel gives a new connection to: by its source
// address (an IPv6 one by its first 64 bits), so that one address's connections are
// accepted by one thread in the order they came, as on one listener.
#pragma once
#include <cstdint>

// Attaches the choice to the SO_REUSEPORT group of `listenFd`, made of `listeners`
// listeners. 0 with errno set when the kernel refused it (connections are then spread by
// address and port).
int SteerByAddress(int listenFd, uint32_t listeners);
