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
  pace->lastSentSurface = -1;
}

// Whether the link is expected to carry a frame of this many bytes within the
// budget: judged from the last measured frame, whose time includes a round trip,
// so a far link is judged slower than it is.
static int LinkCarries(const SharingPace* pace, int32_t bytes) {
  if (bytes <= UnmeasuredFrameBytes) return 1;
  if (pace->carriedBytes == 0) return 0;
  return (uint64_t)bytes * pace->carriedMilliseconds <= LinkBudgetMilliseconds * (uint64_t)pace->carriedBytes;
}

// Acknowledgements come in the order the frames went out. Each frame's carrying
// time runs from its send, or from the previous acknowledgement when it had
// to queue behind that frame, to the pass that sees it acknowledged.
static void CountAcknowledgements(SharingPace* pace, int32_t framesInFlight, uint64_t now) {
  while (pace->recordedInFlight > framesInFlight && pace->recordedInFlight > 0) {
    uint64_t from =
        pace->inFlightSent[0] > pace->lastAcknowledged ? pace->inFlightSent[0] : pace->lastAcknowledged;
    if (pace->inFlightBytes[0] >= MeasuredFrameAtLeast) {
      pace->carriedBytes = pace->inFlightBytes[0];
      pace->carriedMilliseconds = now > from ? now - from : 1;
    }
    pace->lastAcknowledged = now;
    pace->inFlightBytes[0] = pace->inFlightBytes[1];
    pace->inFlightSent[0] = pace->inFlightSent[1];
    pace->recordedInFlight--;
  }
}

static void RecordSentFrame(SharingPace* pace, int32_t bytes, uint64_t now) {
  if (pace->recordedInFlight > 1) return;  // never: the window is at most 2
  pace->inFlightBytes[pace->recordedInFlight] = bytes;
  pace->inFlightSent[pace->recordedInFlight] = now;
  pace->recordedInFlight++;
}

// Half size after two large frames in a row; back to full once no large frame
// has come for more than 700 ms, or, when a full-size frame was refused as too
// large for the link, once the link is expected to carry one of that size. A
// change of size restarts the count and makes the next frame a key frame,
// since the previous picture has the other size.
static int ChooseSurface(SharingPace* pace, uint64_t now) {
  int chosen = pace->activeSurface;
  if (pace->activeSurface == PaceFull) {
    if (pace->halfUsable && pace->bigCount > 1) chosen = PaceHalf;
  } else if (pace->refusedBytes != 0) {
    if (LinkCarries(pace, pace->refusedBytes)) chosen = PaceFull;
  } else if (now - pace->lastBig > HalfSizeHoldMilliseconds) {
    chosen = PaceFull;
  }
  if (chosen == PaceFull) pace->refusedBytes = 0;
  if (chosen != pace->activeSurface) {
    pace->bigCount = 0;
    pace->keyFrame = 1;
  }
  return chosen;
}

static PaceStep StartPass(SharingPace* pace, const PaceInput* input) {
  PaceStep step = {};
  uint64_t now = input->now;
  CountAcknowledgements(pace, input->framesInFlight, now);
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

// While slow-paced, an acknowledgement or input message starts a run of quick
// captures, the first due a few milliseconds after the wake.
static PaceStep EndWait(SharingPace* pace, const PaceInput* input) {
  if (input->woken && pace->idleCount > IdleCapturesBeforeSlowPace - 1) {
    pace->nextCapture = input->now + WakeFirstCaptureMilliseconds;
    pace->wakeCapturesLeft = WakeCaptures;
  }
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

// A full-size frame the link is not expected to carry in time is not sent (a
// frame sent cannot be called back): the same pass captures at half size, a
// key frame unless the previous picture already has that size.
static int RefuseForTheLink(SharingPace* pace, const PaceInput* input, PaceStep* step) {
  if (pace->activeSurface != PaceFull || !pace->halfUsable || input->encodedSize <= EmptyTileFrameLength)
    return 0;
  if (LinkCarries(pace, input->encodedSize)) return 0;
  pace->refusedBytes = input->encodedSize;
  pace->activeSurface = PaceHalf;
  pace->bigCount = 0;
  pace->keyFrame = pace->lastSentSurface != PaceHalf;
  step->action = PaceCapture;
  step->surface = PaceHalf;
  step->selectSurface = 1;
  step->keyFrame = pace->keyFrame;
  return 1;
}

static PaceStep EndCapture(SharingPace* pace, const PaceInput* input) {
  PaceStep step = {};
  uint64_t now = input->now;
  if (RefuseForTheLink(pace, input, &step)) return step;
  CountLargeFrame(pace, input);
  if (input->encodedSize > EmptyTileFrameLength) {
    pace->ackWindow = input->encodedSize > WindowOfOneAbove ? 1 : 2;
    pace->nextCapture = now + BusyPaceMilliseconds;
    pace->lastSend = now;
    pace->lastActivity = now;
    pace->idleCount = 0;
    pace->wakeCapturesLeft = 0;
    pace->keyFrame = 0;
    pace->lastSentSurface = pace->activeSurface;
    RecordSentFrame(pace, input->encodedSize, now);
    step.action = PaceSendFrame;
    return step;
  }
  uint64_t delay = IdlePaceMilliseconds;
  if (pace->idleCount < IdleCapturesBeforeSlowPace) {
    pace->idleCount++;
    if (pace->idleCount < IdleCapturesBeforeSlowPace) delay = BusyPaceMilliseconds;
  }
  if (pace->wakeCapturesLeft > 0 && --pace->wakeCapturesLeft > 0) delay = WakeCaptureIntervalMilliseconds;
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
