// Building and checking session messages. Every check reads a byte only after
// the length has shown that the byte is there. Portable (platform-free).
#include "session/message_catalog.h"

static void WriteUint16(unsigned char* at, uint16_t value) {
  at[0] = (unsigned char)(value & 0xFF);
  at[1] = (unsigned char)(value >> 8);
}

static uint16_t ReadUint16(const unsigned char* at) { return (uint16_t)(at[0] | at[1] << 8); }

static InputEvent MakeInputEvent(int type, int action, uint16_t x, uint16_t y, uint16_t value) {
  InputEvent event = {};
  event.bytes[InputTypeOffset] = (unsigned char)type;
  event.bytes[InputActionOffset] = (unsigned char)action;
  WriteUint16(event.bytes + InputXOffset, x);
  WriteUint16(event.bytes + InputYOffset, y);
  WriteUint16(event.bytes + InputValueOffset, value);
  return event;
}

InputEvent MakeMouseEvent(int action, uint16_t x, uint16_t y, int16_t wheelDelta) {
  uint16_t value = action == MouseWheel ? (uint16_t)wheelDelta : 0;
  return MakeInputEvent(MsgMouse, action, x, y, value);
}

InputEvent MakeKeyEvent(int down, uint16_t virtualKey) {
  return MakeInputEvent(MsgKey, down ? 1 : 0, 0, 0, virtualKey);
}

InputEvent MakeReleaseAllEvent() { return MakeInputEvent(MsgReleaseAll, 0, 0, 0, 0); }

int InputEventAction(const unsigned char* message) { return message[InputActionOffset]; }
uint16_t InputEventX(const unsigned char* message) { return ReadUint16(message + InputXOffset); }
uint16_t InputEventY(const unsigned char* message) { return ReadUint16(message + InputYOffset); }
int16_t InputEventWheelDelta(const unsigned char* message) {
  return (int16_t)ReadUint16(message + InputValueOffset);
}
uint16_t InputEventKeyCode(const unsigned char* message) { return ReadUint16(message + InputValueOffset); }

void WriteAccessGrant(int controlAllowed, unsigned char grant[AccessGrantLength]) {
  grant[0] = MsgAccessGrant;
  grant[1] = controlAllowed ? 1 : 0;
}

int ReadAccessGrant(const unsigned char* message, uint32_t length) {
  if (length != AccessGrantLength || message[0] != MsgAccessGrant) return -1;
  if (message[1] > 1) return -1;
  return message[1];
}

int IsConnectRequest(const unsigned char* message, uint32_t length) {
  return length == ConnectRequestLength && message[0] == MsgConnectRequest;
}

MessageToViewer ClassifyMessageToViewer(const unsigned char* message, uint32_t length) {
  if (length == SignalMessageLength) return message[0] == MsgKeepAlive ? ViewerGetsKeepAlive : ViewerRefuses;
  if (length < MinScreenFrameLength || length > MaxMessageLength) return ViewerRefuses;
  return message[0] == MsgScreenFrame ? ViewerGetsScreenFrame : ViewerRefuses;
}

static MessageToHost ClassifyInputEvent(const unsigned char* message) {
  switch (message[InputTypeOffset]) {
    case MsgMouse:
      return InputEventAction(message) <= MouseWheel ? HostGetsMouse : HostRefuses;
    case MsgKey: {
      int code = InputEventKeyCode(message);
      int validCode = code >= MinKeyCode && code <= MaxKeyCode;
      return InputEventAction(message) <= 1 && validCode ? HostGetsKey : HostRefuses;
    }
    case MsgReleaseAll:
      return HostGetsReleaseAll;
    default:
      return HostRefuses;
  }
}

MessageToHost ClassifyMessageToHost(const unsigned char* message, uint32_t length, int controlAllowed) {
  if (length == SignalMessageLength) {
    if (message[0] == MsgKeepAlive) return HostGetsKeepAlive;
    return message[0] == MsgFrameAck ? HostGetsFrameAck : HostRefuses;
  }
  // A view-only host ends the session on input instead of ignoring it.
  if (length != InputEventLength || !controlAllowed) return HostRefuses;
  return ClassifyInputEvent(message);
}
