// The host's sharing stage: the connection set up for sharing, the input
// receiver beside the send loop, and the end only after the receiver has ended.
// No screen is captured yet, so every pass takes the path of an unchanged
// screen: it keeps the capture pace and keeps the session alive with keep-alives.
#include "app/app_state.h"
#include "screen/host_sharing.h"
#include "session/end_reasons.h"
#include "session/message_catalog.h"
#include "session/session.h"

constexpr int SharingReceiveMilliseconds = 18000;  // longest viewer silence
constexpr ULONGLONG KeepAliveAfterMilliseconds = 5000;
constexpr ULONGLONG BusyPaceMilliseconds = 33;
constexpr ULONGLONG IdlePaceMilliseconds = 100;
constexpr int IdleCapturesBeforeSlowPace = 12;

// The send loop's own state; tick counts are GetTickCount64 values.
struct SharingLoop {
  ULONGLONG nextCapture;   // no capture before this
  ULONGLONG lastActivity;  // the last frame or keep-alive sent
  int idleCount;           // captures in a row without a change, at most 12
};

// An interlocked compare-exchange of 0 with 0: an atomic read.
static LONG ReadShared(volatile LONG* value) { return InterlockedCompareExchange(value, 0, 0); }

// An acknowledgement or input message that wakes the slow-paced loop makes the
// next capture due at once, so the picture follows remote input.
static void WaitForNextCapture(SharingLoop* loop, HANDLE wakeEvent, ULONGLONG now) {
  DWORD woken = WaitForSingleObject(wakeEvent, (DWORD)(loop->nextCapture - now));
  if (woken == WAIT_OBJECT_0 && loop->idleCount >= IdleCapturesBeforeSlowPace) loop->nextCapture = 0;
}

// A capture that found nothing to send: the pace slows to 100 ms after 12 of
// them in a row, and a keep-alive goes out once more than 5 seconds have passed
// since the last frame or keep-alive. 0 when the keep-alive could not be sent.
static int PassWithoutChange(SharingLoop* loop, ULONGLONG now) {
  if (loop->idleCount < IdleCapturesBeforeSlowPace) loop->idleCount++;
  int slow = loop->idleCount >= IdleCapturesBeforeSlowPace;
  loop->nextCapture = now + (slow ? IdlePaceMilliseconds : BusyPaceMilliseconds);
  if (now - loop->lastActivity <= KeepAliveAfterMilliseconds) return 1;
  const unsigned char keepAlive[SignalMessageLength] = {MsgKeepAlive};
  if (!SendSealed(keepAlive, sizeof(keepAlive))) return 0;
  loop->lastActivity = now;
  return 1;
}

// Runs until a stop, the receiver's end or a failed send.
static void RunSharingPasses(ReceiverRecord* record, SharingLoop* loop) {
  for (;;) {
    if (IsStopRequested() || ReadShared(&record->receiverDone)) return;
    ULONGLONG now = GetTickCount64();
    if (now < loop->nextCapture) {
      WaitForNextCapture(loop, record->wakeEvent, now);
      continue;
    }
    if (!PassWithoutChange(loop, now)) return;
  }
}

// The receiver's record: a copy of the channel, the access level, both counters
// at 0 and a fresh wake event (null when it could not be created).
static void FillReceiverRecord(ReceiverRecord* record, int controlAllowed) {
  record->channel = appState.channel;
  record->controlAllowed = controlAllowed;
  record->framesInFlight = 0;
  record->receiverDone = 0;
  record->wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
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
  ReceiverRecord record;
  FillReceiverRecord(&record, controlAllowed);
  SetSocketTimeouts(appState.channel.socket, SharingReceiveMilliseconds);
  HANDLE receiver = nullptr;
  if (record.wakeEvent != nullptr)
    receiver = CreateThread(nullptr, 0, InputReceiverThread, &record, 0, nullptr);
  SharingLoop loop = {0, GetTickCount64(), 0};
  if (receiver != nullptr) RunSharingPasses(&record, &loop);
  StopReceiver(&record, receiver);
  return EndSharingStopped;
}
