// Relay connections from accept to close: admission, the hello and its replies, and
// the single close path that writes the log line.
#pragma once
#include <sys/socket.h>

#include <cstdint>

#include "relay/server.h"

// Options every accepted connection inherits: Nagle off, and a reset on close, so that a
// connection closed before its hello is complete costs no shutdown (nor a TIME_WAIT) and
// no call of its own; ends whose hello is in are switched back to a graceful close.
void PrepareRelayListener(int listenFd);

void AcceptRelayConns(RelayServer* server);

// Admits an accepted connection as coming from `address` (the socket's peer, or the
// user named by a PROXY header): caps, then the hello.
void AdmitAccepted(RelayServer* server, int fd, const sockaddr* address);
void HandleRelayConnEvent(RelayServer* server, uint32_t index, uint32_t generation, uint32_t events);

// Logs, closes the descriptor and forgets the connection; a partner left behind starts
// flushing what it is owed.
void CloseRelayConn(RelayServer* server, int32_t index, uint8_t reason);

// Closes the oldest unfinished hello that may give way now; 0 when there is none.
int EvictOldestHello(RelayServer* server);

// Closes the oldest waiting room of the address holding the most when it holds more than
// one; 0 when none is closed.
int EvictRoomBlind(RelayServer* server);

// Closes every connection whose deadline has passed.
void ExpireRelayConns(RelayServer* server);

// Closes connections in the given states (all states when `states` is 0) with `reason`.
void CloseRelayConnsIn(RelayServer* server, uint32_t states, uint8_t reason);

inline uint32_t ConnStateBit(uint8_t state) { return 1u << state; }
