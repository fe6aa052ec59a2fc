// The host's sharing stage: the capture bitmaps and the input receiver set up,
// the capture and send loop performing what the sharing pace decides, and the
// clean-up, which ends the receiver before anything it uses goes away.
#include "screen/capture_surface.h"
#include "screen/host_sharing.h"
#include "screen/sharing_pace.h"
#include "screen/sharing_stages.h"
#include "screen/tile_frame.h"
#include "session/app_state.h"
#include "session/end_reasons.h"
#include "session/message_catalog.h"
#include "session/session.h"

#include <cstring>

HostSharingFigures hostSharingFigures;

constexpr int SharingReceiveMilliseconds = 18000;  // longest viewer silence

// The GDI side of the stage: the screen's and the memory device context, the
// bitmap the memory context came with, and the two surfaces.
struct CaptureContext {
  int cx, cy;  // the screen's size when sharing started
  HDC screenDc;
  HDC memoryDc;
  HGDIOBJ initialBitmap;
  CaptureSurface surfaces[2];  // indexed by PaceFull and PaceHalf
  CaptureStrip strip;          // the band the screen is read through
};

// An interlocked compare-exchange of 0 with 0: an atomic read.
static LONG ReadShared(volatile LONG* value) { return InterlockedCompareExchange(value, 0, 0); }
static LONG64 ReadShared64(volatile LONG64* value) { return InterlockedCompareExchange64(value, 0, 0); }

static int64_t CounterNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Adds the time since *mark to *total and moves the mark on.
static void CountTicks(int64_t* total, int64_t* mark) {
  int64_t now = CounterNow();
  *total += now - *mark;
  *mark = now;
}

// Sends the frame behind its type byte and keeps the picture as the previous
// one of the next encode, at the size and stride it was sent with.
static int SendFrame(ReceiverRecord* record, const CaptureSurface* surface, int32_t length, int64_t* mark) {
  HostSharingFigures* figures = &hostSharingFigures;
  unsigned char* message = appState.channel.plainBuffer;
  message[0] = MsgScreenFrame;
  // Counted before the send, so that an acknowledgement never finds it at 0.
  InterlockedIncrement(&record->framesInFlight);
  if (!SendSealed(message, (uint32_t)length + 1)) return 0;
  CountTicks(&figures->sendTicks, mark);
  memcpy(appState.frameBuffer, surface->bits, (size_t)2 * surface->width * surface->height);
  CountTicks(&figures->copyTicks, mark);
  figures->frames++;
  figures->frameBytes += length + 1;
  figures->lastFrameWidth = surface->width;
  figures->lastFrameHeight = surface->height;
  return 1;
}

// Sends the start of the picture the viewer holds again, as the pace asked:
// a frame the link estimate can measure that changes nothing on the viewer.
static int SendProbe(ReceiverRecord* record, const SharingPace* pace, const PaceStep* step) {
  int surface = pace->lastSentSurface;
  int32_t length = EncodeKeyFrameStart(appState.channel.plainBuffer + 1, appState.frameBuffer,
                                       pace->width[surface], pace->height[surface], step->probeBytes);
  if (length <= TileFrameHeaderSize) return 0;
  unsigned char* message = appState.channel.plainBuffer;
  message[0] = MsgScreenFrame;
  InterlockedIncrement(&record->framesInFlight);
  if (!SendSealed(message, (uint32_t)length + 1)) return 0;
  hostSharingFigures.probes++;
  hostSharingFigures.frameBytes += length + 1;
  return 1;
}

static int SendKeepAlive() {
  const unsigned char keepAlive[SignalMessageLength] = {MsgKeepAlive};
  if (!SendSealed(keepAlive, sizeof(keepAlive))) return 0;
  hostSharingFigures.keepAlives++;
  return 1;
}

