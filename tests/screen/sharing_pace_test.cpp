// The sharing pace on a fake clock: picture sizes, capture pace, keep-alives,
// the acknowledgement window, the unacknowledged limit and the half-size mode,
// driven pass by pass as the send loop drives them.
#include "screen/sharing_pace.h"
#include "tests/screen/fake_send_loop.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

struct SizeCase {
  int cx, cy;
  CaptureSizes expected;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.cx << "x" << c.cy; }

const SizeCase SizeCases[] = {
    {1920, 1080, {1600, 900, 800, 450, 1}},
    {3840, 2160, {1600, 900, 800, 450, 1}},
    {2560, 1600, {1440, 900, 720, 450, 1}},
    {1280, 1024, {1124, 900, 562, 450, 1}},
    {1366, 768, {1366, 768, 682, 384, 1}},
    {1024, 768, {1024, 768, 512, 384, 1}},
    {800, 600, {800, 600, 400, 300, 0}},
    {1080, 1920, {506, 900, 252, 450, 0}},
    {960, 480, {960, 480, 480, 240, 1}},
    {958, 480, {958, 480, 478, 240, 0}},
    {960, 479, {960, 479, 480, 239, 0}},
    {2, 10000, {0, 0, 0, 0, 0}},  // a picture 0 pixels wide: not shareable
};

class CaptureSizesTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CaptureSizesTest, FollowTheScreen) {
  const SizeCase& c = GetParam();
  CaptureSizes sizes = ComputeCaptureSizes(c.cx, c.cy);
  EXPECT_EQ(sizes.fullWidth, c.expected.fullWidth);
  EXPECT_EQ(sizes.fullHeight, c.expected.fullHeight);
  EXPECT_EQ(sizes.halfWidth, c.expected.halfWidth);
  EXPECT_EQ(sizes.halfHeight, c.expected.halfHeight);
  EXPECT_EQ(sizes.mayUseHalf, c.expected.mayUseHalf);
}

INSTANTIATE_TEST_SUITE_P(Screens, CaptureSizesTest, ::testing::ValuesIn(SizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           return std::to_string(info.param.cx) + "x" + std::to_string(info.param.cy);
                         });

TEST(RoundedMulDivTest, RoundsHalvesAwayFromZeroLikeThePlatform) {
  EXPECT_EQ(RoundedMulDiv(5, 1, 2), 3);
  EXPECT_EQ(RoundedMulDiv(-5, 1, 2), -3);
  EXPECT_EQ(RoundedMulDiv(7, 1, 4), 2);
  EXPECT_EQ(RoundedMulDiv(1080, 900, 1920), 506);
  EXPECT_EQ(RoundedMulDiv(100000, 100000, 1), -1);
  EXPECT_EQ(RoundedMulDiv(1, 1, 0), -1);
}

int32_t ChangedOnlyFirst(const Capture& c) { return c.keyFrame ? 5000 : 4; }
int32_t AlwaysChanged(const Capture&) { return 5000; }

TEST(SharingPaceTest, StillScreenTakesTwelveCapturesAt33MillisecondsThenOneEvery100) {
  FakeLoop loop;
  loop.ackDelay = 5;
  loop.encode = ChangedOnlyFirst;
  loop.RunUntil(3000);
  ASSERT_EQ(loop.frames.size(), 1u);
  uint64_t sent = loop.frames[0];
  ASSERT_GE(loop.captures.size(), 20u);
  for (int i = 1; i <= 12; i++) EXPECT_EQ(loop.captures[i].at, sent + 33u * i) << "capture " << i;
  for (size_t i = 13; i < loop.captures.size(); i++)
    EXPECT_EQ(loop.captures[i].at - loop.captures[i - 1].at, 100u) << "capture " << i;
}

