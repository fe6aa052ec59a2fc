// libFuzzer target: a host's classification of everything a hostile viewer
// sends, over a whole session: the request before the consent prompt (receive
// limit 1), then each message of the input receiver (receive limit 8) with the
// state it keeps: the access level and the frames still unacknowledged.
// Input: a first byte whose low bit says whether control was allowed, then
// records: 0xFF when the host sent a frame (at most 2 in flight), or a length
// byte (its low 4 bits, 0 standing for a failed receive) and that many bytes.
// The session ends at the first message the host refuses, as the program's does.
#include "fuzz/session/session_messages.h"
#include "session/message_catalog.h"

namespace {

constexpr uint8_t HostSentFrame = 0xFF;
constexpr int FramesInFlightLimit = 2;

struct HostSession {
  int awaitingRequest;
  int controlAllowed;
  int framesInFlight;
  int inputHandled;
};

uint16_t LittleEndian16(const uint8_t* at) { return (uint16_t)(at[0] | at[1] << 8); }

// The rule of the message table, written apart from the catalogue's code.
MessageToHost ExpectedKind(const uint8_t* message, uint32_t length, int controlAllowed) {
  if (length == 1) {
    if (message[0] == MsgKeepAlive) return HostGetsKeepAlive;
    return message[0] == MsgFrameAck ? HostGetsFrameAck : HostRefuses;
  }
  if (length != 8 || !controlAllowed) return HostRefuses;
  int code = LittleEndian16(message + 6);
  if (message[0] == MsgMouse && message[1] <= 5) return HostGetsMouse;
  if (message[0] == MsgKey && message[1] <= 1 && code >= 8 && code <= 254) return HostGetsKey;
  if (message[0] == MsgReleaseAll) return HostGetsReleaseAll;
  return HostRefuses;
}

// What the injection reads of an accepted input message must be what the bytes say.
void CheckInputFields(const uint8_t* message, MessageToHost kind) {
  if (kind == HostGetsMouse) {
    if (InputEventAction(message) != message[1] || InputEventX(message) != LittleEndian16(message + 2) ||
        InputEventY(message) != LittleEndian16(message + 4) ||
        InputEventWheelDelta(message) != (int16_t)LittleEndian16(message + 6))
      abort();
  }
  if (kind == HostGetsKey) {
    uint16_t code = InputEventKeyCode(message);
    if (code < MinKeyCode || code > MaxKeyCode || InputEventAction(message) > 1) abort();
  }
}

int HandleRequest(HostSession* session, const uint8_t* message, uint32_t length) {
  if (length == 0 || length > RequestReceiveLimit) return 0;
  int isRequest = IsConnectRequest(message, length);
  if (isRequest != (length == 1 && message[0] == MsgConnectRequest)) abort();
  session->awaitingRequest = !isRequest;
  return isRequest;
}

// 1 when the receiver goes on after this message, as the input receiver decides.
int HandleReceiverMessage(HostSession* session, const uint8_t* message, uint32_t length) {
  if (length == 0 || length > HostInputReceiveLimit) return 0;
  MessageToHost kind = ClassifyMessageToHost(message, length, session->controlAllowed);
  if (kind != ExpectedKind(message, length, session->controlAllowed)) abort();
  // A view-only host accepts no input message of any kind.
  if (!session->controlAllowed && length == InputEventLength && kind != HostRefuses) abort();
  switch (kind) {
    case HostGetsKeepAlive:
      return 1;
    case HostGetsFrameAck:
      // More acknowledgements than frames sent ends the session.
      return --session->framesInFlight >= 0;
    case HostGetsMouse:
    case HostGetsKey:
    case HostGetsReleaseAll:
      CheckInputFields(message, kind);
      session->inputHandled++;
      return 1;
    default:
      return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MessageStream stream = {data, size, 0};
  uint8_t access = 0;
  if (!StreamByte(&stream, &access)) return 0;
  HostSession session = {1, access & 1, 0, 0};
  for (;;) {
    uint8_t op = 0;
    if (!StreamByte(&stream, &op)) break;
    if (op == HostSentFrame) {
      if (!session.awaitingRequest && session.framesInFlight < FramesInFlightLimit) session.framesInFlight++;
      continue;
    }
    size_t length = op & 0x0F;
    uint8_t* message = StreamMessage(&stream, &length);
    int goesOn = session.awaitingRequest ? HandleRequest(&session, message, (uint32_t)length)
                                         : HandleReceiverMessage(&session, message, (uint32_t)length);
    free(message);
    if (!goesOn) break;
  }
  return 0;
}