// One capture as the pace asked for: select, check the display size, scale
// the screen in, draw the cursor, encode behind the type byte, and then send
// whatever the pace decides. 0 when sharing must end.
static int CaptureAndSend(ReceiverRecord* record, CaptureContext* capture, SharingPace* pace,
                          const PaceStep* step, const PaceInput* pass) {
  HostSharingFigures* figures = &hostSharingFigures;
  const CaptureSurface* surface = &capture->surfaces[step->surface];
  if (step->selectSurface && SelectObject(capture->memoryDc, surface->bitmap) == nullptr) return 0;
  // A change of the display size ends sharing.
  if (GetSystemMetrics(SM_CXSCREEN) != capture->cx || GetSystemMetrics(SM_CYSCREEN) != capture->cy) return 0;
  int64_t mark = CounterNow();
  if (!CaptureScreen(capture->memoryDc, capture->screenDc, capture->cx, capture->cy, &capture->strip, surface))
    return 0;
  CountTicks(&figures->captureTicks, &mark);
  DrawCaptureCursor(capture->memoryDc, capture->cx, capture->cy, surface);
  GdiFlush();  // all drawing reaches the pixel memory before the encoder reads it
  CountTicks(&figures->cursorTicks, &mark);
  const uint16_t* previous = step->keyFrame ? nullptr : appState.frameBuffer;
  int32_t length = EncodeTileFrame(appState.channel.plainBuffer + 1, surface->bits, previous, surface->width,
                                   surface->height);
  CountTicks(&figures->encodeTicks, &mark);
  figures->captures++;
  PaceInput encoded = *pass;
  encoded.event = PaceAfterEncode;
  encoded.encodedSize = length;
  encoded.encodedAt = GetTickCount64();
  PaceStep next = StepSharingPace(pace, &encoded);
  if (next.action == PaceCapture) {  // too large for the link: this pass captures at half size instead
    figures->refusedFrames++;
    return CaptureAndSend(record, capture, pace, &next, pass);
  }
  if (next.action == PaceSendFrame) {
    if (!SendFrame(record, surface, length, &mark)) return 0;
    figures->keyFrames += step->keyFrame;
    figures->halfFrames += step->surface == PaceHalf;
    figures->windowOfOneFrames += pace->ackWindow == 1;
    return 1;
  }
  if (next.action == PaceSendKeepAlive) return SendKeepAlive();
  if (next.action == PaceSendProbe) return SendProbe(record, pace, &next);
  return 1;
}

// The time the half size was held after the last large frame, as it is left.
static void CountHold(const SharingPace* pace, uint64_t now) {
  int64_t held = (int64_t)(now - pace->lastBig);
  int64_t* shortest = &hostSharingFigures.shortestHoldMilliseconds;
  if (*shortest < 0 || held < *shortest) *shortest = held;
}

// Runs until a stop, the receiver's end, the viewer's silence on frames or a
// failed capture or send.
static void RunSharingPasses(ReceiverRecord* record, CaptureContext* capture, SharingPace* pace) {
  for (;;) {
    if (IsStopRequested() || ReadShared(&record->receiverDone)) return;
    PaceInput pass = {};
    pass.event = PaceNewPass;
    pass.now = GetTickCount64();
    pass.framesInFlight = (int32_t)ReadShared(&record->framesInFlight);
    pass.keepAliveAnsweredAt = (uint64_t)ReadShared64(&record->keepAliveAnsweredAt);
    pass.acknowledgedAt = (uint64_t)ReadShared64(&record->lastAcknowledgedAt);
    PaceStep step = StepSharingPace(pace, &pass);
    if (step.action == PaceLeave) return;
    if (step.action == PaceCapture && step.selectSurface && step.surface == PaceFull)
      CountHold(pace, pass.now);
    if (step.action == PaceWait) {
      hostSharingFigures.fullWindowWaits += pass.framesInFlight >= pace->ackWindow;
      PaceInput waited = pass;
      waited.event = PaceAfterWait;
      waited.woken = WaitForSingleObject(record->wakeEvent, step.waitMilliseconds) == WAIT_OBJECT_0;
      waited.now = GetTickCount64();
      StepSharingPace(pace, &waited);
      continue;
    }
    if (!CaptureAndSend(record, capture, pace, &step, &pass)) return;
  }
}

