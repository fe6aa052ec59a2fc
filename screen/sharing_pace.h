// The host's sharing pace. Portable (platform-free): the picture sizes that
// follow from the screen's size, and every rule of the send loop's timing, flow
// control, key frames and half-size mode as one step function over a plain
// state record. The clock is a parameter, so tests drive it by hand.
#pragma once

#include "screen/link_estimate.h"
#include "session/picture_limits.h"

#include <cstdint>

constexpr int CaptureMaxWidth = MaxPictureWidth;
constexpr int CaptureMaxHeight = MaxPictureHeight;

// The two picture sizes of one screen. fullWidth 0 or fullHeight 0: the screen
// cannot be shared.
struct CaptureSizes {
  int fullWidth;
  int fullHeight;
  int halfWidth;
  int halfHeight;
  int mayUseHalf;  // the full picture is wider than 959 and taller than 479
};

// a * b / c rounded to the nearest integer, halves away from zero, with a
// 64-bit product; -1 when c is 0 or the result does not fit: the rule of the
// platform's MulDiv.
int RoundedMulDiv(int a, int b, int c);

// Sizes for a screen of cx x cy pixels: at most 1600 x 900 with the screen's
// proportions, widths rounded down to even numbers, the half size half of it.
CaptureSizes ComputeCaptureSizes(int cx, int cy);

constexpr uint64_t BusyPaceMilliseconds = 33;
constexpr uint64_t IdlePaceMilliseconds = 100;  // also the wait slice with the window full
constexpr int IdleCapturesBeforeSlowPace = 12;
constexpr uint64_t UnacknowledgedLimitMilliseconds = 15000;
constexpr uint64_t KeepAliveAfterMilliseconds = 5000;
constexpr uint64_t HalfSizeHoldMilliseconds = 700;
// A wake at the idle pace (an acknowledgement or input from the viewer) starts
// a short run of quick captures: the first a few milliseconds later, so that a
// window repainting in answer to the input is not caught half-painted, then
// more at short intervals until one finds a change or the run is over. Quick
// captures are paid from the credit of the busy pace, so input that keeps
// coming and changes nothing costs no more captures than a changing screen.
constexpr uint64_t WakeFirstCaptureMilliseconds = 4;
constexpr uint64_t WakeCaptureIntervalMilliseconds = 8;
constexpr int WakeCaptures = 6;
constexpr int32_t WindowOfOneAbove = 200000;  // encoded bytes
constexpr int32_t EmptyTileFrameLength = 4;   // a header without any tile record
// A full-size frame goes out only when the link is expected to carry it in
// time; otherwise the pass captures at half size instead. A key frame (the
// first picture, or the full size coming back on a calm screen) may take the
// still-picture budget, well inside the unacknowledged limit. Any other
// full-size frame belongs to a changing picture: it must keep the picture
// fresh, and a link that slows tenfold under it must still carry it before
// the limit.
constexpr uint64_t StillPictureBudgetMilliseconds = 10000;
constexpr uint64_t FreshPictureBudgetMilliseconds = 500;
// While the half size is held for the link, the full size is tried again this
// often: the screen may have changed to something the link now carries.
constexpr uint64_t FullSizeRetryMilliseconds = 5000;
// A calm screen held at half size sends nothing the estimate could learn
// from (a pointer moving over it sends small frames only), so a link that has
// come back would never be seen. With the window empty, a capture that found
// no change and no measured frame for a while, the start of the viewer's own
// picture goes out again (tiles it holds already: nothing on its screen
// changes), just large enough to be measured: input that comes meanwhile
// waits behind it (a second at 0.5 Mbit/s). The wait doubles while the link
// stays too slow for the full size.
constexpr int32_t ProbeFrameBytes = MeasuredFrameAtLeast;
constexpr uint64_t FirstProbeAfterMilliseconds = 2000;
constexpr uint64_t LongestProbeIntervalMilliseconds = 16000;

enum PaceSurface { PaceFull = 0, PaceHalf = 1 };

