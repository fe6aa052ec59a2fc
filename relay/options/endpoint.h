// Socket addresses as the relay reads and prints them: "1.2.3.4:PORT" or "[::1]:PORT".
#pragma once
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

struct RelayEndpoint {
  sockaddr_storage address;
  socklen_t length;
};

// Parses a numeric IPv4 or bracketed IPv6 address with a port 0..65535. Returns 1 or 0.
int ParseEndpoint(const char* text, RelayEndpoint* endpoint);

// Writes the address and port into out (at least 64 bytes), e.g. "[::1]:21127".
void FormatEndpoint(const sockaddr* address, char* out, size_t size);

// The address as 16 bytes (IPv4 mapped into IPv6, so both families count alike) and its port.
void MapEndpointAddress(const sockaddr* address, uint8_t out[16], uint16_t* port);

// A non-blocking listening socket bound to endpoint, or -1 with errno set; with sharePort,
// other listeners of this process may bind the same port (SO_REUSEPORT) and share its
// connections.
int OpenListener(const RelayEndpoint* endpoint, int backlog, int sharePort);

// The address a socket is bound to, formatted.
void FormatBoundEndpoint(int fd, char* out, size_t size);
