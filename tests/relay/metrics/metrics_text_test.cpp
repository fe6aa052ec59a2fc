// The metrics text: every gauge, counter and reason named, and a short buffer never overrun.
#include <gtest/gtest.h>

#include <string>

#include "relay/metrics/metrics.h"

namespace {

// Fills a zeroed RelayState with a few distinct numbers, renders it and looks for the exact sample
// lines. One array, counters.ends, feeds two metrics: the bad-role entry must appear under
// rejections and the idle entry under ends. Fields left at zero must still be written, as the 0
// samples show.
TEST(RelayMetricsText, NamesEveryGaugeCounterAndReason) {
  RelayState state = {};
  state.limits.open = 3;
  state.rooms.waiting = 1;
  state.rooms.paired = 1;
  state.counters.pairsTotal = 9;
  state.counters.ends[RejectBadRole] = 4;
  state.counters.ends[CloseIdle] = 2;
  state.pairedEnds.topCount = 7;
  char text[16384];
  std::string metrics(text, RenderRelayMetrics(&state, text, sizeof(text)));
  for (const char* sample : {"lumavane_relay_open_connections 3", "lumavane_relay_waiting_rooms 1",
                             "lumavane_relay_active_pairs 1", "lumavane_relay_pairs_total 9",
                             "lumavane_relay_rejections_total{reason=\"bad_role\"} 4",
                             "lumavane_relay_ends_total{reason=\"idle\"} 2",
                             "lumavane_relay_forwarded_bytes_total{direction=\"host_to_viewer\"} 0",
                             "lumavane_relay_largest_network_connections{held=\"paired\"} 7",
                             "lumavane_relay_largest_network_connections{held=\"waiting\"} 0"})
    EXPECT_NE(std::string::npos, metrics.find(sample)) << sample;
  for (uint8_t reason = 0; reason < CloseReasonCount; reason++)
    EXPECT_NE(std::string::npos, metrics.find(std::string("reason=\"") + CloseReasonName(reason) + "\""))
        << +reason;
  // A buffer too small gets a truncated text, never an overrun.
  char tiny[64];
  // The result is the length written, not the length needed as with snprintf: 64 bytes leave 63
  // for text and one for the terminator.
  EXPECT_EQ(63u, RenderRelayMetrics(&state, tiny, sizeof(tiny)));
}

}  // namespace
