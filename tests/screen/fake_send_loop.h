// The host's send loop on a fake clock, for the sharing pace tests: waits move
// the clock on (ended early by a scheduled acknowledgement or input wake-up),
// each capture is "encoded" by a function of the test, and frames cross a
// modelled link: the host's uplink carries them one after another at a rate
// that may change over time, each reaches the viewer half a round trip after
// its last byte, is decoded there and acknowledged, and the acknowledgement
// takes the other half back. Keep-alives are answered the same way.
#pragma once

#include "screen/sharing_pace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

struct Capture {
  uint64_t at;
  int surface;
  int keyFrame;
  int selected;
};

// A change of the uplink's rate at a tick.
struct RateChange {
  uint64_t from;
  uint64_t bytesPerSecond;
};

struct FakeLoop {
  SharingPace pace = {};
  uint64_t clock = 1000;
  int32_t framesInFlight = 0;
  uint64_t captureCost = 0;
  int64_t ackDelay = -1;  // each frame acknowledged this long after it went out; -1 never
  // Or a link of this many bytes per second (or of the rates in `rates`, the
  // first from the start) carries the frames one after another.
  uint64_t linkBytesPerSecond = 0;
  std::vector<RateChange> rates;
  uint64_t roundTrip = 0;
  uint64_t decodeMicrosecondsPerKilobyte = 0;  // the viewer acknowledges once it has decoded
  uint64_t linkFreeAt = 0;
  std::vector<uint64_t> frameAcks;  // when each frame sent is acknowledged, in the link model
  std::vector<uint64_t> wakes;      // input wake-ups at these ticks
  std::vector<uint64_t> acks;       // acknowledgements at these ticks (also wake-ups)
  std::vector<uint64_t> answers;    // keep-alive answers at these ticks
  uint64_t answeredAt = 0;          // the last answer the receiver took
  uint64_t acknowledgedAt = 0;      // the last acknowledgement the receiver took
  std::function<int32_t(const Capture&)> encode = [](const Capture&) { return 4; };

  std::vector<Capture> captures;
  std::vector<uint64_t> frames;
  std::vector<int32_t> frameSizes;
  std::vector<int> frameSurfaces;
  std::vector<uint64_t> keepAlives;
  std::vector<uint64_t> probes;  // also in frames, at the half size
  uint64_t leftAt = 0;
  int left = 0;

  explicit FakeLoop(int cx = 1920, int cy = 1080) {
    CaptureSizes sizes = ComputeCaptureSizes(cx, cy);
    StartSharingPace(&pace, &sizes, 1, clock);
  }

  // The earliest pending wake-up at or before `until`, taking acknowledgements with it.
  int NextWake(uint64_t until, uint64_t* at) {
    uint64_t earliest = UINT64_MAX;
    for (uint64_t t : wakes) earliest = t < earliest ? t : earliest;
    for (uint64_t t : acks) earliest = t < earliest ? t : earliest;
    if (earliest > until) return 0;
    *at = earliest;
    return 1;
  }

  void TakeWakesUpTo(uint64_t at) {
    std::vector<uint64_t> pending;
    for (uint64_t t : acks) {
      if (t <= at) {
        framesInFlight--;
        acknowledgedAt = t > acknowledgedAt ? t : acknowledgedAt;
      } else {
        pending.push_back(t);
      }
    }
    acks = pending;
    pending.clear();
    for (uint64_t t : wakes)
      if (t > at) pending.push_back(t);
    wakes = pending;
  }

  void Wait(uint32_t milliseconds) {
    uint64_t at = 0;
    int woken = NextWake(clock + milliseconds, &at);
    if (woken) {
      if (at > clock) clock = at;
      TakeWakesUpTo(clock);
    } else {
      clock += milliseconds;
    }
    PaceInput input = {PaceAfterWait, clock, framesInFlight, woken, 0, 0, 0, 0};
    EXPECT_EQ(StepSharingPace(&pace, &input).action, PaceNextPass);
  }

  uint64_t RateAt(uint64_t tick) const {
    uint64_t rate = linkBytesPerSecond;
    for (const RateChange& change : rates)
      if (change.from <= tick) rate = change.bytesPerSecond;
    return rate;
  }

  // When the uplink has carried `bytes` that start at `start`, millisecond by
  // millisecond so that a change of rate under the frame counts.
  uint64_t CarriedBy(uint64_t start, uint64_t bytes) const {
    uint64_t at = start;
    uint64_t left = bytes * 1000;  // byte-milliseconds
    while (left > 0) {
      uint64_t step = RateAt(at);
      left = left > step ? left - step : 0;
      at++;
    }
    return at;
  }

