// The host's sharing pace. Portable (platform-free): picture sizes, and the
// step function that tells the send loop when to capture, on which surface,
// and whether a frame or a keep-alive goes out.
#include "screen/sharing_pace.h"

int RoundedMulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  int64_t product = (int64_t)a * b;
  int negative = (product < 0) != (c < 0);
  uint64_t magnitude = product < 0 ? (uint64_t)(-product) : (uint64_t)product;
  uint64_t divisor = c < 0 ? (uint64_t)(-(int64_t)c) : (uint64_t)c;
  uint64_t quotient = (magnitude + divisor / 2) / divisor;
  if (quotient > 0x7FFFFFFF) return -1;
  return negative ? -(int)quotient : (int)quotient;
}

CaptureSizes ComputeCaptureSizes(int cx, int cy) {
  int width = cx < CaptureMaxWidth ? cx : CaptureMaxWidth;
  int height = RoundedMulDiv(cy, width, cx);
  if (height > CaptureMaxHeight) {
    width = RoundedMulDiv(cx, CaptureMaxHeight, cy);
    height = CaptureMaxHeight;
  }
  CaptureSizes sizes = {};
  if (width <= 0 || height <= 0) return sizes;
  sizes.fullWidth = width & ~1;
  sizes.fullHeight = height;
  sizes.halfWidth = (width / 2) & ~1;
  sizes.halfHeight = height / 2;
  sizes.mayUseHalf = sizes.fullWidth > 959 && sizes.fullHeight > 479;
  return sizes;
}

void StartSharingPace(SharingPace* pace, const CaptureSizes* sizes, int halfHasPixels, uint64_t now) {
  *pace = {};
  pace->width[PaceFull] = sizes->fullWidth;
  pace->height[PaceFull] = sizes->fullHeight;
  pace->width[PaceHalf] = sizes->halfWidth;
  pace->height[PaceHalf] = sizes->halfHeight;
  pace->halfUsable = halfHasPixels && sizes->mayUseHalf;
  pace->activeSurface = PaceFull;
  pace->keyFrame = 1;
  pace->ackWindow = 2;
  pace->lastActivity = now;
}

// Half size after two large frames in a row; back to full once no large frame
// has come for more than 700 ms. A change of size restarts the count and makes
// the next frame a key frame, since the previous picture has the other size.
static int ChooseSurface(SharingPace* pace, uint64_t now) {
  int chosen = pace->activeSurface;
  if (pace->activeSurface == PaceFull) {
    if (pace->halfUsable && pace->bigCount > 1) chosen = PaceHalf;
  } else if (now - pace->lastBig > HalfSizeHoldMilliseconds) {
    chosen = PaceFull;
  }
  if (chosen != pace->activeSurface) {
    pace->bigCount = 0;
    pace->keyFrame = 1;
  }
  return chosen;
}

static PaceStep StartPass(SharingPace* pace, const PaceInput* input) {
  PaceStep step = {};
  uint64_t now = input->now;
  if (input->framesInFlight != 0 && now - pace->lastSend > UnacknowledgedLimitMilliseconds) {
    step.action = PaceLeave;
    return step;
  }
  if (input->framesInFlight >= pace->ackWindow || now < pace->nextCapture) {
    step.action = PaceWait;
    step.waitMilliseconds = input->framesInFlight >= pace->ackWindow ? (uint32_t)IdlePaceMilliseconds
                                                                      : (uint32_t)(pace->nextCapture - now);
    return step;
  }
  int chosen = ChooseSurface(pace, now);
  step.action = PaceCapture;
  step.surface = chosen;
  step.selectSurface = chosen != pace->activeSurface;
  step.keyFrame = pace->keyFrame;
  // The loop leaves if the selection fails, so the surface counts as selected from here.
  pace->activeSurface = chosen;
  return step;
}

// While slow-paced, an acknowledgement or input message makes the next capture due at once.
static PaceStep EndWait(SharingPace* pace, const PaceInput* input) {
  if (input->woken && pace->idleCount > IdleCapturesBeforeSlowPace - 1) pace->nextCapture = 0;
  PaceStep step = {};
  step.action = PaceNextPass;
  return step;
}

static void CountLargeFrame(SharingPace* pace, const PaceInput* input) {
  int pixels = pace->width[pace->activeSurface] * pace->height[pace->activeSurface];
  if (input->encodedSize > pixels / 6) {
    pace->lastBig = input->now;
    if (!pace->keyFrame && pace->bigCount < 2) pace->bigCount++;
  } else {
    pace->bigCount = 0;
  }
}

static PaceStep EndCapture(SharingPace* pace, const PaceInput* input) {
  PaceStep step = {};
  uint64_t now = input->now;
  CountLargeFrame(pace, input);
  if (input->encodedSize > EmptyTileFrameLength) {
    pace->ackWindow = input->encodedSize > WindowOfOneAbove ? 1 : 2;
    pace->nextCapture = now + BusyPaceMilliseconds;
    pace->lastSend = now;
    pace->lastActivity = now;
    pace->idleCount = 0;
    pace->keyFrame = 0;
    step.action = PaceSendFrame;
    return step;
  }
  uint64_t delay = IdlePaceMilliseconds;
  if (pace->idleCount < IdleCapturesBeforeSlowPace) {
    pace->idleCount++;
    if (pace->idleCount < IdleCapturesBeforeSlowPace) delay = BusyPaceMilliseconds;
  }
  pace->nextCapture = now + delay;
  step.action = PaceNextPass;
  if (now - pace->lastActivity > KeepAliveAfterMilliseconds) {
    pace->lastActivity = now;
    step.action = PaceSendKeepAlive;
  }
  return step;
}

PaceStep StepSharingPace(SharingPace* pace, const PaceInput* input) {
  if (input->event == PaceAfterWait) return EndWait(pace, input);
  if (input->event == PaceAfterEncode) return EndCapture(pace, input);
  return StartPass(pace, input);
}