// The send loop's state; tick counts are the system's millisecond counter.
struct SharingPace {
  int width[2];   // picture width of the full and the half surface
  int height[2];
  int halfUsable;     // the half surface has pixel memory and mayUseHalf holds
  int activeSurface;  // PaceFull or PaceHalf: the one selected for capturing
  int keyFrame;       // the next picture goes out with every tile
  int bigCount;       // large frames in a row that were not key frames, at most 2
  uint64_t lastBig;   // tick of the last large frame
  int lastCaptureLarge;  // the last capture encoded was a large frame
  int ackWindow;      // frames that may wait for acknowledgement, 2 or 1
  uint64_t nextCapture;
  uint64_t lastSend;      // tick the last frame left (the end of its encode)
  uint64_t lastActivity;  // tick of the pass that sent the last frame or keep-alive
  int idleCount;          // unchanged captures in a row since the last frame, at most 12
  int wakeCapturesLeft;   // quick captures left in the run a wake at the idle pace started
  int lastSentSurface;    // PaceFull or PaceHalf: the size of the last frame sent; -1 before the first
  // Quick captures are paid from a credit that builds up at the busy pace, a
  // run's worth at most: this tick is where the credit stands empty.
  uint64_t creditFrom;
  LinkEstimate link;
  int heldForLink;         // the half size is held because the link would not carry the full one
  int32_t fullKeyBytes;    // the last full-size key frame encoded; 0 none yet
  uint64_t lastFullRetry;  // tick of the last pass that tried the full size while held for the link
  uint64_t lastMeasuredSend;  // tick the last frame large enough to measure the link left
  uint64_t probeInterval;     // a probe goes out once this long has passed since then
};

// The initial state: full surface, a key frame first, window 2, lastActivity
// at now (the moment the receiver was started).
void StartSharingPace(SharingPace* pace, const CaptureSizes* sizes, int halfHasPixels, uint64_t now);

// What happened that the step function answers.
enum PaceEvent {
  PaceNewPass,     // top of a pass: now and framesInFlight are read
  PaceAfterWait,   // a wait the last step asked for is over; woken tells how
  PaceAfterEncode, // the capture of the last PaceCapture was encoded into encodedSize bytes;
                   // its step is PaceCapture again when that frame is too large for the link
};

struct PaceInput {
  int event;
  uint64_t now;          // the pass's tick count, the same for every step of a pass;
                         // PaceAfterWait: the tick count when the wait ended
  int32_t framesInFlight;
  int woken;             // PaceAfterWait: 1 when the wake event ended the wait
  int32_t encodedSize;   // PaceAfterEncode: the TileFrame length
  uint64_t keepAliveAnsweredAt;  // PaceNewPass: tick of the viewer's last keep-alive answer; 0 none
  uint64_t encodedAt;            // PaceAfterEncode: tick the encode ended (the frame leaves then); 0: now
  // PaceNewPass: tick of the last acknowledgement, read after framesInFlight; 0 none yet or
  // not known (the pass's own tick is taken then). A pass can come long after the
  // acknowledgement it sees, when the one before was sending a large frame.
  uint64_t acknowledgedAt;
};

enum PaceAction {
  PaceLeave,          // end sharing: the viewer stopped acknowledging
  PaceWait,           // wait on the wake event for waitMilliseconds, then PaceAfterWait
  PaceCapture,        // capture on `surface` (select it first when selectSurface), encode, PaceAfterEncode
  PaceSendFrame,      // send the encoded frame, then keep it as the previous picture
  PaceSendKeepAlive,  // nothing changed; send one keep-alive
  PaceSendProbe,      // nothing changed; send the start of the previous picture again, a key-frame
                      // encoding of its first tiles of probeBytes or more (all of it when smaller),
                      // as a frame; the previous picture stays as it is
  PaceNextPass,       // nothing to send; start the next pass
};

struct PaceStep {
  int action;
  uint32_t waitMilliseconds;
  int surface;        // PaceCapture: PaceFull or PaceHalf
  int selectSurface;  // PaceCapture: the surface differs from the one selected
  int keyFrame;       // PaceCapture: encode without the previous picture
  int32_t probeBytes; // PaceSendProbe
};

// One step of the loop. The state is updated as if the action it returns
// succeeds; a loop whose action fails leaves, so the state is not used again.
PaceStep StepSharingPace(SharingPace* pace, const PaceInput* input);
