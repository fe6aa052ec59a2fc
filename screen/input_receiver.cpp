// The host's only reader of the connection while it shares: acknowledgements
// counted, keep-alive answers taken, remote input injected when control was
// allowed, and everything remote input holds released whenever it ends.
#include "screen/host_sharing.h"
#include "screen/input_injection.h"
#include "session/app_state.h"
#include "session/message_catalog.h"
#include "session/session.h"

// The longest message a host accepts is 8 bytes; its sealed frame takes 28.
constexpr uint32_t ReceiverWireSize = 32;
static_assert(HostInputReceiveLimit + SealedFrameOverhead <= ReceiverWireSize, "a whole input frame fits");

// 1 when the receiver goes on after this message.
static int HandleViewerMessage(ReceiverRecord* record, HeldInput* held, uint32_t length) {
  InjectedInput injection;
  switch (
      DecideViewerMessage(record->channel.plainBuffer, length, record->controlAllowed, held, &injection)) {
    case ReceiverTakesKeepAlive:
      InterlockedExchange64(&record->keepAliveAnsweredAt, (LONG64)GetTickCount64());
      return 1;
    case ReceiverTakesFrameAck:
      InterlockedExchange64(&record->lastAcknowledgedAt, (LONG64)GetTickCount64());
      // More acknowledgements than frames sent is a violation.
      if (InterlockedDecrement(&record->framesInFlight) < 0) return 0;
      SetEvent(record->wakeEvent);
      return 1;
    case ReceiverInjects:
      InjectInput(&injection);
      SetEvent(record->wakeEvent);
      return 1;
    case ReceiverReleasesAll:
      ReleaseHeldInput(held);
      SetEvent(record->wakeEvent);
      return 1;
    default:
      return 0;
  }
}

DWORD WINAPI InputReceiverThread(LPVOID argument) {
  ReceiverRecord* record = (ReceiverRecord*)argument;
  unsigned char plain[HostInputReceiveLimit];
  unsigned char wire[ReceiverWireSize];
  HeldInput held = {};
  record->channel.plainBuffer = plain;
  record->channel.wireBuffer = wire;
  while (!IsStopRequested()) {
    // Blocks until a whole message is in, the 18-second time-out runs out or the socket is shut down.
    uint32_t length = ReceiveSealed(&record->channel, HostInputReceiveLimit);
    if (!HandleViewerMessage(record, &held, length)) break;
  }
  // Whatever ended the thread, the host is never left with a key or button down.
  ReleaseHeldInput(&held);
  SecureZeroMemory(plain, sizeof(plain));
  record->channel.plainBuffer = nullptr;
  record->channel.wireBuffer = nullptr;
  InterlockedExchange(&record->receiverDone, 1);
  ShutDownSharedSocket(record->channel.socket);
  SetEvent(record->wakeEvent);
  return 0;
}
