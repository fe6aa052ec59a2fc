// The sharing pace over modelled links on a fake clock: a table of rates,
// round trips and screens, a link that drops tenfold and comes back, and the
// captures that input which changes nothing may cost.
#include "screen/sharing_pace.h"
#include "tests/screen/fake_send_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t Start = 1000;

uint64_t BytesPerSecond(double megabits) { return (uint64_t)(megabits * 125000); }

void ExpectEveryFrameAcknowledgedInTime(const FakeLoop& loop) {
  EXPECT_FALSE(loop.left) << "left at " << loop.leftAt;
  for (size_t i = 0; i < loop.frameAcks.size(); i++)
    EXPECT_LT(loop.frameAcks[i] - loop.frames[i], UnacknowledgedLimitMilliseconds) << "frame " << i;
}

// The first full-size frame sent after `from`, or SIZE_MAX.
size_t FirstFullFrame(const FakeLoop& loop, uint64_t from) {
  for (size_t i = 0; i < loop.frames.size(); i++)
    if (loop.frames[i] >= from && loop.frameSurfaces[i] == PaceFull) return i;
  return SIZE_MAX;
}

FakeLoop* StartLoop(FakeLoop* loop, const ContentModel& content, uint64_t roundTrip) {
  loop->roundTrip = roundTrip;
  loop->captureCost = 12;
  loop->decodeMicrosecondsPerKilobyte = 2;
  ContentModel copy = content;
  loop->encode = [copy](const Capture& capture) { return EncodedSize(copy, capture); };
  return loop;
}

struct StillCase {
  ContentModel content;
  double megabits;
  uint64_t roundTrip;
};

void PrintTo(const StillCase& c, std::ostream* out) {
  *out << c.content.name << " at " << c.megabits << " Mbit/s, round trip " << c.roundTrip << " ms";
}

class StillScreenTest : public ::testing::TestWithParam<StillCase> {};

// A still screen shows the full size wherever its key frame is carried within
// the still-picture budget (with a margin for the estimate either side), and
// the first picture comes at once at some size.
TEST_P(StillScreenTest, ReachesTheFullSizeWhereverItsKeyFrameFitsTheBudget) {
  const StillCase& c = GetParam();
  FakeLoop loop;
  StartLoop(&loop, c.content, c.roundTrip)->linkBytesPerSecond = BytesPerSecond(c.megabits);
  loop.RunUntil(Start + 60000);
  ExpectEveryFrameAcknowledgedInTime(loop);
  ASSERT_GE(loop.frames.size(), 1u);
  EXPECT_EQ(loop.frames[0], Start) << "the first picture goes out at the first pass";
  uint64_t keyFrameTakes = c.roundTrip + (uint64_t)c.content.fullKey * 1000 / BytesPerSecond(c.megabits);
  size_t full = FirstFullFrame(loop, Start);
  if (keyFrameTakes <= StillPictureBudgetMilliseconds * 9 / 10) {
    ASSERT_NE(full, SIZE_MAX) << "the full key frame takes " << keyFrameTakes << " ms";
    EXPECT_LT(loop.frames[full] - Start, 20000u);
    EXPECT_TRUE(loop.probes.empty()) << "a link that carries the full size needs no probe";
  } else if (keyFrameTakes > StillPictureBudgetMilliseconds * 11 / 10) {
    EXPECT_EQ(full, SIZE_MAX) << "the full key frame takes " << keyFrameTakes << " ms";
  }
}

std::vector<StillCase> StillCases() {
  std::vector<StillCase> cases;
  for (const ContentModel& content : {StillPhoto, StillText})
    for (double rate : {0.5, 1.0, 2.0, 5.0, 10.0, 20.0})
      for (uint64_t roundTrip : {20u, 300u}) cases.push_back({content, rate, roundTrip});
  return cases;
}

