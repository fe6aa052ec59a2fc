// Prometheus exposition of the relay's gauges and counters.
#pragma once
#include <cstddef>

#include "relay/state/relay_state.h"

// Writes the metrics text into out; returns its length (truncated to size - 1 at worst).
size_t RenderRelayMetrics(const RelayState* state, char* out, size_t size);
