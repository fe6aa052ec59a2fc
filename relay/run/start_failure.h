// A start that fails says so in one error line: the step, for a listener its address,
// the system's error, and a hint at what to change.
#pragma once

#include "relay/options/endpoint.h"

// Logs `step` as failed with the system's error `error` (an errno value, 0 when none is
// known) and returns 0.
int StartFailed(const char* step, int error);

// Logs the listener of `option` (e.g. "--listen") as not opened at `endpoint`, with the
// system's error and a hint for it, and returns 0.
int ListenFailed(const char* step, const char* option, const RelayEndpoint* endpoint, int error);