std::string LinkName(const char* content, double megabits, uint64_t roundTrip) {
  return std::string(content) + "_" + std::to_string((int)(megabits * 1000)) + "kbit_rtt" +
         std::to_string(roundTrip);
}

INSTANTIATE_TEST_SUITE_P(Links, StillScreenTest, ::testing::ValuesIn(StillCases()),
                         [](const ::testing::TestParamInfo<StillCase>& info) {
                           return LinkName(info.param.content.name, info.param.megabits,
                                           info.param.roundTrip);
                         });

// A changing screen over links from 0.5 to 20 Mbit/s: every session stays up
// and a faster link never gives fewer pictures.
struct ChangingCase {
  ContentModel content;
  uint64_t roundTrip;
};

void PrintTo(const ChangingCase& c, std::ostream* out) {
  *out << c.content.name << ", round trip " << c.roundTrip;
}

class ChangingScreenTest : public ::testing::TestWithParam<ChangingCase> {};

TEST_P(ChangingScreenTest, PicturesNeverFallAsTheRateRises) {
  const ChangingCase& c = GetParam();
  size_t previous = 0;
  double previousRate = 0;
  for (double rate : {0.5, 1.0, 2.0, 5.0, 10.0, 20.0}) {
    FakeLoop loop;
    StartLoop(&loop, c.content, c.roundTrip)->linkBytesPerSecond = BytesPerSecond(rate);
    loop.RunUntil(Start + 60000);
    ExpectEveryFrameAcknowledgedInTime(loop);
    EXPECT_GE(loop.frames.size(), previous) << rate << " Mbit/s against " << previousRate << " Mbit/s";
    previous = loop.frames.size();
    previousRate = rate;
  }
}

INSTANTIATE_TEST_SUITE_P(Links, ChangingScreenTest,
                         ::testing::Values(ChangingCase{MovingWindow, 20}, ChangingCase{MovingWindow, 300},
                                           ChangingCase{FullScreenChange, 20},
                                           ChangingCase{FullScreenChange, 300}),
                         [](const ::testing::TestParamInfo<ChangingCase>& info) {
                           return std::string(info.param.content.name) + "_rtt" +
                                  std::to_string(info.param.roundTrip);
                         });

// 10 Mbit/s, 0.5 Mbit/s from dropAt to backAt, then 10 again; the viewer
// acknowledges as it decodes.
void SetDroppingLink(FakeLoop* loop, uint64_t roundTrip, uint64_t dropAt, uint64_t backAt) {
  loop->roundTrip = roundTrip;
  loop->captureCost = 12;
  loop->decodeMicrosecondsPerKilobyte = 2;
  loop->rates = {{0, BytesPerSecond(10)}, {dropAt, BytesPerSecond(0.5)}, {backAt, BytesPerSecond(10)}};
}

// 10 Mbit/s, 0.5 Mbit/s from `dropAt` for 20 s, then 10 again. The whole
// screen changes until `stillAfterBack` after the link came back, then stays
// still. Stopping at the return, its first capture still differs from the
// picture last sent; stopping later, the one sent last counts as the still one.
struct DropCase {
  const char* name;
  uint64_t dropAt;  // after the start
  uint64_t roundTrip;
  uint64_t stillAfterBack;
};

void PrintTo(const DropCase& c, std::ostream* out) { *out << c.name; }

class LinkDropTest : public ::testing::TestWithParam<DropCase> {};

