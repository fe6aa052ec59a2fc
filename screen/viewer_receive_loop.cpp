// The viewer's last stage: forwards queued input when control was granted,
// applies each frame to the frame buffer and acknowledges it, answers each
// keep-alive, and ends on host silence, a failed call or an unexpected message.
#include "screen/frame_buffer_decode.h"
#include "screen/sharing_stages.h"
#include "session/app_state.h"
#include "session/end_reasons.h"
#include "session/message_catalog.h"
#include "session/session.h"

#include <cstring>

constexpr ULONGLONG HostSilenceMilliseconds = 19999;  // the loop ends once more than this has passed
constexpr int ForwardedPerPass = 32;                  // so that a burst of input cannot hold frames back
constexpr int ReadinessWaitMilliseconds = 8;          // without the input event
constexpr DWORD EventWaitMilliseconds = 100;          // the longest wait with it

// Moves the oldest queued event into scratch, one entry per hold of the lock.
// 0 when the queue is empty.
static int TakeQueuedInput(unsigned char scratch[InputEventLength]) {
  AcquireSRWLockExclusive(&appState.stateLock);
  int taken = appState.queueCount > 0;
  if (taken) {
    memcpy(scratch, appState.inputQueue[appState.queueHead].bytes, InputEventLength);
    appState.queueCount--;
    appState.queueHead = (appState.queueHead + 1) % InputQueueSize;
  }
  ReleaseSRWLockExclusive(&appState.stateLock);
  return taken;
}

// At most 32 events per pass, each sent as it was queued. 0 when a send
// failed; *more is set when events are still waiting.
static int ForwardQueuedInput(unsigned char scratch[InputEventLength], int* more) {
  *more = 0;
  if (!appState.controlGranted) return 1;
  for (int sent = 0; TakeQueuedInput(scratch); sent++) {
    if (!SendSealed(scratch, InputEventLength)) return 0;
    if (sent + 1 == ForwardedPerPass) {
      *more = 1;
      return 1;
    }
  }
  return 1;
}

// The event the UI sets for queued input and for a stop, shared through
// appState under stateLock; null when it could not be made.
static HANDLE OpenInputEvent() {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  AcquireSRWLockExclusive(&appState.stateLock);
  appState.inputEvent = event;
  ReleaseSRWLockExclusive(&appState.stateLock);
  return event;
}

static void CloseInputEvent(HANDLE event) {
  AcquireSRWLockExclusive(&appState.stateLock);
  appState.inputEvent = nullptr;
  ReleaseSRWLockExclusive(&appState.stateLock);
  if (event != nullptr) CloseHandle(event);
}

// Waits until the socket is readable or input was queued, without polling:
// the socket's readiness is tied to socketEvent only for the wait, so that
// receiving and sending stay blocking. Then 1 readable, 0 not, -1 failure.
static int WaitForHostOrInput(SOCKET socket, HANDLE socketEvent, HANDLE inputEvent, int more) {
  if (more || socketEvent == nullptr || inputEvent == nullptr)
    return WaitSocket(socket, 0, more ? 0 : ReadinessWaitMilliseconds);
  if (WSAEventSelect(socket, socketEvent, FD_READ | FD_CLOSE) != 0) return -1;
  HANDLE handles[2] = {inputEvent, socketEvent};
  WaitForMultipleObjects(2, handles, FALSE, EventWaitMilliseconds);
  u_long blocking = 0;
  if (WSAEventSelect(socket, nullptr, 0) != 0 || ioctlsocket(socket, FIONBIO, &blocking) != 0) return -1;
  // The socket event may stand from a message already read: readable only if select says so.
  return WaitSocket(socket, 0, 0);
}

static int SendSignal(unsigned char scratch[InputEventLength], unsigned char type) {
  scratch[0] = type;
  return SendSealed(scratch, SignalMessageLength);
}

// The paint reads the picture under the same lock, so it never shows half a frame.
static int ApplyScreenFrame(uint32_t length) {
  AcquireSRWLockExclusive(&appState.frameLock);
  int applied = DecodeTileFrame(appState.channel.plainBuffer + 1, (int)(length - 1));
  ReleaseSRWLockExclusive(&appState.frameLock);
  return applied;
}

// 1 when the loop goes on after this message (length 0 is a failed receive).
static int HandleHostMessage(uint32_t length, unsigned char scratch[InputEventLength]) {
  switch (ClassifyMessageToViewer(appState.channel.plainBuffer, length)) {
    case ViewerGetsKeepAlive:
      return SendSignal(scratch, MsgKeepAlive);
    case ViewerGetsScreenFrame:
      if (!ApplyScreenFrame(length)) return 0;
      // Acknowledged after the repaint was asked for, not after it happened.
      PostMessageA(appState.mainWindow, WM_APP_FRAME, 0, 0);
      return SendSignal(scratch, MsgFrameAck);
    default:
      return 0;
  }
}

const char* RunViewerReceiveStage() {
  unsigned char scratch[InputEventLength];
  HANDLE inputEvent = OpenInputEvent();
  HANDLE socketEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Only the return of a receive moves this on.
  ULONGLONG lastReceive = GetTickCount64();
  while (!IsStopRequested()) {
    if (GetTickCount64() - lastReceive > HostSilenceMilliseconds) break;
    int more = 0;
    if (!ForwardQueuedInput(scratch, &more)) break;
    int ready = WaitForHostOrInput(appState.channel.socket, socketEvent, inputEvent, more);
    if (ready < 0) break;
    if (ready == 0) continue;
    uint32_t length = ReceiveSealed(&appState.channel, ViewerReceiveLimit);
    lastReceive = GetTickCount64();
    if (!HandleHostMessage(length, scratch)) break;
  }
  CloseInputEvent(inputEvent);
  if (socketEvent != nullptr) CloseHandle(socketEvent);
  SecureZeroMemory(scratch, sizeof(scratch));
  return EndViewerSessionEnded;
}
