// Accepting from the relay's listener.
#pragma once

#include "relay/server/server.h"

// Options every accepted connection inherits: Nagle off, and a reset on close, so that a
// connection closed before its hello is complete costs no shutdown (nor a TIME_WAIT) and
// no call of its own; ends whose hello is in are switched back to a graceful close.
void PrepareRelayListener(int listenFd);

void AcceptRelayConns(RelayServer* server);