TEST_P(LinkDropTest, SessionSurvivesTheDropAndTheFullSizeReturnsWithin5Seconds) {
  const DropCase& c = GetParam();
  FakeLoop loop;
  uint64_t dropAt = Start + c.dropAt;
  uint64_t backAt = dropAt + 20000;
  SetDroppingLink(&loop, c.roundTrip, dropAt, backAt);
  uint64_t stillFrom = backAt + c.stillAfterBack;
  auto stillCaptures = std::make_shared<int>(0);
  loop.encode = [stillFrom, backAt, stillCaptures](const Capture& capture) {
    int changedFirst = stillFrom == backAt;
    if (capture.at >= stillFrom && (*stillCaptures)++ >= changedFirst)
      return EncodedSize(StillPhoto, capture);
    return EncodedSize(FullScreenChange, capture);
  };
  loop.RunUntil(backAt + 10000);
  ExpectEveryFrameAcknowledgedInTime(loop);
  size_t full = FirstFullFrame(loop, stillFrom);
  ASSERT_NE(full, SIZE_MAX);
  EXPECT_LE(loop.frameAcks[full] - backAt, 5000u)
      << "the full picture lands within 5 s of the link coming back";
}

std::vector<DropCase> DropCases() {
  static const char* names[] = {"At0ms", "At90ms", "At250ms", "At410ms", "At600ms", "At777ms"};
  static const uint64_t offsets[] = {0, 90, 250, 410, 600, 777};
  std::vector<DropCase> cases;
  for (int i = 0; i < 6; i++) {
    for (uint64_t roundTrip : {20, 300}) {
      cases.push_back({names[i], 20000 + offsets[i], roundTrip, 2000});
      cases.push_back({names[i], 20000 + offsets[i], roundTrip, 0});
    }
  }
  return cases;
}

// The screen goes still while the link is slow, and stays still when it
// comes back, but for a pointer moving over it now and then (small frames,
// which measure no rate): only probes can show the link's return. The full
// size lands within one probe interval and 5 s of the return, the probes take
// at most a fifth of the slow link, and the session stays up.
struct StillDuringDropCase {
  uint64_t stillAfterDrop;
  uint64_t roundTrip;
  uint64_t pointerMovesEvery;  // 0: never
};

class StillDuringTheDropTest : public ::testing::TestWithParam<StillDuringDropCase> {};

TEST_P(StillDuringTheDropTest, ProbesFindTheLinkBack) {
  const StillDuringDropCase& c = GetParam();
  FakeLoop loop;
  uint64_t dropAt = Start + 20000;
  uint64_t backAt = dropAt + 20000;
  SetDroppingLink(&loop, c.roundTrip, dropAt, backAt);
  uint64_t stillFrom = dropAt + c.stillAfterDrop;
  auto stillCaptures = std::make_shared<int>(0);
  auto nextMove = std::make_shared<uint64_t>(stillFrom);
  uint64_t every = c.pointerMovesEvery;
  loop.encode = [stillFrom, stillCaptures, nextMove, every](const Capture& capture) -> int32_t {
    // The first capture once still differs from the picture sent last.
    if (capture.at < stillFrom || (*stillCaptures)++ < 1) return EncodedSize(FullScreenChange, capture);
    if (every == 0 || capture.at < *nextMove || capture.keyFrame) return EncodedSize(StillPhoto, capture);
    *nextMove = capture.at + every;
    return 3000;
  };
  loop.RunUntil(backAt + 20000);
  ExpectEveryFrameAcknowledgedInTime(loop);
  size_t full = FirstFullFrame(loop, stillFrom);
  ASSERT_NE(full, SIZE_MAX);
  EXPECT_GE(loop.frames[full], backAt) << "no full key frame while the link is slow";
  EXPECT_LE(loop.frameAcks[full] - backAt, LongestProbeIntervalMilliseconds + 5000);
  uint64_t probeBytes = 0;
  for (uint64_t at : loop.probes)
    if (at < backAt) probeBytes += ProbeFrameBytes;
  uint64_t slowBytes = (backAt - stillFrom) * BytesPerSecond(0.5) / 1000;
  EXPECT_LE(probeBytes, slowBytes / 5) << loop.probes.size() << " probes";
}