  uint64_t AcknowledgementOf(int32_t size) {
    if (linkBytesPerSecond == 0 && rates.empty()) return clock + (uint64_t)ackDelay;
    uint64_t start = linkFreeAt > clock ? linkFreeAt : clock;
    linkFreeAt = CarriedBy(start, (uint64_t)size);
    uint64_t decoded =
        linkFreeAt + roundTrip / 2 + (uint64_t)size / 1000 * decodeMicrosecondsPerKilobyte / 1000;
    frameAcks.push_back(decoded + roundTrip - roundTrip / 2);
    return frameAcks.back();
  }

  void CaptureAndSend(const PaceStep& captureStep, uint64_t passStart) {
    Capture capture = {passStart, captureStep.surface, captureStep.keyFrame, captureStep.selectSurface};
    captures.push_back(capture);
    int32_t size = encode(capture);
    clock += captureCost;
    PaceInput input = {PaceAfterEncode, passStart, framesInFlight, 0, size, 0, clock, 0};
    PaceStep step = StepSharingPace(&pace, &input);
    if (step.action == PaceCapture) {
      CaptureAndSend(step, passStart);  // the same pass captures again
    } else if (step.action == PaceSendFrame) {
      EXPECT_GT(size, 4);
      framesInFlight++;
      frames.push_back(passStart);
      frameSizes.push_back(size);
      frameSurfaces.push_back(captureStep.surface);
      if (ackDelay >= 0 || linkBytesPerSecond > 0 || !rates.empty()) acks.push_back(AcknowledgementOf(size));
    } else if (step.action == PaceSendProbe) {
      EXPECT_EQ(size, 4) << "a probe only on a still screen";
      framesInFlight++;
      probes.push_back(passStart);
      frames.push_back(passStart);
      frameSizes.push_back(step.probeBytes);
      frameSurfaces.push_back(PaceHalf);
      if (ackDelay >= 0 || linkBytesPerSecond > 0 || !rates.empty()) acks.push_back(AcknowledgementOf(step.probeBytes));
    } else if (step.action == PaceSendKeepAlive) {
      keepAlives.push_back(passStart);
      if (linkBytesPerSecond > 0 || !rates.empty()) {
        uint64_t start = linkFreeAt > clock ? linkFreeAt : clock;
        answers.push_back(CarriedBy(start, 29) + roundTrip);
      }
    } else {
      EXPECT_EQ(step.action, PaceNextPass);
    }
  }

  // The receiver counts an acknowledgement down as it comes; its signal stays
  // set until the next wait. It notes a keep-alive answer without a signal.
  void TakeDueAcknowledgements() {
    std::vector<uint64_t> pending;
    for (uint64_t t : acks) {
      if (t <= clock) {
        framesInFlight--;
        acknowledgedAt = t > acknowledgedAt ? t : acknowledgedAt;
        wakes.push_back(t);
      } else {
        pending.push_back(t);
      }
    }
    acks = pending;
    pending.clear();
    for (uint64_t t : answers) {
      if (t <= clock)
        answeredAt = t;
      else
        pending.push_back(t);
    }
    answers = pending;
  }

  void Pass() {
    TakeDueAcknowledgements();
    uint64_t passStart = clock;
    PaceInput input = {PaceNewPass, passStart, framesInFlight, 0, 0, answeredAt, 0, acknowledgedAt};
    PaceStep step = StepSharingPace(&pace, &input);
    if (step.action == PaceLeave) {
      left = 1;
      leftAt = passStart;
    } else if (step.action == PaceWait) {
      EXPECT_GT(step.waitMilliseconds, 0u);
      Wait(step.waitMilliseconds);
    } else {
      ASSERT_EQ(step.action, PaceCapture);
      CaptureAndSend(step, passStart);
    }
  }

  void RunUntil(uint64_t tick) {
    while (!left && clock < tick) Pass();
  }
};

// Encoded sizes of screens as the codec gives them for a 1920 x 1080 desktop:
// with a photograph as wallpaper still; a window moving over it; the whole
// screen changing like a video; a still page of text. A photograph's tiles do
// not compress, so a key frame is about 2 bytes a pixel.
struct ContentModel {
  const char* name;
  int32_t fullKey, halfKey, fullChange, halfChange;  // a change of 4 bytes: nothing changed
};

constexpr ContentModel StillPhoto = {"StillPhoto", 2380000, 600000, 4, 4};
constexpr ContentModel MovingWindow = {"MovingWindow", 2400000, 600000, 280000, 70000};
constexpr ContentModel FullScreenChange = {"FullScreenChange", 2900000, 725000, 2900000, 725000};
constexpr ContentModel StillText = {"StillText", 420000, 120000, 4, 4};

inline int32_t EncodedSize(const ContentModel& content, const Capture& c) {
  if (c.surface == PaceFull) return c.keyFrame ? content.fullKey : content.fullChange;
  return c.keyFrame ? content.halfKey : content.halfChange;
}
