// libFuzzer target: the send loop's pace over an arbitrary run of events.
// Bytes 0-3 pick the screen's size and whether the half surface has pixels;
// then each pass takes 4 bytes: how far the clock moves (byte 0, with bit 7
// of byte 1 stretching it to seconds), acknowledgements that came in (bits
// 0-1 of byte 1), whether a wait ends on the wake event (bit 2), whether the
// viewer's answer to a keep-alive came (bit 3), and the size class and value
// of an encoded picture (bytes 2-3), up to the largest a picture can take.
// The steps run in the order the host's loop runs them, with a model of the
// frames in flight. Checked after every step: the bounds of the state and the
// loop's rules (no capture with the window full or before its time, quick
// captures within the busy pace's credit, a key frame after every change of
// surface, the half-size mode's switches and its 700-ms hold, a full-size
// frame sent only when the link estimate carries it within its budget and
// refused otherwise, an estimate that covers the time the oldest frame has
// been on its way, keep-alives, probes and leaving only when they are due).
#include "screen/sharing_pace.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

struct Screen {
  int cx;
  int cy;
};
constexpr Screen Screens[] = {{1920, 1080}, {1600, 900}, {800, 600}, {1024, 768}, {3840, 2160},
                              {959, 479},   {960, 480},  {2, 2},     {1, 1},      {640, 3000}};

// What the loop has done so far, kept apart from the state under test.
struct Model {
  uint64_t now;
  int32_t framesInFlight;
  int32_t inFlightSizes[2];  // oldest first
  int lastSentSurface;  // -1 before the first frame
  uint64_t lastSend;
  uint64_t lastMeasuredSend;  // of the last frame or probe of a measured size
  uint64_t encodedAt;  // of the frame just encoded: it leaves then
  uint64_t lastActivity;
  int32_t lastSentSize;
  int captured;         // a capture waits for its encoding
  int captureSurface;
  int captureKeyFrame;
  uint64_t lastLarge;  // the last large frame encoded and not refused
  int keepAliveOut;    // a keep-alive waits for its answer
  uint64_t answeredAt;
  uint64_t acknowledgedAt;  // of the last acknowledgement
};

void CheckBounds(const SharingPace* pace) {
  Check(pace->idleCount >= 0 && pace->idleCount <= IdleCapturesBeforeSlowPace);
  Check(pace->bigCount >= 0 && pace->bigCount <= 2);
  Check(pace->ackWindow == 1 || pace->ackWindow == 2);
  Check(pace->activeSurface == PaceFull || (pace->activeSurface == PaceHalf && pace->halfUsable));
  Check(pace->keyFrame == 0 || pace->keyFrame == 1);
  Check(pace->link.recordedInFlight >= 0 && pace->link.recordedInFlight <= 2);
  Check(PlanningBytesPerSecond(&pace->link) > 0);
}

// The oldest measured frame still on its way never has the estimate give it
// less time than it has taken so far: a slowing link lowers the rate at once.
void CheckEstimateCoversTheFrameInFlight(const SharingPace* pace, uint64_t now) {
  const LinkEstimate* link = &pace->link;
  if (link->recordedInFlight != 1 || link->inFlightBytes[0] < MeasuredFrameAtLeast) return;
  uint64_t sent = link->inFlightSent[0];
  uint64_t from = link->lastAcknowledged > sent ? link->lastAcknowledged : sent;
  if (now <= from) return;
  Check(PredictedCarryMilliseconds(link, 0) + 1 >= now - from);
}

int FullSizeAllowed(const SharingPace* before, const SharingPace* pace, uint64_t now) {
  if (!before->heldForLink) return 1;
  if (now - before->lastFullRetry >= FullSizeRetryMilliseconds) return 1;
  return PredictedCarryMilliseconds(&pace->link, before->fullKeyBytes) <= StillPictureBudgetMilliseconds;
}

void CheckPass(const SharingPace* before, const SharingPace* pace, const PaceStep& step, Model* model) {
  uint64_t now = model->now;
  CheckEstimateCoversTheFrameInFlight(pace, now);
  int overdue = model->framesInFlight != 0 && now - model->lastSend > UnacknowledgedLimitMilliseconds;
  Check((step.action == PaceLeave) == (overdue != 0));
  if (step.action == PaceLeave) return;
  if (step.action == PaceWait) {
    Check(model->framesInFlight >= before->ackWindow || now < before->nextCapture);
    Check(step.waitMilliseconds > 0 && step.waitMilliseconds <= IdlePaceMilliseconds);
    return;
  }
  Check(step.action == PaceCapture);
  Check(model->framesInFlight < before->ackWindow);
  Check(now >= before->nextCapture);
  Check(step.surface == pace->activeSurface);
  Check(step.selectSurface == (step.surface != before->activeSurface));
  if (step.selectSurface || step.surface != model->lastSentSurface) Check(step.keyFrame == 1);
  if (step.surface == PaceHalf) Check(pace->halfUsable);
  // Half size at the first capture with two large frames in a row, full
  // again at the first calm one more than 700 ms after the last large frame
  // when the link is expected to carry the full size (or a retry is due).
  int calm = now - before->lastBig > HalfSizeHoldMilliseconds && !before->lastCaptureLarge;
  int expected = before->activeSurface == PaceFull
                     ? (before->halfUsable && before->bigCount == 2 ? PaceHalf : PaceFull)
                     : (calm && FullSizeAllowed(before, pace, now) ? PaceFull : PaceHalf);
  Check(step.surface == expected);
  if (before->activeSurface == PaceHalf && step.surface == PaceFull)
    Check(now - model->lastLarge > HalfSizeHoldMilliseconds);
  if (step.selectSurface) Check(pace->bigCount == 0);
  // Quick captures never run ahead of the busy pace by more than a run.
  Check(pace->creditFrom <= now + BusyPaceMilliseconds);

  model->captured = 1;
  model->captureSurface = step.surface;
  model->captureKeyFrame = step.keyFrame;
}