// The receiver's record: a copy of the channel, the access level, both counters
// at 0 and a fresh wake event (null when it could not be created).
static void FillReceiverRecord(ReceiverRecord* record, int controlAllowed) {
  record->channel = appState.channel;
  record->controlAllowed = controlAllowed;
  record->framesInFlight = 0;
  record->receiverDone = 0;
  record->keepAliveAnsweredAt = 0;
  record->lastAcknowledgedAt = 0;
  record->wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

// Device contexts and both surfaces, the full one selected for capturing.
// Neither context is tested: a failure there shows at the selection or the
// first capture.
static void SetUpCapture(CaptureContext* capture, const CaptureSizes* sizes) {
  capture->screenDc = GetDC(nullptr);
  capture->memoryDc = CreateCompatibleDC(capture->screenDc);
  capture->surfaces[PaceFull] = CreateCaptureSurface(capture->screenDc, sizes->fullWidth, sizes->fullHeight);
  capture->surfaces[PaceHalf] = CreateCaptureSurface(capture->screenDc, sizes->halfWidth, sizes->halfHeight);
  capture->initialBitmap = SelectObject(capture->memoryDc, capture->surfaces[PaceFull].bitmap);
  SetStretchBltMode(capture->memoryDc, COLORONCOLOR);
  capture->strip = CreateCaptureStrip(capture->screenDc, capture->cx, capture->cy);
}

static void CleanUpCapture(CaptureContext* capture) {
  DeleteCaptureStrip(&capture->strip);
  if (capture->initialBitmap != nullptr) SelectObject(capture->memoryDc, capture->initialBitmap);
  if (capture->surfaces[PaceHalf].bitmap != nullptr) DeleteObject(capture->surfaces[PaceHalf].bitmap);
  if (capture->surfaces[PaceFull].bitmap != nullptr) DeleteObject(capture->surfaces[PaceFull].bitmap);
  DeleteDC(capture->memoryDc);
  ReleaseDC(nullptr, capture->screenDc);
}

// Ends the receiver and waits for it before anything it uses goes away.
static void StopReceiver(ReceiverRecord* record, HANDLE receiver) {
  ShutDownSharedSocket(appState.channel.socket);
  if (receiver != nullptr) {
    WaitForSingleObject(receiver, INFINITE);
    CloseHandle(receiver);
  }
  if (record->wakeEvent != nullptr) CloseHandle(record->wakeEvent);
  SecureZeroMemory(record, sizeof(*record));
}

const char* RunHostSharingStage(int controlAllowed) {
  hostSharingFigures = {};
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  hostSharingFigures.counterFrequency = frequency.QuadPart;
  hostSharingFigures.shortestHoldMilliseconds = -1;
  CaptureContext capture = {};
  capture.cx = GetSystemMetrics(SM_CXSCREEN);
  capture.cy = GetSystemMetrics(SM_CYSCREEN);
  // Nothing has been created yet when the screen cannot be shared.
  if (capture.cx <= 1 || capture.cy <= 1) return EndSharingStopped;
  CaptureSizes sizes = ComputeCaptureSizes(capture.cx, capture.cy);
  if (sizes.fullWidth == 0 || sizes.fullHeight == 0) return EndSharingStopped;
  SetUpCapture(&capture, &sizes);

  ReceiverRecord record;
  FillReceiverRecord(&record, controlAllowed);
  SetSocketTimeouts(appState.channel.socket, SharingReceiveMilliseconds);
  HANDLE receiver = nullptr;
  if (record.wakeEvent != nullptr) {
    receiver = CreateThread(nullptr, 0, InputReceiverThread, &record, 0, nullptr);
    ULONGLONG started = GetTickCount64();
    if (receiver != nullptr && capture.initialBitmap != nullptr && capture.surfaces[PaceFull].bits != nullptr) {
      SharingPace pace;
      StartSharingPace(&pace, &sizes, capture.surfaces[PaceHalf].bits != nullptr, started);
      RunSharingPasses(&record, &capture, &pace);
      hostSharingFigures.unacknowledgedAtEnd = (int)ReadShared(&record.framesInFlight);
      hostSharingFigures.linkBytesPerSecond = (int64_t)PlanningBytesPerSecond(&pace.link);
      hostSharingFigures.linkRoundTrip = (int64_t)pace.link.roundTrip;
    }
  }
  StopReceiver(&record, receiver);
  CleanUpCapture(&capture);
  return EndSharingStopped;
}
