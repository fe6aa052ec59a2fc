// The host's only reader of the connection while it shares. Input messages are
// checked and accepted but not injected yet: injection comes with its own code,
// and until then a valid mouse or key message only wakes the send loop.
#include "app/app_state.h"
#include "screen/host_sharing.h"
#include "session/message_catalog.h"
#include "session/session.h"

// The longest message a host accepts is 8 bytes; its sealed frame takes 28.
constexpr uint32_t ReceiverWireSize = 32;
static_assert(HostInputReceiveLimit + SealedFrameOverhead <= ReceiverWireSize, "a whole input frame fits");

// 1 when the receiver goes on after this message.
static int HandleViewerMessage(ReceiverRecord* record, uint32_t length) {
  switch (ClassifyMessageToHost(record->channel.plainBuffer, length, record->controlAllowed)) {
    case HostGetsKeepAlive:
      return 1;
    case HostGetsFrameAck:
      // More acknowledgements than frames sent is a violation.
      if (InterlockedDecrement(&record->framesInFlight) < 0) return 0;
      SetEvent(record->wakeEvent);
      return 1;
    case HostGetsMouse:
    case HostGetsKey:
    case HostGetsReleaseAll:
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
  record->channel.plainBuffer = plain;
  record->channel.wireBuffer = wire;
  while (!IsStopRequested()) {
    // Blocks until a whole message is in, the 18-second time-out runs out or the socket is shut down.
    uint32_t length = ReceiveSealed(&record->channel, HostInputReceiveLimit);
    if (!HandleViewerMessage(record, length)) break;
  }
  SecureZeroMemory(plain, sizeof(plain));
  record->channel.plainBuffer = nullptr;
  record->channel.wireBuffer = nullptr;
  InterlockedExchange(&record->receiverDone, 1);
  ShutDownSharedSocket(record->channel.socket);
  SetEvent(record->wakeEvent);
  return 0;
}