// Whether a full-size frame fits the link: a key frame's whole time within the
// still-picture budget, any other frame's bytes within the fresh-picture one
// unless a quarter of the last full key frame is at least as large.
int FullFrameFits(const SharingPace* before, int32_t size, int keyFrame) {
  uint64_t takes = PredictedCarryMilliseconds(&before->link, size);
  if (keyFrame) return takes <= StillPictureBudgetMilliseconds;
  return takes - before->link.roundTrip <= FreshPictureBudgetMilliseconds || before->fullKeyBytes / 4 >= size;
}

// A probe goes out at an unchanged capture only while the half size is held
// for the link with the viewer's picture at that size, no measured frame in flight, the
// full key frame still too slow and the probe interval over since the last
// measured frame; the interval starts at its shortest after every frame of a
// measured size.
int ProbeExpected(const SharingPace* before, uint64_t now, const Model* model) {
  Check(before->probeInterval >= FirstProbeAfterMilliseconds &&
        before->probeInterval <= LongestProbeIntervalMilliseconds);
  if (!before->heldForLink || before->activeSurface != PaceHalf || model->lastSentSurface != PaceHalf) return 0;
  for (int i = 0; i < model->framesInFlight; i++)
    if (model->inFlightSizes[i] >= MeasuredFrameAtLeast) return 0;
  if (now - model->lastMeasuredSend < before->probeInterval) return 0;
  return PredictedCarryMilliseconds(&before->link, before->fullKeyBytes) > StillPictureBudgetMilliseconds;
}

int IsLarge(const SharingPace* pace, int surface, int32_t size) {
  return size > pace->width[surface] * pace->height[surface] / 6;
}

void CheckEncode(const SharingPace* before, const SharingPace* pace, const PaceStep& step, int32_t size,
                 Model* model) {
  uint64_t now = model->now;
  model->captured = 0;
  int fullSized = model->captureSurface == PaceFull && size > EmptyTileFrameLength;
  int fits = !fullSized || !before->halfUsable || FullFrameFits(before, size, model->captureKeyFrame);
  if (!fits) {
    // Refused: the same pass captures at half size, a key frame unless the
    // viewer's picture already has that size.
    Check(step.action == PaceCapture && step.surface == PaceHalf && step.selectSurface == 1);
    Check(step.keyFrame == (model->lastSentSurface != PaceHalf));
    Check(pace->activeSurface == PaceHalf && pace->heldForLink == 1 && pace->bigCount == 0);
    model->captured = 1;
    model->captureSurface = PaceHalf;
    model->captureKeyFrame = step.keyFrame;
    return;
  }
  Check(step.action != PaceCapture);
  if (IsLarge(pace, model->captureSurface, size)) model->lastLarge = now;
  if (size > EmptyTileFrameLength) {
    Check(step.action == PaceSendFrame);
    Check(pace->nextCapture >= now && pace->nextCapture == now + BusyPaceMilliseconds);
    Check(pace->ackWindow == (size > WindowOfOneAbove ? 1 : 2));
    Check(pace->idleCount == 0 && pace->keyFrame == 0);
    if (size >= MeasuredFrameAtLeast) {
      Check(pace->probeInterval == FirstProbeAfterMilliseconds);
      model->lastMeasuredSend = model->encodedAt > now ? model->encodedAt : now;
    } else {
      Check(pace->probeInterval == before->probeInterval);
    }
    model->inFlightSizes[model->framesInFlight++] = size;
    model->lastSentSurface = model->captureSurface;
    model->lastSend = model->encodedAt > now ? model->encodedAt : now;
    model->lastActivity = now;
    model->lastSentSize = size;
    return;
  }
  Check(pace->nextCapture > now);
  int probe = ProbeExpected(before, now, model);
  Check((step.action == PaceSendProbe) == probe);
  if (probe) {
    Check(step.probeBytes >= MeasuredFrameAtLeast && pace->ackWindow == 2);
    Check(pace->probeInterval == (before->probeInterval * 2 < LongestProbeIntervalMilliseconds
                                      ? before->probeInterval * 2
                                      : LongestProbeIntervalMilliseconds));
    model->inFlightSizes[model->framesInFlight++] = step.probeBytes;
    model->lastSend = now;
    model->lastMeasuredSend = now;
    model->lastActivity = now;
    model->lastSentSize = step.probeBytes;
    return;
  }
  Check(step.action == PaceSendKeepAlive || step.action == PaceNextPass);
  Check((step.action == PaceSendKeepAlive) == (now - model->lastActivity > KeepAliveAfterMilliseconds));
  if (step.action == PaceSendKeepAlive) {
    model->lastActivity = now;
    model->keepAliveOut = 1;
  }
  Check(pace->ackWindow == (model->lastSentSize > WindowOfOneAbove ? 1 : 2));
}

