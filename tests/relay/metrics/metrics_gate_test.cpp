// The PROXY header in front of a metrics request, fed in every split a network can make:
// the gate takes exactly the header's bytes and leaves the request for the reader.
#include <gtest/gtest.h>

#include <string>

#include "relay/metrics/metrics_gate.h"

namespace {

const std::string LocalHeader("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16);
const std::string Request = "GET /health HTTP/1.0\r\n\r\n";

// Feeds text in pieces of `piece` bytes; returns how many bytes the gate left for the
// request reader once it opened or shut (the rest of that piece and every later one).
size_t FeedInPieces(MetricsGate* gate, const std::string& text, size_t piece) {
  size_t left = 0;
  for (size_t at = 0; at < text.size(); at += piece) {
    size_t length = std::min(piece, text.size() - at), used = 0;
    if (gate->phase == GateOpen || gate->phase == GateShut) {
      left += length;
      continue;
    }
    FeedMetricsGate(gate, (const uint8_t*)text.data() + at, length, &used);
    if (gate->phase == GateOpen || gate->phase == GateShut) left += length - used;
  }
  return left;
}

TEST(MetricsGate, TakesExactlyTheHeaderWhateverTheSplit) {
  for (size_t piece : {1u, 2u, 7u, 15u, 16u, 17u, 40u}) {
    MetricsGate gate;
    StartMetricsGate(&gate, 1, 1);
    EXPECT_EQ(FeedInPieces(&gate, LocalHeader + Request, piece), Request.size()) << piece;
    EXPECT_EQ(gate.phase, GateOpen) << piece;
  }
}

TEST(MetricsGate, PassesARequestWithoutHeaderUntouched) {
  MetricsGate gate;
  StartMetricsGate(&gate, 1, 0);
  EXPECT_EQ(FeedInPieces(&gate, Request, 3), Request.size());
  EXPECT_EQ(gate.phase, GateOpen);
}

struct RefusalCase {
  int proxyProtocolOn, listed;
  std::string bytes;
  uint8_t refusal;
};

TEST(MetricsGate, RefusesAHeaderTheRelayWouldNotTakeFromAUser) {
  const std::string version1("\r\n\r\n\0\r\nQUIT\n\x10\x00\x00\x00", 16);
  const RefusalCase cases[] = {
      {0, 0, LocalHeader, GateHeaderNotExpected},
      {1, 0, LocalHeader, GateHeaderFromUnlisted},
      {1, 1, version1, GateHeaderBad},
      {0, 0, version1, GateHeaderNotExpected},
  };
  for (const RefusalCase& c : cases) {
    MetricsGate gate;
    StartMetricsGate(&gate, c.proxyProtocolOn, c.listed);
    FeedInPieces(&gate, c.bytes + Request, 5);
    EXPECT_EQ(gate.phase, GateShut);
    EXPECT_EQ(gate.refusal, c.refusal) << MetricsGateRefusalName(gate.refusal);
  }
}

}  // namespace
