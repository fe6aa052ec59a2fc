// A deliberately small HTTP server: one GET per connection, a bounded request, a
// response rendered in place, and a deadline so a stalled scraper cannot hold a slot.
#include "relay/metrics_http.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "relay/metrics.h"
#include "relay/server.h"

// Serves the relay's metrics text over HTTP from a fixed set of client slots, using non-blocking
// sockets and readiness events. Accepting places a connection in a free slot and watches it for
// input; the handler then gathers the request, composes the response inside the slot, sends it and
// closes, waiting for EPOLLOUT only when the socket is full. An fd of -1 marks a free slot, so
// opening must come before the other calls, even with metrics off. Each slot's generation travels
// in its event data, so events for an earlier connection can be told apart.
int OpenMetricsEndpoint(RelayServer* server) {
  MetricsEndpoint* endpoint = &server->metrics;
  endpoint->listenFd = -1;
  for (MetricsClient& client : endpoint->clients) client.fd = -1;
  if (!server->options.metricsEnabled) return 1;
  endpoint->listenFd = OpenListener(&server->options.metrics, 64);
  if (endpoint->listenFd < 0) return 0;
  uint32_t registered = 0;
  WatchDescriptor(server, endpoint->listenFd, &registered, EPOLLIN, EventData(EventMetricsListener, 0, 0));
  return 1;
}

// Raising the generation makes events already queued for this connection stale: if the slot closes
// at generation 5, an event still carrying 5 no longer matches 6. The client must be open.
static void CloseMetricsClient(MetricsClient* client) {
  close(client->fd);
  client->fd = -1;
  client->generation++;
}

static const char* MetricsStatus(const MetricsClient* client) {
  if (strncmp(client->request, "GET ", 4) != 0) return "405 Method Not Allowed";
  const char* path = client->request + 4;
  // Stopping at a question mark lets "/metrics?x=1" match with length 8, while "/metrics/"
  // measures 9 and gets 404.
  size_t length = strcspn(path, " ?\r\n");
  if (length == strlen("/metrics") && strncmp(path, "/metrics", length) == 0) return "200 OK";
  return "404 Not Found";
}

// The body is built first because its length goes into the header. The static buffer is shared
// between calls, so this must run on one thread at a time; the bytes are copied into the client
// before returning.
static void ComposeMetricsResponse(RelayServer* server, MetricsClient* client) {
  static char body[MetricsResponseLimit];
  const char* status = MetricsStatus(client);
  size_t bodyLength = 0;
  // The 256 bytes held back leave space for the header, which takes about 100: 16128 bytes of body
  // still fit the 16384-byte response.
  if (strcmp(status, "200 OK") == 0)
    bodyLength = RenderRelayMetrics(&server->state, body, sizeof(body) - 256);
  else
    bodyLength = (size_t)snprintf(body, sizeof(body), "%s\n", status);
  int head = snprintf(client->response, sizeof(client->response),
                      "HTTP/1.1 %s\r\nContent-Type: text/plain; version=0.0.4\r\nContent-Length: %zu\r\n"
                      "Connection: close\r\n\r\n",
                      status, bodyLength);
  size_t headLength = head > 0 ? (size_t)head : 0;
  if (headLength + bodyLength > sizeof(client->response)) bodyLength = sizeof(client->response) - headLength;
  memcpy(client->response + headLength, body, bodyLength);
  client->responseLength = (uint32_t)(headLength + bodyLength);
  client->responseSent = 0;
}

void AcceptMetricsClients(RelayServer* server) {
  MetricsEndpoint* endpoint = &server->metrics;
  for (;;) {
    int fd = accept4(endpoint->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    uint32_t slot = 0;
    while (slot < MetricsClientSlots && endpoint->clients[slot].fd >= 0) slot++;
    if (slot == MetricsClientSlots) {
      close(fd);  // every slot busy: the scraper retries
      continue;
    }
    MetricsClient* client = &endpoint->clients[slot];
    client->fd = fd;
    client->requestLength = 0;
    client->responseLength = 0;
    client->interest = 0;
    // Set once and not renewed, so reading and sending share the same 5000 ms: a client accepted
    // at 1000 expires at 6000.
    client->deadlineMs = server->nowMs + MetricsClientMs;
    WatchDescriptor(server, fd, &client->interest, EPOLLIN,
                    EventData(EventMetricsClient, slot, client->generation));
  }
}

// Returns 1 when a response can be composed, 0 to wait for more input, and -1 when the peer closed
// early or the socket failed.
static int ReadMetricsRequest(MetricsClient* client) {
  for (;;) {
    // One byte stays free for the terminator that strstr and MetricsStatus need, so at most 2047
    // bytes are stored.
    uint32_t room = MetricsRequestLimit - 1 - client->requestLength;
    if (room == 0) return 1;  // answer what we have: a long request gets 404 or 405
    ssize_t n = recv(client->fd, client->request + client->requestLength, room, 0);
    if (n == 0) return -1;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    client->requestLength += (uint32_t)n;
    client->request[client->requestLength] = 0;
    if (strstr(client->request, "\r\n\r\n") != nullptr || strstr(client->request, "\n\n") != nullptr)
      return 1;
  }
}

static int WriteMetricsResponse(MetricsClient* client) {
  while (client->responseSent < client->responseLength) {
    ssize_t n = send(client->fd, client->response + client->responseSent,
                     client->responseLength - client->responseSent, MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    client->responseSent += (uint32_t)n;
  }
  return 1;
}

void HandleMetricsClient(RelayServer* server, uint32_t slot, uint32_t generation, uint32_t events) {
  MetricsClient* client = &server->metrics.clients[slot];
  if (client->fd < 0 || client->generation != generation) return;
  // A zero response length means the request is still being read. Composing makes it positive, so
  // later events go straight to sending.
  if (client->responseLength == 0) {
    int read = (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) ? ReadMetricsRequest(client) : 0;
    if (read == 0) return;
    if (read < 0) {
      CloseMetricsClient(client);
      return;
    }
    ComposeMetricsResponse(server, client);
  }
  if (WriteMetricsResponse(client) != 0) {
    CloseMetricsClient(client);
    return;
  }
  WatchDescriptor(server, client->fd, &client->interest, EPOLLOUT,
                  EventData(EventMetricsClient, slot, client->generation));
}

uint64_t ExpireMetricsClients(RelayServer* server) {
  uint64_t next = UINT64_MAX;
  for (MetricsClient& client : server->metrics.clients) {
    if (client.fd < 0) continue;
    if (client.deadlineMs <= server->nowMs)
      CloseMetricsClient(&client);
    else if (client.deadlineMs < next)
      next = client.deadlineMs;
  }
  return next;
}

void CloseMetricsEndpoint(RelayServer* server) {
  for (MetricsClient& client : server->metrics.clients)
    if (client.fd >= 0) CloseMetricsClient(&client);
  if (server->metrics.listenFd >= 0) close(server->metrics.listenFd);
  server->metrics.listenFd = -1;
}
