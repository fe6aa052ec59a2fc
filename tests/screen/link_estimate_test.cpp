// The link estimate from the frames a session sends: a table of sends and
// passes seeing acknowledgements, and the rate each leaves for planning.
#include "screen/link_estimate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace {

// A frame of `bytes` sent at `at`, or (bytes 0) a pass at `at` that finds
// `inFlight` frames still unacknowledged, the last acknowledgement having come
// at `acknowledgedAt` (0: at the pass).
struct LinkEvent {
  uint64_t at;
  int32_t bytes;
  int32_t inFlight;
  uint64_t acknowledgedAt;
};

struct EstimateCase {
  const char* name;
  std::vector<LinkEvent> events;
  uint64_t lowest, highest;  // bytes per second the estimate must fall between
};

void PrintTo(const EstimateCase& c, std::ostream* out) { *out << c.name; }

class LinkEstimateTest : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(LinkEstimateTest, RateFollowsWhatTheLinkCarried) {
  const EstimateCase& c = GetParam();
  LinkEstimate link = {};
  for (const LinkEvent& e : c.events) {
    if (e.bytes > 0)
      RecordSentFrame(&link, e.bytes, e.at);
    else
      RefreshLinkEstimate(&link, e.inFlight, e.acknowledgedAt, 0, e.at);
  }
  uint64_t rate = PlanningBytesPerSecond(&link);
  EXPECT_GE(rate, c.lowest);
  EXPECT_LE(rate, c.highest);
}

// 1 MB/s throughout: 300 kB frames take 300 ms each on the link.
const EstimateCase EstimateCases[] = {
    {"NothingMeasuredPlansTheSlowestLink", {}, SlowestLinkBytesPerSecond, SlowestLinkBytesPerSecond},
    {"OneFrame", {{0, 300000, 0, 0}, {300, 0, 0, 0}}, 900000, 1100000},
    {"SecondFrameQueuedBehindAnAcknowledgementSeenEarlier",
     {{0, 300000, 0, 0}, {10, 300000, 0, 0}, {300, 0, 1, 0}, {600, 0, 0, 0}},
     900000,
     1100000},
    // The pass sees both at once: the second's own time is not known.
    {"TwoFramesAcknowledgedInOnePass", {{0, 300000, 0, 0}, {10, 300000, 0, 0}, {600, 0, 0, 0}}, 900000, 1100000},
    {"SmallFrameThenMeasuredOneInOnePass", {{0, 2000, 0, 0}, {1, 298000, 0, 0}, {300, 0, 0, 0}}, 900000, 1100000},
    {"SmallFramesMeasureNoRate", {{0, 300000, 0, 0}, {300, 0, 0, 0}, {400, 20000, 0, 0}, {430, 0, 0, 0}}, 900000, 1100000},
    // The pass after the small frame's acknowledgement came only once the
    // large frame had been handed over, 300 ms later.
    {"AcknowledgementSeenLateByAPassThatWasSending",
     {{0, 2000, 0, 0}, {10, 300000, 0, 0}, {310, 0, 1, 30}, {320, 0, 0, 0}},
     900000,
     1100000},
    // Still on its way after 3 s: the link carries at most 300 kB in 3 s.
    {"FrameInFlightLongerThanPlannedLowersTheRate",
     {{0, 300000, 0, 0}, {300, 0, 0, 0}, {1000, 300000, 0, 0}, {4000, 0, 1, 0}},
     1,
     100000},
};

INSTANTIATE_TEST_SUITE_P(Links, LinkEstimateTest, ::testing::ValuesIn(EstimateCases),
                         [](const ::testing::TestParamInfo<EstimateCase>& info) { return info.param.name; });

}  // namespace
