// The metrics endpoint: a few HTTP/1.1 clients at a time, each answered once and closed.
#pragma once
#include <cstdint>

enum : uint32_t {
  MetricsClientSlots = 8,
  MetricsRequestLimit = 2048,
  MetricsResponseLimit = 16384,
  MetricsClientMs = 5000,
};

struct MetricsClient {
  int fd;  // -1 when the slot is free
  uint32_t interest;
  uint32_t generation;
  uint32_t requestLength;
  uint32_t responseLength, responseSent;
  uint64_t deadlineMs;
  char request[MetricsRequestLimit];
  char response[MetricsResponseLimit];
};

struct MetricsEndpoint {
  int listenFd;  // -1 when metrics are off
  MetricsClient clients[MetricsClientSlots];
};

struct RelayServer;

// Opens the endpoint when --metrics was given. Returns 1, or 0 when it cannot listen.
int OpenMetricsEndpoint(RelayServer* server);
void AcceptMetricsClients(RelayServer* server);
void HandleMetricsClient(RelayServer* server, uint32_t slot, uint32_t generation, uint32_t events);

// Drops clients past their deadline; returns the earliest remaining deadline or UINT64_MAX.
uint64_t ExpireMetricsClients(RelayServer* server);
void CloseMetricsEndpoint(RelayServer* server);