// The largest frame a picture gives: every tile raw behind its record.
int32_t LargestFrame(int pixels) { return EmptyTileFrameLength + 2 * pixels + pixels / 1024 * 8; }

int32_t EncodedSize(const SharingPace* pace, int surface, unsigned char a, unsigned char b) {
  int pixels = pace->width[surface] * pace->height[surface];
  // Empty, small, around the large-frame, the window and the measured size,
  // or anywhere up to the largest.
  switch (a & 7) {
    case 0: return EmptyTileFrameLength;
    case 1: return EmptyTileFrameLength + 1 + (a >> 3) * 256 + b;
    case 2: return pixels / 6 + (b - 128) * 16;
    case 3: return WindowOfOneAbove + (b - 128) * 64 + (a >> 3);
    case 4: return MeasuredFrameAtLeast + (b - 128) * 8 + (a >> 3);
    default: {
      int64_t size = (int64_t)LargestFrame(pixels) * ((a >> 3) * 256 + b) / (32 * 256 - 1);
      return size > EmptyTileFrameLength ? (int32_t)size : EmptyTileFrameLength + 1;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const Screen& screen = Screens[data[0] % (sizeof(Screens) / sizeof(Screens[0]))];
  CaptureSizes sizes = ComputeCaptureSizes(screen.cx, screen.cy);
  if (sizes.fullWidth == 0) return 0;
  Model model = {};
  model.now = (uint64_t)data[1] << 24 | (uint64_t)data[2] << 8;
  model.lastSentSurface = -1;
  model.lastActivity = model.now;
  SharingPace pace;
  StartSharingPace(&pace, &sizes, data[3] & 1, model.now);
  CheckBounds(&pace);
  for (size_t at = 4; at + 4 <= size; at += 4) {
    const unsigned char* b = data + at;
    uint64_t previousPass = model.now;
    model.now += b[1] & 0x80 ? (uint64_t)b[0] * 100 : b[0];
    int32_t acks = b[1] & 3;
    int32_t taken = acks < model.framesInFlight ? acks : model.framesInFlight;
    // The last acknowledgement came somewhere since the last pass.
    if (taken > 0) model.acknowledgedAt = previousPass + (model.now - previousPass) * (b[2] & 3) / 3;
    for (int i = taken; i < model.framesInFlight; i++) model.inFlightSizes[i - taken] = model.inFlightSizes[i];
    model.framesInFlight -= taken;
    if ((b[1] & 8) && model.keepAliveOut) {
      model.answeredAt = model.now;
      model.keepAliveOut = 0;
    }
    PaceInput input = {PaceNewPass, model.now, model.framesInFlight, 0, 0, model.answeredAt, 0,
                       model.acknowledgedAt};
    SharingPace before = pace;
    PaceStep step = StepSharingPace(&pace, &input);
    CheckBounds(&pace);
    CheckPass(&before, &pace, step, &model);
    if (step.action == PaceLeave) return 0;
    if (step.action == PaceWait) {
      input = {PaceAfterWait, model.now, model.framesInFlight, (b[1] >> 2) & 1, 0, 0, 0, 0};
      step = StepSharingPace(&pace, &input);
      Check(step.action == PaceNextPass);
      CheckBounds(&pace);
      continue;
    }
    int32_t encoded = EncodedSize(&pace, model.captureSurface, b[2], b[3]);
    // The encode ends up to 63 ms into the pass.
    input = {PaceAfterEncode, model.now, model.framesInFlight, 0, encoded, 0, model.now + (b[3] & 63), 0};
    model.encodedAt = input.encodedAt;
    before = pace;
    step = StepSharingPace(&pace, &input);
    CheckBounds(&pace);
    CheckEncode(&before, &pace, step, encoded, &model);
    if (step.action == PaceCapture) {  // refused: the half-size capture of the same pass
      input.encodedSize = encoded / 4 > EmptyTileFrameLength ? encoded / 4 : EmptyTileFrameLength + 1;
      before = pace;
      step = StepSharingPace(&pace, &input);
      CheckBounds(&pace);
      CheckEncode(&before, &pace, step, input.encodedSize, &model);
    }
  }
  return 0;
}
