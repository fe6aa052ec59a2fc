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
  pace->probeInterval = FirstProbeAfterMilliseconds;
}

static int LinkCarriesWithin(const SharingPace* pace, int32_t bytes, uint64_t budget) {
  return PredictedCarryMilliseconds(&pace->link, bytes) <= budget;
}

// The round trip does not grow with the frame, nor when the rate drops.
static int LinkCarriesBytesWithin(const SharingPace* pace, int32_t bytes, uint64_t budget) {
  return PredictedCarryMilliseconds(&pace->link, bytes) - pace->link.roundTrip <= budget;
}

// Half size after two large frames in a row; back to full at the first pass
// more than 700 ms after the last large frame whose last capture was calm (a
// frame on its way for longer than that hides whether the screen calmed),
// and, while the half size is held for the link, only once the link is expected to carry the last full
// key frame within the still-picture budget or a retry is due. A change of
// size restarts the count and makes the next frame a key frame, since the
// previous picture has the other size.
static int ChooseSurface(SharingPace* pace, uint64_t now) {
  int chosen = pace->activeSurface;
  if (pace->activeSurface == PaceFull) {
    if (pace->halfUsable && pace->bigCount > 1) chosen = PaceHalf;
  } else if (now - pace->lastBig > HalfSizeHoldMilliseconds && !pace->lastCaptureLarge) {
    if (!pace->heldForLink || LinkCarriesWithin(pace, pace->fullKeyBytes, StillPictureBudgetMilliseconds) ||
        now - pace->lastFullRetry >= FullSizeRetryMilliseconds) {
      chosen = PaceFull;
      pace->lastFullRetry = now;
    }
  }
  if (chosen != pace->activeSurface) {
    pace->bigCount = 0;
    pace->keyFrame = 1;
  }
  return chosen;
}

// Each capture spends one busy pace of credit; the credit never holds more
// than a wake run's worth.
static void SpendCaptureCredit(SharingPace* pace, uint64_t now) {
  uint64_t fullFrom =
      now > WakeCaptures * BusyPaceMilliseconds ? now - WakeCaptures * BusyPaceMilliseconds : 0;
  if (pace->creditFrom < fullFrom) pace->creditFrom = fullFrom;
  pace->creditFrom += BusyPaceMilliseconds;
}

// A quick capture is due at `wanted`, or once a busy pace of credit is there.
static uint64_t QuickCaptureDue(const SharingPace* pace, uint64_t wanted) {
  uint64_t credited = pace->creditFrom + BusyPaceMilliseconds;
  return wanted > credited ? wanted : credited;
}

static PaceStep StartPass(SharingPace* pace, const PaceInput* input) {
  PaceStep step = {};
  uint64_t now = input->now;
  RefreshLinkEstimate(&pace->link, input->framesInFlight, input->acknowledgedAt, input->keepAliveAnsweredAt, now);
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
  SpendCaptureCredit(pace, now);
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
    pace->nextCapture = QuickCaptureDue(pace, input->now + WakeFirstCaptureMilliseconds);
    pace->wakeCapturesLeft = WakeCaptures;
  }
  PaceStep step = {};
  step.action = PaceNextPass;
  return step;
}

static void CountLargeFrame(SharingPace* pace, const PaceInput* input) {
  int pixels = pace->width[pace->activeSurface] * pace->height[pace->activeSurface];
  pace->lastCaptureLarge = input->encodedSize > pixels / 6;
  if (pace->lastCaptureLarge) {
    pace->lastBig = input->now;
    if (!pace->keyFrame && pace->bigCount < 2) pace->bigCount++;
  } else {
    pace->bigCount = 0;
  }
}

// Whether a full-size frame of this many bytes goes out. A key frame may take
// the still-picture budget, round trip included; the bytes of any other must
// be carried within the fresh-picture budget, unless the half size would cost
// more: its key frame, about a quarter of the full one, is larger than this.
static int FullFrameFitsTheLink(const SharingPace* pace, int32_t bytes) {
  if (pace->keyFrame) return LinkCarriesWithin(pace, bytes, StillPictureBudgetMilliseconds);
  if (LinkCarriesBytesWithin(pace, bytes, FreshPictureBudgetMilliseconds)) return 1;
  return pace->fullKeyBytes / 4 >= bytes;
}

