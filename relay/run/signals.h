// SIGTERM and SIGINT as poller events, and the drain they start.
#pragma once

#include "relay/server/server.h"

// Blocks the stop signals (read from a signalfd instead) and ignores SIGPIPE. Returns the fd or -1.
int OpenSignalFd(void);

// A stop signal: the first starts the drain, a second one ends it at once.
void HandleStopSignal(RelayServer* server);

// Ends the run once every connection is gone or the drain time is up.
void CheckDrain(RelayServer* server);