TEST(SharingPaceTest, StillScreenSendsAKeepAliveEvery5To5Point1Seconds) {
  FakeLoop loop;
  loop.ackDelay = 5;
  loop.encode = ChangedOnlyFirst;
  loop.RunUntil(62000);
  ASSERT_EQ(loop.frames.size(), 1u);
  ASSERT_GE(loop.keepAlives.size(), 11u);
  uint64_t previous = loop.frames[0];
  for (uint64_t at : loop.keepAlives) {
    EXPECT_GT(at - previous, 5000u);
    EXPECT_LE(at - previous, 5100u);
    previous = at;
  }
  EXPECT_FALSE(loop.left) << "nothing is in flight, so silence is no end";
}

TEST(SharingPaceTest, NoKeepAliveWhileFramesGoOutEvery33Milliseconds) {
  FakeLoop loop;
  loop.ackDelay = 10;
  loop.encode = AlwaysChanged;
  loop.RunUntil(20000);
  EXPECT_TRUE(loop.keepAlives.empty());
  ASSERT_GT(loop.frames.size(), 500u);
  for (size_t i = 1; i < loop.frames.size(); i++) EXPECT_EQ(loop.frames[i] - loop.frames[i - 1], 33u);
}

TEST(SharingPaceTest, FullWindowStopsCapturingAndOneAcknowledgementReopensIt) {
  FakeLoop loop;
  loop.encode = AlwaysChanged;
  loop.RunUntil(2000);
  ASSERT_EQ(loop.frames.size(), 2u) << "two frames fill the window";
  EXPECT_EQ(loop.captures.size(), 2u);
  loop.acks.push_back(2050);
  loop.RunUntil(2060);
  ASSERT_EQ(loop.captures.size(), 3u);
  EXPECT_EQ(loop.captures[2].at, 2050u) << "captured at once when the acknowledgement came";
}

TEST(SharingPaceTest, AcknowledgementBefore33MillisecondsWaitsOutThePace) {
  FakeLoop loop;
  loop.encode = AlwaysChanged;
  loop.ackDelay = 3;
  loop.RunUntil(1100);
  for (size_t i = 1; i < loop.captures.size(); i++) EXPECT_EQ(loop.captures[i].at - loop.captures[i - 1].at, 33u);
}

struct WindowCase {
  int32_t size;
  size_t framesBeforeStop;
};

class AckWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(AckWindowTest, FramesOver200000BytesLeaveAWindowOfOne) {
  FakeLoop loop;
  int32_t size = GetParam().size;
  loop.encode = [size](const Capture&) { return size; };
  loop.RunUntil(3000);
  EXPECT_EQ(loop.frames.size(), GetParam().framesBeforeStop);
  EXPECT_EQ(loop.pace.ackWindow, GetParam().framesBeforeStop == 1 ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AckWindowTest,
                         ::testing::Values(WindowCase{200000, 2}, WindowCase{200001, 1}, WindowCase{5, 2}));

TEST(SharingPaceTest, ViewerThatStopsAcknowledgingEndsSharing15SecondsAfterTheLastFrame) {
  FakeLoop loop;
  loop.encode = AlwaysChanged;
  loop.RunUntil(30000);
  ASSERT_TRUE(loop.left);
  ASSERT_EQ(loop.frames.size(), 2u);
  EXPECT_GT(loop.leftAt - loop.frames.back(), 15000u);
  EXPECT_LE(loop.leftAt - loop.frames.back(), 15100u) << "checked at every 100-ms slice";
}

TEST(SharingPaceTest, AcknowledgedFramesNeverRunIntoTheLimit) {
  FakeLoop loop;
  loop.encode = ChangedOnlyFirst;
  loop.ackDelay = 14000;  // slow, but in time
  loop.RunUntil(40000);
  EXPECT_FALSE(loop.left);
}

// Large at full size is over 240,000 bytes, at half size over 60,000.
TEST(SharingPaceTest, TwoLargeFramesSwitchToHalfSizeUntil700MillisecondsWithoutOne) {
  FakeLoop loop;
  loop.captureCost = 10;
  loop.ackDelay = 5;
  uint64_t calmFrom = 0;
  loop.encode = [&](const Capture& c) -> int32_t {
    if (calmFrom == 0 && c.surface == PaceHalf && !c.keyFrame) calmFrom = c.at + 300;
    if (calmFrom != 0 && c.at >= calmFrom) return 1000;
    return c.surface == PaceHalf ? 60001 : 240001;
  };
  loop.RunUntil(5000);
  const std::vector<Capture>& cs = loop.captures;
  ASSERT_GE(cs.size(), 6u);
  // Key frame (not counted), then two large frames, then half size.
  EXPECT_EQ(cs[0].surface, PaceFull);
  EXPECT_EQ(cs[1].surface, PaceFull);
  EXPECT_EQ(cs[2].surface, PaceFull);
  EXPECT_EQ(cs[3].surface, PaceHalf);
  EXPECT_TRUE(cs[3].keyFrame);
  EXPECT_TRUE(cs[3].selected);
  // Large half-size frames keep it; the first capture more than 700 ms after
  // the last of them is full size and a key frame again.
  uint64_t lastLargeHalf = 0;
  size_t back = 0;
  for (size_t i = 4; i < cs.size(); i++) {
    if (cs[i].surface == PaceFull) {
      back = i;
      break;
    }
    EXPECT_FALSE(cs[i].keyFrame);
    if (cs[i].at < calmFrom) lastLargeHalf = cs[i].at;
  }
  ASSERT_NE(back, 0u);
  EXPECT_GT(cs[back].at - lastLargeHalf, 700u);
  EXPECT_LE(cs[back - 1].at - lastLargeHalf, 700u);
  EXPECT_TRUE(cs[back].keyFrame);
  EXPECT_TRUE(cs[back].selected);
  EXPECT_FALSE(cs[back + 1].keyFrame);
}

TEST(SharingPaceTest, ASmallFrameBetweenLargeOnesKeepsFullSize) {
  FakeLoop loop;
  loop.ackDelay = 5;
  int n = 0;
  loop.encode = [&](const Capture&) -> int32_t { return n++ % 2 ? 240001 : 240000; };
  loop.RunUntil(3000);
  for (const Capture& c : loop.captures) EXPECT_EQ(c.surface, PaceFull);
}

TEST(SharingPaceTest, ScreenOf800x600NeverSwitchesToHalfSize) {
  FakeLoop loop(800, 600);
  loop.ackDelay = 5;
  loop.encode = [](const Capture&) { return 900000; };
  loop.RunUntil(5000);
  ASSERT_GT(loop.captures.size(), 50u);
  for (const Capture& c : loop.captures) EXPECT_EQ(c.surface, PaceFull);
}

TEST(SharingPaceTest, HalfSurfaceWithoutPixelsIsNeverUsed) {
  FakeLoop loop;
  CaptureSizes sizes = ComputeCaptureSizes(1920, 1080);
  StartSharingPace(&loop.pace, &sizes, 0, loop.clock);
  loop.ackDelay = 5;
  loop.encode = [](const Capture&) { return 900000; };
  loop.RunUntil(5000);
  for (const Capture& c : loop.captures) EXPECT_EQ(c.surface, PaceFull);
}

TEST(SharingPaceTest, LargeKeyFrameMovesLastBigWithoutCounting) {
  FakeLoop loop;
  loop.ackDelay = 5;
  loop.encode = [](const Capture& c) -> int32_t { return c.keyFrame ? 240001 : 1000; };
  loop.Pass();
  ASSERT_EQ(loop.frames.size(), 1u);
  EXPECT_EQ(loop.pace.lastBig, loop.frames[0]);
  EXPECT_EQ(loop.pace.bigCount, 0);
  loop.encode = [](const Capture&) -> int32_t { return 240001; };
  loop.RunUntil(loop.clock + 40);
  ASSERT_EQ(loop.frames.size(), 2u);
  EXPECT_EQ(loop.pace.bigCount, 1);
  EXPECT_EQ(loop.pace.lastBig, loop.frames[1]);
}

TEST(SharingPaceTest, WakeWhileSlowPacedCapturesAFewMillisecondsLater) {
  FakeLoop loop;
  loop.ackDelay = 5;
  loop.encode = ChangedOnlyFirst;
  loop.RunUntil(1000 + 1000);  // well past the 12 quick captures
  ASSERT_EQ(loop.pace.idleCount, 12);
  loop.Pass();
  ASSERT_EQ(loop.captures.back().at, loop.clock);
  uint64_t wakeAt = loop.clock + 40;
  loop.wakes.push_back(wakeAt);
  loop.RunUntil(wakeAt + 5);
  EXPECT_EQ(loop.captures.back().at, wakeAt + 4);
}

// A wake at the idle pace: quick captures 4 ms after it and then every 8 ms,
// six at most, until one finds a change; that one is sent, and the capture
// after it keeps the 33-ms pace. Each capture takes captureCost of the clock.
struct WakeRunCase {
  const char* name;
  int changedAt;  // the quick capture (1-based) that finds a change; 0 none
  uint64_t captureCost;
};

void PrintTo(const WakeRunCase& c, std::ostream* out) { *out << c.name; }

class WakeRunTest : public ::testing::TestWithParam<WakeRunCase> {};

TEST_P(WakeRunTest, QuickCapturesUntilAChangeOrTheRunIsOver) {
  const WakeRunCase& c = GetParam();
  FakeLoop loop;
  loop.ackDelay = 5;
  loop.captureCost = c.captureCost;
  size_t quick = 0;  // captures since the wake, counted by the encoder
  int woken = 0;
  int changedAt = c.changedAt;
  loop.encode = [&](const Capture& capture) -> int32_t {
    if (capture.keyFrame) return 5000;
    if (!woken) return 4;
    quick++;
    return (int)quick == changedAt ? 5000 : 4;
  };
  loop.RunUntil(3000);
  ASSERT_EQ(loop.pace.idleCount, 12);
  uint64_t wakeAt = loop.clock + 30;
  loop.wakes.push_back(wakeAt);
  loop.RunUntil(wakeAt);
  ASSERT_EQ(loop.clock, wakeAt) << "the wait ends at the wake";
  size_t before = loop.captures.size();
  woken = 1;
  loop.RunUntil(wakeAt + 400);
  std::vector<uint64_t> after;
  for (size_t i = before; i < loop.captures.size(); i++) after.push_back(loop.captures[i].at);
  size_t runLength = c.changedAt != 0 ? (size_t)c.changedAt : (size_t)WakeCaptures;
  ASSERT_GT(after.size(), runLength);
  EXPECT_EQ(after[0], wakeAt + WakeFirstCaptureMilliseconds);
  for (size_t i = 1; i < runLength; i++) {
    uint64_t due = after[i - 1] + WakeCaptureIntervalMilliseconds;
    uint64_t free = after[i - 1] + c.captureCost;  // a capture cannot start before the last one ended
    EXPECT_EQ(after[i], due > free ? due : free) << "quick capture " << i + 1;
  }
  if (c.changedAt != 0) {
    ASSERT_EQ(loop.frames.size(), 2u);
    EXPECT_EQ(loop.frames[1], after[runLength - 1]);
    EXPECT_EQ(after[runLength] - loop.frames[1], BusyPaceMilliseconds) << "33 ms after the send";
  } else {
    EXPECT_EQ(loop.frames.size(), 1u);
    EXPECT_EQ(after[runLength] - after[runLength - 1], IdlePaceMilliseconds) << "the run over, the idle pace";
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, WakeRunTest,
                         ::testing::Values(WakeRunCase{"NoChange", 0, 0}, WakeRunCase{"ChangeAtFirst", 1, 0},
                                           WakeRunCase{"ChangeAtThird", 3, 0},
                                           WakeRunCase{"SlowCapturesNoChange", 0, 25},
                                           WakeRunCase{"SlowCapturesChangeAtSixth", 6, 25}),
                         [](const ::testing::TestParamInfo<WakeRunCase>& info) { return info.param.name; });

TEST(SharingPaceTest, WakeAtTheIdlePaceWithTheWindowFullWaitsForTheAcknowledgement) {
  FakeLoop loop;
  loop.encode = ChangedOnlyFirst;  // the first frame is never acknowledged here
  loop.RunUntil(3000);
  ASSERT_EQ(loop.pace.idleCount, 12);
  ASSERT_EQ(loop.framesInFlight, 1);
  loop.pace.ackWindow = 1;  // as after a frame over 200,000 bytes
  size_t before = loop.captures.size();
  loop.wakes.push_back(loop.clock + 10);
  loop.RunUntil(loop.clock + 300);
  EXPECT_EQ(loop.captures.size(), before) << "no capture with the window full";
}

TEST(SharingPaceTest, WakesAtTheIdlePaceKeepTheKeepAlives) {
  FakeLoop loop;
  loop.ackDelay = 5;
  loop.encode = ChangedOnlyFirst;
  for (uint64_t t = 2000; t < 22000; t += 250) loop.wakes.push_back(t);
  loop.RunUntil(22000);
  ASSERT_EQ(loop.frames.size(), 1u);
  ASSERT_GE(loop.keepAlives.size(), 3u);
  uint64_t previous = loop.frames[0];
  for (uint64_t at : loop.keepAlives) {
    EXPECT_GT(at - previous, 5000u);
    EXPECT_LE(at - previous, 5100u);
    previous = at;
  }
}

TEST(SharingPaceTest, WakeWhileFastPacedKeepsThePace) {
  FakeLoop loop;
  loop.ackDelay = 5;
  loop.encode = ChangedOnlyFirst;
  loop.Pass();
  uint64_t sent = loop.frames[0];
  loop.wakes.push_back(sent + 20);
  loop.RunUntil(sent + 40);
  ASSERT_EQ(loop.captures.size(), 2u);
  EXPECT_EQ(loop.captures[1].at, sent + 33);
}

struct SlowLinkCase {
  ContentModel content;
  double megabitsPerSecond;
  uint64_t roundTrip;
};

void PrintTo(const SlowLinkCase& c, std::ostream* out) {
  *out << c.content.name << " at " << c.megabitsPerSecond << " Mbit/s, round trip " << c.roundTrip << " ms";
}

class SlowLinkTest : public ::testing::TestWithParam<SlowLinkCase> {};

// No frame ever waits for its acknowledgement near the 15-second limit, the
// viewer hears from the host well within its 20 seconds, and pictures keep coming.
TEST_P(SlowLinkTest, SessionStaysUpAndPicturesKeepComing) {
  const SlowLinkCase& c = GetParam();
  FakeLoop loop;
  loop.linkBytesPerSecond = (uint64_t)(c.megabitsPerSecond * 125000);
  loop.roundTrip = c.roundTrip;
  loop.captureCost = 25;
  ContentModel content = c.content;
  loop.encode = [content](const Capture& capture) { return EncodedSize(content, capture); };
  loop.RunUntil(1000 + 120000);
  EXPECT_FALSE(loop.left) << "left at " << loop.leftAt;
  ASSERT_GE(loop.frames.size(), 1u);
  EXPECT_LT(loop.frameAcks[0] - loop.frames[0], 15000u) << "the first picture";
  for (size_t i = 0; i < loop.frameAcks.size(); i++)
    EXPECT_LT(loop.frameAcks[i] - loop.frames[i], 15000u) << "frame " << i;
  if (content.fullChange > 4) {
    EXPECT_GE(loop.frames.size(), 8u) << "a changing screen keeps sending";
  }
}

std::vector<SlowLinkCase> SlowLinkCases() {
  std::vector<SlowLinkCase> cases;
  for (const ContentModel& content : {StillPhoto, MovingWindow, FullScreenChange})
    for (double rate : {0.5, 1.0, 2.0, 5.0, 20.0})
      for (uint64_t roundTrip : {20u, 300u}) cases.push_back({content, rate, roundTrip});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Links, SlowLinkTest, ::testing::ValuesIn(SlowLinkCases()),
                         [](const ::testing::TestParamInfo<SlowLinkCase>& info) {
                           return std::string(info.param.content.name) + "_" +
                                  std::to_string((int)(info.param.megabitsPerSecond * 1000)) + "kbit_rtt" +
                                  std::to_string(info.param.roundTrip);
                         });

// The first key frame is the one nothing is known about: one the slowest link
// would not carry within the still-picture budget goes out at half size, in
// the same pass, and the full size follows at the first capture more than
// 700 ms after that large frame, once its acknowledgement shows the link
// carries a full key frame within the budget.
TEST(SharingPaceTest, LargeFirstKeyFrameGoesAtHalfSizeThenFullAfterTheHoldOnAFastLink) {
  FakeLoop loop;
  loop.linkBytesPerSecond = 2500000;  // 20 Mbit/s
  loop.roundTrip = 20;
  loop.encode = [](const Capture& c) { return EncodedSize(StillPhoto, c); };
  loop.RunUntil(3000);
  const std::vector<Capture>& cs = loop.captures;
  ASSERT_GE(cs.size(), 4u);
  EXPECT_EQ(cs[0].surface, PaceFull);
  EXPECT_TRUE(cs[0].keyFrame);
  EXPECT_EQ(cs[1].surface, PaceHalf);
  EXPECT_TRUE(cs[1].keyFrame);
  EXPECT_TRUE(cs[1].selected);
  EXPECT_EQ(cs[1].at, cs[0].at) << "the same pass";
  ASSERT_EQ(loop.frames.size(), 2u);
  EXPECT_EQ(loop.frameSizes[0], StillPhoto.halfKey);
  size_t back = 2;
  while (back < cs.size() && cs[back].surface == PaceHalf) back++;
  ASSERT_LT(back, cs.size());
  EXPECT_GT(cs[back].at - loop.frames[0], HalfSizeHoldMilliseconds);
  EXPECT_LE(cs[back - 1].at - loop.frames[0], HalfSizeHoldMilliseconds);
  EXPECT_TRUE(cs[back].keyFrame);
  EXPECT_TRUE(cs[back].selected);
  EXPECT_EQ(loop.frameSizes[1], StillPhoto.fullKey);
  for (size_t i = back; i < cs.size(); i++) EXPECT_EQ(cs[i].surface, PaceFull) << "capture " << i;
}

// At 0.5 Mbit/s the photograph's full key frame needs 38 s: the half size is
// held, the full size tried again (captured, never sent) once every 5 s, and
// each retry is followed in its pass by a half-size capture that is no key
// frame, since the picture the viewer has is half size already. Only probes
// follow the first picture, 2, 4, 8 and then 16 s apart once nothing is in flight.
TEST(SharingPaceTest, SlowLinkKeepsTheHalfSizeTryingFullEvery5Seconds) {
  FakeLoop loop;
  loop.linkBytesPerSecond = 62500;  // 0.5 Mbit/s
  loop.roundTrip = 300;
  loop.encode = [](const Capture& c) { return EncodedSize(StillPhoto, c); };
  loop.RunUntil(61000);
  ASSERT_EQ(loop.frames.size() - loop.probes.size(), 1u);
  EXPECT_EQ(loop.frameSizes[0], StillPhoto.halfKey);
  ASSERT_GE(loop.probes.size(), 4u);
  uint64_t interval = FirstProbeAfterMilliseconds;
  for (size_t i = 1; i < loop.frames.size(); i++) {
    EXPECT_EQ(loop.frameSizes[i], ProbeFrameBytes);
    EXPECT_GE(loop.frames[i], loop.frameAcks[i - 1]) << "one probe at a time";
    EXPECT_GE(loop.frames[i] - loop.frames[i - 1], interval) << "probe " << i;
    EXPECT_LE(loop.frames[i] - loop.frameAcks[i - 1], interval + IdlePaceMilliseconds) << "probe " << i;
    interval = interval * 2 < LongestProbeIntervalMilliseconds ? interval * 2 : LongestProbeIntervalMilliseconds;
  }
  std::vector<size_t> full;
  for (size_t i = 0; i < loop.captures.size(); i++)
    if (loop.captures[i].surface == PaceFull) full.push_back(i);
  ASSERT_GE(full.size(), 9u);
  EXPECT_LE(full.size(), 13u);
  for (size_t k = 1; k < full.size(); k++) {
    const Capture& retry = loop.captures[full[k]];
    EXPECT_GE(retry.at - loop.captures[full[k - 1]].at, FullSizeRetryMilliseconds);
    ASSERT_LT(full[k] + 1, loop.captures.size());
    const Capture& instead = loop.captures[full[k] + 1];
    EXPECT_EQ(instead.at, retry.at);
    EXPECT_EQ(instead.surface, PaceHalf);
    EXPECT_FALSE(instead.keyFrame);
  }
  EXPECT_FALSE(loop.keepAlives.empty());
}

// A full-size frame of a changing screen goes out when its bytes are carried
// within half a second, or when the half size would cost more (its key frame,
// about a quarter of the full one, is at least as large); otherwise the same
// pass captures at half size, a key frame, as the last picture was full size.
struct RefusalCase {
  const char* name;
  uint64_t bytesPerSecond;
  int32_t fullFrame;
  int refused;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, FullFrameTooSlowForTheLinkIsCapturedAgainAtHalfSize) {
  const RefusalCase& c = GetParam();
  FakeLoop loop;
  loop.linkBytesPerSecond = c.bytesPerSecond;
  loop.roundTrip = 20;
  // A first key frame of 300,000 bytes measures the link; then c.fullFrame at
  // every capture at full size.
  int32_t fullFrame = c.fullFrame;
  loop.encode = [&](const Capture& capture) -> int32_t {
    if (loop.frames.empty()) return 300000;
    return capture.surface == PaceFull ? fullFrame : 1000;
  };
  loop.RunUntil(1000 + 30000);
  EXPECT_FALSE(loop.left);
  ASSERT_GE(loop.frames.size(), 2u);
  EXPECT_EQ(loop.frameSizes[0], 300000);
  size_t refusedAt = 0;
  for (size_t i = 1; i < loop.captures.size() && refusedAt == 0; i++)
    if (loop.captures[i].surface == PaceHalf && loop.captures[i - 1].surface == PaceFull &&
        loop.captures[i].at == loop.captures[i - 1].at)
      refusedAt = i;
  EXPECT_EQ(refusedAt != 0, c.refused != 0);
  if (refusedAt != 0) {
    EXPECT_TRUE(loop.captures[refusedAt].keyFrame);
    EXPECT_TRUE(loop.captures[refusedAt].selected);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, RefusalTest,
                         ::testing::Values(RefusalCase{"QuarterOfTheKeyFrameOnASlowLink", 62500, 75000, 0},
                                           RefusalCase{"AboveAQuarterOnASlowLink", 62500, 75001, 1},
                                           RefusalCase{"CarriedFreshOnAFastLink", 2500000, 239000, 0},
                                           RefusalCase{"NotCarriedFreshOnAMiddleLink", 250000, 200000, 1}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