// A full-size frame the link is not expected to carry in time is not sent (a
// frame sent cannot be called back): the same pass captures at half size, a
// key frame unless the previous picture already has that size.
static int RefuseForTheLink(SharingPace* pace, const PaceInput* input, PaceStep* step) {
  if (pace->activeSurface != PaceFull || input->encodedSize <= EmptyTileFrameLength) return 0;
  if (pace->keyFrame) pace->fullKeyBytes = input->encodedSize;
  if (!pace->halfUsable || FullFrameFitsTheLink(pace, input->encodedSize)) return 0;
  pace->heldForLink = 1;
  pace->lastFullRetry = input->now;
  pace->activeSurface = PaceHalf;
  pace->bigCount = 0;
  pace->keyFrame = pace->lastSentSurface != PaceHalf;
  step->action = PaceCapture;
  step->surface = PaceHalf;
  step->selectSurface = 1;
  step->keyFrame = pace->keyFrame;
  return 1;
}

static PaceStep SendEncodedFrame(SharingPace* pace, const PaceInput* input) {
  PaceStep step = {};
  uint64_t now = input->now;
  pace->ackWindow = input->encodedSize > WindowOfOneAbove ? 1 : 2;
  pace->nextCapture = now + BusyPaceMilliseconds;
  // The unacknowledged limit runs from when the frame leaves: a pass that captured twice
  // (a full size refused for the link, then the half size) on a busy host can take a while.
  pace->lastSend = input->encodedAt > now ? input->encodedAt : now;
  pace->lastActivity = now;
  pace->idleCount = 0;
  pace->wakeCapturesLeft = 0;
  pace->keyFrame = 0;
  pace->lastSentSurface = pace->activeSurface;
  if (input->encodedSize >= MeasuredFrameAtLeast) {
    pace->lastMeasuredSend = pace->lastSend;
    pace->probeInterval = FirstProbeAfterMilliseconds;
  }
  if (pace->activeSurface == PaceFull) pace->heldForLink = 0;
  // Timed from the end of the encode, so the capture's and the encoder's time
  // is not taken for the link's.
  RecordSentFrame(&pace->link, input->encodedSize, input->encodedAt > now ? input->encodedAt : now);
  step.action = PaceSendFrame;
  return step;
}

// A probe is due at an unchanged capture held at half size for the link, with
// the viewer's picture at that size, no measured frame on its way (a pointer's
// small frames may be), the full key frame still too slow by the estimate and
// the probe's interval over since the last measured frame.
static int ProbeDue(const SharingPace* pace, const PaceInput* input) {
  return pace->heldForLink && pace->activeSurface == PaceHalf && pace->lastSentSurface == PaceHalf &&
         !MeasuredFrameInFlight(&pace->link) && input->now - pace->lastMeasuredSend >= pace->probeInterval &&
         !LinkCarriesWithin(pace, pace->fullKeyBytes, StillPictureBudgetMilliseconds);
}

// Recorded at its requested size: a picture too small to fill it sends less,
// which only makes the measured rate lower.
static PaceStep SendProbe(SharingPace* pace, uint64_t now) {
  PaceStep step = {};
  pace->ackWindow = ProbeFrameBytes > WindowOfOneAbove ? 1 : 2;
  pace->lastSend = now;
  pace->lastMeasuredSend = now;
  pace->lastActivity = now;
  pace->probeInterval = pace->probeInterval * 2 < LongestProbeIntervalMilliseconds
                            ? pace->probeInterval * 2
                            : LongestProbeIntervalMilliseconds;
  RecordSentFrame(&pace->link, ProbeFrameBytes, now);
  step.action = PaceSendProbe;
  step.probeBytes = ProbeFrameBytes;
  return step;
}

static PaceStep EndCapture(SharingPace* pace, const PaceInput* input) {
  PaceStep step = {};
  uint64_t now = input->now;
  if (RefuseForTheLink(pace, input, &step)) return step;
  CountLargeFrame(pace, input);
  if (input->encodedSize > EmptyTileFrameLength) return SendEncodedFrame(pace, input);
  uint64_t delay = IdlePaceMilliseconds;
  if (pace->idleCount < IdleCapturesBeforeSlowPace) {
    pace->idleCount++;
    if (pace->idleCount < IdleCapturesBeforeSlowPace) delay = BusyPaceMilliseconds;
  }
  pace->nextCapture = now + delay;
  if (pace->wakeCapturesLeft > 0 && --pace->wakeCapturesLeft > 0)
    pace->nextCapture = QuickCaptureDue(pace, now + WakeCaptureIntervalMilliseconds);
  if (ProbeDue(pace, input)) return SendProbe(pace, now);
  step.action = PaceNextPass;
  if (now - pace->lastActivity > KeepAliveAfterMilliseconds) {
    pace->lastActivity = now;
    RecordSentKeepAlive(&pace->link, now);
    step.action = PaceSendKeepAlive;
  }
  return step;
}

PaceStep StepSharingPace(SharingPace* pace, const PaceInput* input) {
  if (input->event == PaceAfterWait) return EndWait(pace, input);
  if (input->event == PaceAfterEncode) return EndCapture(pace, input);
  return StartPass(pace, input);
}
