// A deliberately small HTTP server: one GET per connection, a request head checked byte
// by byte, a response rendered in place, and deadlines so a stalled scraper cannot hold
// a slot. After the answer the connection is shut down for writing and read until the
// client closes, so a request body left unread never turns the close into a reset.
#include "relay/metrics/metrics_http.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "relay/forwarding/worker_mail.h"
#include "relay/log/log.h"
#include "relay/metrics/metrics.h"
#include "relay/server/accept_backoff.h"
#include "relay/server/server.h"

int OpenMetricsEndpoint(RelayServer* server) {
  server->metricsListenFd = -1;
  if (!server->options.metricsEnabled) return 1;
  MetricsEndpoint* endpoint = (MetricsEndpoint*)calloc(1, sizeof(MetricsEndpoint));
  if (endpoint == nullptr) return 0;
  for (MetricsClient& client : endpoint->clients) client.fd = -1;
  server->metrics = endpoint;
  server->metricsListenFd = OpenListener(&server->options.metrics, 64, 0);
  if (server->metricsListenFd < 0) return 0;
  uint32_t registered = 0;
  WatchDescriptor(server, server->metricsListenFd, &registered, EPOLLIN,
                  EventData(EventMetricsListener, 0, 0));
  return 1;
}

static void CloseMetricsClient(RelayServer* server, MetricsClient* client) {
  close(client->fd);
  client->fd = -1;
  client->generation++;
  NoteDescriptorFreed(server);
}

// /health is answered by this loop itself, so a balancer's check fails when the relay
// hangs. A draining relay still answers 200: its listener is closed, so new rooms go
// elsewhere anyway, and a failed check would make the balancer cut the sessions it
// lets finish.
// The policy thread's figures with what the forwarding threads have counted.
static size_t RenderSummedMetrics(const RelayServer* server, char* out, size_t size) {
  RelayState summed;
  CopyRelayFigures(&summed, &server->state);
  RelayCounters* counters = &summed.counters;
  summed.bufferedBytes = WorkersBufferedBytes(server);
  AddWorkerCounters(server, &counters->hostToViewerBytes, &counters->viewerToHostBytes, &counters->budgetWaits);
  return RenderRelayMetrics(&summed, out, size);
}

// What a refused client reads, and the warning the operator reads once per cause: a
// balancer whose checks fail here sends no user to this relay until it is restarted right.
static size_t GateRefusalBody(RelayServer* server, const MetricsClient* client, char* body, size_t size) {
  static const char* const Hints[GateRefusalCount] = {
      "",
      "start this relay with --proxy-protocol ADDRESS_OF_THE_BALANCER",
      "add the balancer's address to --proxy-protocol",
      "the balancer sent a malformed PROXY header",
  };
  uint8_t refusal = client->gate.refusal < GateRefusalCount ? client->gate.refusal : GateHeaderBad;
  if (!(server->metrics->refusalsLogged & (1u << refusal))) {
    server->metrics->refusalsLogged |= 1u << refusal;
    LogEvent(LogWarn, "health_check_refused", "reason=%s hint=\"%s\"", MetricsGateRefusalName(refusal),
             Hints[refusal]);
  }
  return (size_t)snprintf(body, size, "%s: %s\n", MetricsGateRefusalName(refusal), Hints[refusal]);
}

static void ComposeMetricsResponse(RelayServer* server, MetricsClient* client, int verdict) {
  static char body[MetricsResponseLimit];
  const char* status = verdict == RequestRefusedAtGate ? MetricsGateStatus(client->gate.refusal)
                                                       : MetricsVerdictStatus((uint8_t)verdict);
  size_t bodyLength = 0;
  if (verdict == RequestRefusedAtGate)
    bodyLength = GateRefusalBody(server, client, body, sizeof(body));
  else if (verdict == RequestGetMetrics)
    bodyLength = RenderSummedMetrics(server, body, sizeof(body) - 256);
  else if (verdict == RequestGetHealth)
    bodyLength = (size_t)snprintf(body, sizeof(body), "%s\n", server->draining ? "draining" : "ok");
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
  client->phase = MetricsAnswering;
}

// A free slot of the client's kind, or the one whose client goes to make room: the
// oldest answered one if any, else the oldest still sending its request.
static uint32_t MetricsSlotForNewClient(RelayServer* server, int fromBalancer) {
  MetricsEndpoint* endpoint = server->metrics;
  uint32_t first = fromBalancer ? MetricsSharedSlots : 0;
  uint32_t end = fromBalancer ? MetricsClientSlots : MetricsSharedSlots;
  uint32_t oldest = first, oldestDraining = end;
  for (uint32_t slot = first; slot < end; slot++) {
    const MetricsClient* client = &endpoint->clients[slot];
    if (client->fd < 0) return slot;
    if (client->acceptedMs < endpoint->clients[oldest].acceptedMs) oldest = slot;
    if (client->phase == MetricsDraining &&
        (oldestDraining == end || client->acceptedMs < endpoint->clients[oldestDraining].acceptedMs))
      oldestDraining = slot;
  }
  uint32_t slot = oldestDraining < end ? oldestDraining : oldest;
  CloseMetricsClient(server, &endpoint->clients[slot]);
  return slot;
}

static int IsListedBalancer(const RelayServer* server, const sockaddr_storage* from) {
  uint8_t mapped[16];
  uint16_t port = 0;
  MapEndpointAddress((const sockaddr*)from, mapped, &port);
  return IsProxySource(&server->options.proxySources, mapped);
}

