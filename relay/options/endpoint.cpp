// Numeric endpoints only: the relay resolves no names, so start-up never waits on DNS.
#include "relay/options/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns endpoint text into socket addresses and back, and opens listening sockets on them. A
// leading '[' selects the IPv6 parser and anything else the IPv4 one; both split off the host, let
// inet_pton judge it and leave the port to ParsePort. That check insists on a leading digit
// because strtol would also take blanks and signs. The parsed family and length are what
// OpenListener later hands to socket and bind, so an endpoint must have parsed successfully first.
static int ParsePort(const char* text, uint16_t* port) {
  if (text[0] < '0' || text[0] > '9' || strlen(text) > 5) return 0;
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (*end != 0 || value > 65535) return 0;
  *port = (uint16_t)value;
  return 1;
}

static int ParseIpv6Endpoint(const char* text, RelayEndpoint* endpoint) {
  const char* close = strchr(text, ']');
  char host[64];
  uint16_t port = 0;
  // For "[::1]:21127" the closing bracket is at index 4, which gives a host length of 3 without
  // the brackets.
  size_t hostLength = close == nullptr ? 0 : (size_t)(close - text - 1);
  if (close == nullptr || close[1] != ':' || hostLength == 0 || hostLength >= sizeof(host)) return 0;
  memcpy(host, text + 1, hostLength);
  host[hostLength] = 0;
  sockaddr_in6* six = (sockaddr_in6*)&endpoint->address;
  // Clearing first leaves flow information and scope id at zero. It also means that a failed parse
  // does not preserve the endpoint's earlier content.
  memset(endpoint, 0, sizeof(*endpoint));
  if (inet_pton(AF_INET6, host, &six->sin6_addr) != 1 || !ParsePort(close + 2, &port)) return 0;
  six->sin6_family = AF_INET6;
  six->sin6_port = htons(port);
  endpoint->length = sizeof(sockaddr_in6);
  return 1;
}

static int ParseIpv4Endpoint(const char* text, RelayEndpoint* endpoint) {
  // An IPv6 address without brackets, such as "::1:80", splits at its last colon into "::1", which
  // inet_pton then refuses as IPv4.
  const char* colon = strrchr(text, ':');
  char host[32];
  uint16_t port = 0;
  size_t hostLength = colon == nullptr ? 0 : (size_t)(colon - text);
  if (colon == nullptr || hostLength == 0 || hostLength >= sizeof(host)) return 0;
  memcpy(host, text, hostLength);
  host[hostLength] = 0;
  sockaddr_in* four = (sockaddr_in*)&endpoint->address;
  memset(endpoint, 0, sizeof(*endpoint));
  if (inet_pton(AF_INET, host, &four->sin_addr) != 1 || !ParsePort(colon + 1, &port)) return 0;
  four->sin_family = AF_INET;
  four->sin_port = htons(port);
  endpoint->length = sizeof(sockaddr_in);
  return 1;
}

int ParseEndpoint(const char* text, RelayEndpoint* endpoint) {
  if (text[0] == '[') return ParseIpv6Endpoint(text, endpoint);
  return ParseIpv4Endpoint(text, endpoint);
}

// Any family other than AF_INET6 is read as IPv4, so callers must pass one of these two.
void FormatEndpoint(const sockaddr* address, char* out, size_t size) {
  char host[INET6_ADDRSTRLEN] = "?";
  if (address->sa_family == AF_INET6) {
    const sockaddr_in6* six = (const sockaddr_in6*)address;
    inet_ntop(AF_INET6, &six->sin6_addr, host, sizeof(host));
    snprintf(out, size, "[%s]:%u", host, ntohs(six->sin6_port));
    return;
  }
  const sockaddr_in* four = (const sockaddr_in*)address;
  inet_ntop(AF_INET, &four->sin_addr, host, sizeof(host));
  snprintf(out, size, "%s:%u", host, ntohs(four->sin_port));
}

void MapEndpointAddress(const sockaddr* address, uint8_t out[16], uint16_t* port) {
  memset(out, 0, 16);
  if (address->sa_family == AF_INET6) {
    const sockaddr_in6* six = (const sockaddr_in6*)address;
    memcpy(out, &six->sin6_addr, 16);
    *port = ntohs(six->sin6_port);
    return;
  }
  const sockaddr_in* four = (const sockaddr_in*)address;
  out[10] = 0xFF;
  out[11] = 0xFF;
  memcpy(out + 12, &four->sin_addr, 4);
  *port = ntohs(four->sin_port);
}

int OpenListener(const RelayEndpoint* endpoint, int backlog, int sharePort) {
  int family = endpoint->address.ss_family;
  int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  int zero = 0;
  // These options must be set before bind to affect it; SO_REUSEADDR lets a restarted relay bind
  // while old connections linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (sharePort) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
  // "[::]" serves IPv4 clients too, whatever the system default.
  if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
  if (bind(fd, (const sockaddr*)&endpoint->address, endpoint->length) != 0 || listen(fd, backlog) != 0) {
    // close may change errno, so the reason for the failure is kept for the caller.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Asking the socket itself shows the port the system picked when the endpoint was given port 0.
void FormatBoundEndpoint(int fd, char* out, size_t size) {
  sockaddr_storage bound;
  socklen_t length = sizeof(bound);
  memset(&bound, 0, sizeof(bound));
  if (getsockname(fd, (sockaddr*)&bound, &length) != 0) {
    snprintf(out, size, "?");
    return;
  }
  FormatEndpoint((const sockaddr*)&bound, out, size);
}
