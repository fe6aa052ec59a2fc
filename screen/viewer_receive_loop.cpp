// The viewer's last stage: forwards queued input when control was granted,
// also while a frame is arriving, applies each frame to the frame buffer and
// acknowledges it, answers each keep-alive, and ends on host silence, a
// failed call or an unexpected message.
#include "screen/frame_buffer_decode.h"
#include "screen/sharing_stages.h"
#include "session/app_state.h"
#include "session/end_reasons.h"
#include "session/message_catalog.h"
#include "session/session.h"

#include <cstring>

constexpr ULONGLONG HostSilenceMilliseconds = 19999;  // the loop ends once more than this has passed
// The channel's receive time-out: inside a frame, this long without a byte of it ends the loop.
constexpr ULONGLONG StalledFrameMilliseconds = 10000;
constexpr int ForwardedPerPass = 32;          // so that a burst of input cannot hold frames back
constexpr int ReadinessWaitMilliseconds = 8;  // without the input event
constexpr DWORD EventWaitMilliseconds = 100;  // the longest wait with it

// What the loop sends, sealed in a buffer of its own: the channel's wire
// buffer holds the frame that is arriving, which input goes out between.
struct ViewerSendBuffers {
  unsigned char message[InputEventLength];
  unsigned char wire[InputEventLength + SealedFrameOverhead];
};

static int SendFromBuffers(ViewerSendBuffers* buffers, uint32_t length) {
  return SendSealedThrough(&appState.channel, buffers->wire, buffers->message, length);
}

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
static int ForwardQueuedInput(ViewerSendBuffers* buffers, int* more) {
  *more = 0;
  if (!appState.controlGranted) return 1;
  for (int sent = 0; TakeQueuedInput(buffers->message); sent++) {
    if (!SendFromBuffers(buffers, InputEventLength)) return 0;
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

static int SendSignal(ViewerSendBuffers* buffers, unsigned char type) {
  buffers->message[0] = type;
  return SendFromBuffers(buffers, SignalMessageLength);
}

// The paint reads the picture under the same lock, so it never shows half a frame.
static int ApplyScreenFrame(uint32_t length) {
  AcquireSRWLockExclusive(&appState.frameLock);
  int applied = DecodeTileFrame(appState.channel.plainBuffer + 1, (int)(length - 1));
  ReleaseSRWLockExclusive(&appState.frameLock);
  return applied;
}

// 1 when the loop goes on after this message.
static int HandleHostMessage(uint32_t length, ViewerSendBuffers* buffers) {
  switch (ClassifyMessageToViewer(appState.channel.plainBuffer, length)) {
    case ViewerGetsKeepAlive:
      return SendSignal(buffers, MsgKeepAlive);
    case ViewerGetsScreenFrame:
      if (!ApplyScreenFrame(length)) return 0;
      // Acknowledged after the repaint was asked for, not after it happened.
      PostMessageA(appState.mainWindow, WM_APP_FRAME, 0, 0);
      return SendSignal(buffers, MsgFrameAck);
    default:
      return 0;
  }
}

// Takes what has arrived of the next message, piece by piece while more
// stands ready, so a fast link's frame is read in one go. 0 on failure;
// *length is the message's length once it is whole, else 0.
static int ReceiveWhatArrived(SealedReception* reception, uint32_t* length) {
  for (;;) {
    if (!ReceiveSealedPiece(&appState.channel, reception, ViewerReceiveLimit, length)) return 0;
    if (*length != 0) return 1;
    int ready = WaitSocket(appState.channel.socket, 0, 0);
    if (ready < 0) return 0;
    if (ready == 0) return 1;
  }
}

static int InsideAFrame(const SealedReception* reception) { return reception->headerBytes > 0; }

static int HostFellSilent(const SealedReception* reception, ULONGLONG lastReceive) {
  ULONGLONG quiet = GetTickCount64() - lastReceive;
  return quiet > (InsideAFrame(reception) ? StalledFrameMilliseconds : HostSilenceMilliseconds);
}

// A frame is taken in pieces as they arrive, with queued input sent between
// them: on a slow link one frame takes longer than the queue lasts a user
// who types or holds a key.
const char* RunViewerReceiveStage() {
  ViewerSendBuffers buffers;
  HANDLE inputEvent = OpenInputEvent();
  HANDLE socketEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  SealedReception reception = {};
  // Only a receive moves this on: every piece of a frame, so a long frame is no silence.
  ULONGLONG lastReceive = GetTickCount64();
  while (!IsStopRequested()) {
    if (HostFellSilent(&reception, lastReceive)) break;
    int more = 0;
    if (!ForwardQueuedInput(&buffers, &more)) break;
    int ready = WaitForHostOrInput(appState.channel.socket, socketEvent, inputEvent, more);
    if (ready < 0) break;
    if (ready == 0) continue;
    uint32_t length = 0;
    if (!ReceiveWhatArrived(&reception, &length)) break;
    lastReceive = GetTickCount64();
    if (length != 0 && !HandleHostMessage(length, &buffers)) break;
  }
  CloseInputEvent(inputEvent);
  if (socketEvent != nullptr) CloseHandle(socketEvent);
  SecureZeroMemory(&buffers, sizeof(buffers));
  return EndViewerSessionEnded;
}