INSTANTIATE_TEST_SUITE_P(Phases, StillDuringTheDropTest,
                         ::testing::Values(StillDuringDropCase{2000, 20, 0}, StillDuringDropCase{2000, 300, 0},
                                           StillDuringDropCase{7000, 20, 0}, StillDuringDropCase{7000, 300, 0},
                                           StillDuringDropCase{12500, 20, 0}, StillDuringDropCase{16000, 300, 0},
                                           StillDuringDropCase{2000, 20, 400}, StillDuringDropCase{8000, 100, 400},
                                           StillDuringDropCase{12500, 300, 150}),
                         [](const ::testing::TestParamInfo<StillDuringDropCase>& info) {
                           return "StillAfter" + std::to_string(info.param.stillAfterDrop) + "ms_rtt" +
                                  std::to_string(info.param.roundTrip) + "_pointer" +
                                  std::to_string(info.param.pointerMovesEvery);
                         });

INSTANTIATE_TEST_SUITE_P(Phases, LinkDropTest, ::testing::ValuesIn(DropCases()),
                         [](const ::testing::TestParamInfo<DropCase>& info) {
                           return std::string(info.param.name) + "_rtt" +
                                  std::to_string(info.param.roundTrip) + "_still" +
                                  std::to_string(info.param.stillAfterBack);
                         });

// A drop under the first full-size pictures of a changing screen: at 10
// Mbit/s nothing full-size that the dropped link would carry too late may be
// in flight at any moment.
TEST(LinkDropTest, NoFrameInFlightWouldMissTheLimitAtATenthOfTheRate) {
  for (uint64_t dropAt = 0; dropAt < 6000; dropAt += 37) {
    FakeLoop loop;
    loop.roundTrip = 20;
    loop.captureCost = 12;
    loop.rates = {{0, BytesPerSecond(10)}, {Start + dropAt, BytesPerSecond(1)}};
    loop.encode = [](const Capture& capture) { return EncodedSize(FullScreenChange, capture); };
    loop.RunUntil(Start + dropAt + 30000);
    ExpectEveryFrameAcknowledgedInTime(loop);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "drop " << dropAt << " ms after the start";
      return;
    }
  }
}

// Input that keeps coming and changes nothing (a held key's auto-repeat, 30 a
// second) costs no more captures than the busy pace, while a single input
// after a still spell still gets its quick captures.
TEST(WakeRunBoundTest, InputThatChangesNothingCostsAtMostTheBusyPace) {
  FakeLoop loop;
  loop.ackDelay = 5;
  loop.captureCost = 12;
  loop.encode = [](const Capture& c) -> int32_t { return c.keyFrame ? 5000 : 4; };
  loop.RunUntil(Start + 3000);
  size_t before = loop.captures.size();
  uint64_t from = loop.clock;
  for (uint64_t t = from; t < from + 10000; t += 33) loop.wakes.push_back(t);
  loop.RunUntil(from + 10000);
  size_t captures = loop.captures.size() - before;
  EXPECT_LE(captures, 10000 / BusyPaceMilliseconds + WakeCaptures + 1);
  EXPECT_GE(captures, 10000 / BusyPaceMilliseconds - 10) << "every input is still looked at";
  // Still again, then one input between two captures at the idle pace: the
  // quick run is there in full.
  loop.RunUntil(loop.clock + 2000);
  while (loop.captures.back().at + 50 <= loop.clock) loop.Pass();
  uint64_t wakeAt = loop.captures.back().at + 50;
  loop.wakes.push_back(wakeAt);
  loop.RunUntil(wakeAt);
  ASSERT_EQ(loop.clock, wakeAt);
  before = loop.captures.size();
  loop.RunUntil(wakeAt + 60);
  ASSERT_GE(loop.captures.size() - before, 3u);
  EXPECT_EQ(loop.captures[before].at, wakeAt + WakeFirstCaptureMilliseconds);
  EXPECT_EQ(loop.captures[before + 1].at, loop.captures[before].at + 12) << "the next as soon as it can";
}

}  // namespace