void AcceptMetricsClients(RelayServer* server) {
  MetricsEndpoint* endpoint = server->metrics;
  for (int accepted = 0; accepted < 64; accepted++) {
    sockaddr_storage from = {};
    socklen_t fromLength = sizeof(from);
    int fd = accept4(server->metricsListenFd, (sockaddr*)&from, &fromLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) BackOffAccepting(server, server->metricsListenFd);
      return;
    }
    NoteAcceptWorked(server);
    int proxyProtocolOn = server->options.proxySources.count > 0;
    int fromBalancer = proxyProtocolOn && IsListedBalancer(server, &from);
    uint32_t slot = MetricsSlotForNewClient(server, fromBalancer);
    MetricsClient* client = &endpoint->clients[slot];
    client->fd = fd;
    client->phase = MetricsReading;
    StartMetricsGate(&client->gate, proxyProtocolOn, fromBalancer);
    StartMetricsRequest(&client->request);
    client->responseLength = 0;
    client->interest = 0;
    client->acceptedMs = server->nowMs;
    client->deadlineMs = server->nowMs + MetricsClientMs;
    WatchDescriptor(server, fd, &client->interest, EPOLLIN | EPOLLRDHUP,
                    EventData(EventMetricsClient, slot, client->generation));
  }
}

// Returns a verdict once the head is judged, RequestIncomplete while more is to come,
// or -1 when the client closed or failed first.
static int ReadMetricsRequest(MetricsClient* client) {
  uint8_t bytes[4096];
  for (;;) {
    ssize_t n = recv(client->fd, bytes, sizeof(bytes), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return RequestIncomplete;
    if (n <= 0) return -1;
    size_t used = 0;
    FeedMetricsGate(&client->gate, bytes, (size_t)n, &used);
    if (client->gate.phase == GateShut) return RequestRefusedAtGate;
    if (client->gate.phase != GateOpen) continue;
    size_t headUsed = 0;
    MetricsRequestVerdict verdict =
        FeedMetricsRequest(&client->request, bytes + used, (size_t)n - used, &headUsed);
    if (verdict != RequestIncomplete) return verdict;  // bytes past the head are dropped
  }
}

static int WriteMetricsResponse(MetricsClient* client) {
  while (client->responseSent < client->responseLength) {
    ssize_t n = send(client->fd, client->response + client->responseSent,
                     client->responseLength - client->responseSent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    client->responseSent += (uint32_t)n;
  }
  return 1;
}

// Returns 1 once the client closed or failed, 0 while it may send more.
static int DiscardMetricsInput(MetricsClient* client) {
  uint8_t bytes[4096];
  for (;;) {
    ssize_t n = recv(client->fd, bytes, sizeof(bytes), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n <= 0) return 1;
  }
}

static void FinishMetricsAnswer(RelayServer* server, uint32_t slot) {
  MetricsClient* client = &server->metrics->clients[slot];
  shutdown(client->fd, SHUT_WR);
  client->phase = MetricsDraining;
  client->deadlineMs = server->nowMs + MetricsDrainMs;
  if (DiscardMetricsInput(client)) return CloseMetricsClient(server, client);
  WatchDescriptor(server, client->fd, &client->interest, EPOLLIN | EPOLLRDHUP,
                  EventData(EventMetricsClient, slot, client->generation));
}

static void AnswerMetricsClient(RelayServer* server, uint32_t slot) {
  MetricsClient* client = &server->metrics->clients[slot];
  int written = WriteMetricsResponse(client);
  if (written < 0) return CloseMetricsClient(server, client);
  if (written > 0) return FinishMetricsAnswer(server, slot);
  WatchDescriptor(server, client->fd, &client->interest, EPOLLOUT,
                  EventData(EventMetricsClient, slot, client->generation));
}

void HandleMetricsClient(RelayServer* server, uint32_t slot, uint32_t generation, uint32_t events) {
  if (server->metrics == nullptr || slot >= MetricsClientSlots) return;
  MetricsClient* client = &server->metrics->clients[slot];
  if (client->fd < 0 || client->generation != generation) return;
  if (client->phase == MetricsDraining) {
    if (DiscardMetricsInput(client)) CloseMetricsClient(server, client);
    return;
  }
  if (client->phase == MetricsReading) {
    if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP))) return;
    int verdict = ReadMetricsRequest(client);
    if (verdict < 0) return CloseMetricsClient(server, client);
    if (verdict == RequestIncomplete) return;
    ComposeMetricsResponse(server, client, verdict);
  }
  AnswerMetricsClient(server, slot);
}

void ExpireMetricsClients(RelayServer* server) {
  if (server->metrics == nullptr) return;
  for (MetricsClient& client : server->metrics->clients)
    if (client.fd >= 0 && client.deadlineMs <= server->nowMs) CloseMetricsClient(server, &client);
}

uint64_t NextMetricsDeadline(const RelayServer* server) {
  uint64_t next = UINT64_MAX;
  if (server->metrics == nullptr) return next;
  for (const MetricsClient& client : server->metrics->clients)
    if (client.fd >= 0 && client.deadlineMs < next) next = client.deadlineMs;
  return next;
}

void CloseMetricsEndpoint(RelayServer* server) {
  if (server->metrics == nullptr) return;
  for (MetricsClient& client : server->metrics->clients)
    if (client.fd >= 0) CloseMetricsClient(server, &client);
  if (server->metricsListenFd >= 0) close(server->metricsListenFd);
  server->metricsListenFd = -1;
  free(server->metrics);
  server->metrics = nullptr;
}
