// libFuzzer target: the send loop's pace over an arbitrary run of events.
// Bytes 0-3 pick the screen's size and whether the half surface has pixels;
// then each pass takes 4 bytes: how far the clock moves (byte 0, with bit 7
// of byte 1 stretching it to seconds), acknowledgements that came in (bits
// 0-1 of byte 1), whether a wait ends on the wake event (bit 2), and the
// size class and value of an encoded picture (bytes 2-3). The steps run in
// the order the host's loop runs them, with a model of the frames in flight.
// Checked after every step: the bounds of the state and the loop's rules
// (no capture with the window full or before its time, a key frame after
// every change of surface, the half-size mode's switches, keep-alives and
// leaving only when they are due).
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
  int lastSentSurface;  // -1 before the first frame
  uint64_t lastSend;
  uint64_t lastActivity;
  int32_t lastSentSize;
  int captured;         // a capture waits for its encoding
  int captureSurface;
  int captureKeyFrame;
};

void CheckBounds(const SharingPace* pace) {
  Check(pace->idleCount >= 0 && pace->idleCount <= IdleCapturesBeforeSlowPace);
  Check(pace->bigCount >= 0 && pace->bigCount <= 2);
  Check(pace->ackWindow == 1 || pace->ackWindow == 2);
  Check(pace->activeSurface == PaceFull || (pace->activeSurface == PaceHalf && pace->halfUsable));
  Check(pace->keyFrame == 0 || pace->keyFrame == 1);
}

void CheckPass(const SharingPace* before, const SharingPace* pace, const PaceStep& step, Model* model) {
  uint64_t now = model->now;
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
  // again at the first one more than 700 ms after the last large frame.
  int expected = before->activeSurface == PaceFull
                     ? (before->halfUsable && before->bigCount == 2 ? PaceHalf : PaceFull)
                     : (now - before->lastBig > HalfSizeHoldMilliseconds ? PaceFull : PaceHalf);
  Check(step.surface == expected);
  if (step.selectSurface) Check(pace->bigCount == 0);
  model->captured = 1;
  model->captureSurface = step.surface;
  model->captureKeyFrame = step.keyFrame;
}

void CheckEncode(const SharingPace* pace, const PaceStep& step, int32_t size, Model* model) {
  uint64_t now = model->now;
  model->captured = 0;
  if (size > EmptyTileFrameLength) {
    Check(step.action == PaceSendFrame);
    Check(pace->nextCapture >= now && pace->nextCapture == now + BusyPaceMilliseconds);
    Check(pace->ackWindow == (size > WindowOfOneAbove ? 1 : 2));
    Check(pace->idleCount == 0 && pace->keyFrame == 0);
    model->framesInFlight++;
    model->lastSentSurface = model->captureSurface;
    model->lastSend = now;
    model->lastActivity = now;
    model->lastSentSize = size;
    return;
  }
  Check(step.action == PaceSendKeepAlive || step.action == PaceNextPass);
  Check(pace->nextCapture > now);
  Check((step.action == PaceSendKeepAlive) == (now - model->lastActivity > KeepAliveAfterMilliseconds));
  if (step.action == PaceSendKeepAlive) model->lastActivity = now;
  Check(pace->ackWindow == (model->lastSentSize > WindowOfOneAbove ? 1 : 2));
}

int32_t EncodedSize(const SharingPace* pace, int surface, unsigned char a, unsigned char b) {
  int pixels = pace->width[surface] * pace->height[surface];
  switch (a & 3) {
    case 0: return EmptyTileFrameLength;
    case 1: return EmptyTileFrameLength + 1 + (a >> 2) * 256 + b;
    case 2: return pixels / 6 + (b - 128) * 16;  // around the large-frame threshold
    default: return WindowOfOneAbove + (b - 128) * 64 + (a >> 2);  // around the window threshold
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
    model.now += b[1] & 0x80 ? (uint64_t)b[0] * 100 : b[0];
    int32_t acks = b[1] & 3;
    model.framesInFlight -= acks < model.framesInFlight ? acks : model.framesInFlight;
    PaceInput input = {PaceNewPass, model.now, model.framesInFlight, 0, 0};
    SharingPace before = pace;
    PaceStep step = StepSharingPace(&pace, &input);
    CheckBounds(&pace);
    CheckPass(&before, &pace, step, &model);
    if (step.action == PaceLeave) return 0;
    if (step.action == PaceWait) {
      input = {PaceAfterWait, model.now, model.framesInFlight, (b[1] >> 2) & 1, 0};
      step = StepSharingPace(&pace, &input);
      Check(step.action == PaceNextPass);
      CheckBounds(&pace);
      continue;
    }
    int32_t encoded = EncodedSize(&pace, model.captureSurface, b[2], b[3]);
    input = {PaceAfterEncode, model.now, model.framesInFlight, 0, encoded};
    step = StepSharingPace(&pace, &input);
    CheckBounds(&pace);
    CheckEncode(&pace, step, encoded, &model);
  }
  return 0;
}
