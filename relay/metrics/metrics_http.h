// The metrics endpoint: a few HTTP/1.1 clients at a time, each answered once and closed.
#pragma once
#include <cstdint>

#include "relay/metrics/metrics_gate.h"
#include "relay/wire/metrics_request.h"

// Clients from the balancers --proxy-protocol lists have slots of their own, so a flood
// of other clients can never close a health check before its answer.
enum : uint32_t {
  MetricsSharedSlots = 8,
  MetricsBalancerSlots = 4,
  MetricsClientSlots = MetricsSharedSlots + MetricsBalancerSlots,
  MetricsResponseLimit = 16384,
  MetricsClientMs = 5000,
  MetricsDrainMs = 1000,  // after the answer, how long what the client still sends is read
};

enum MetricsClientPhase : uint8_t {
  MetricsReading,    // the request head
  MetricsAnswering,  // the response
  MetricsDraining,   // answered and shut down for writing: reading to the client's close
};

struct MetricsClient {
  int fd;  // -1 when the slot is free
  uint8_t phase;
  uint32_t interest;
  uint32_t generation;
  uint32_t responseLength, responseSent;
  uint64_t acceptedMs;
  uint64_t deadlineMs;
  MetricsGate gate;
  MetricsRequest request;
  char response[MetricsResponseLimit];
};

// The endpoint's clients; its listener is the server's metricsListenFd.
struct MetricsEndpoint {
  MetricsClient clients[MetricsClientSlots];
  uint32_t refusalsLogged;  // a bit per MetricsGateRefusal already written to the log
};

// A verdict past the request reader's own: the gate refused what came before the request.
enum : int { RequestRefusedAtGate = 0x100 };

struct RelayServer;

// Opens the endpoint when --metrics was given. Returns 1, or 0 when it cannot listen.
int OpenMetricsEndpoint(RelayServer* server);

// Accepts waiting clients; when every slot of the client's kind (balancer or other) is
// taken, the oldest client of that kind (one already answered before one still sending)
// makes room, so a stalled client cannot keep a scraper out.
void AcceptMetricsClients(RelayServer* server);
void HandleMetricsClient(RelayServer* server, uint32_t slot, uint32_t generation, uint32_t events);

// Drops clients past their deadline.
void ExpireMetricsClients(RelayServer* server);

// The earliest client deadline, or UINT64_MAX.
uint64_t NextMetricsDeadline(const RelayServer* server);
void CloseMetricsEndpoint(RelayServer* server);
