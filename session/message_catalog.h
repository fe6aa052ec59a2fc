// The session message set: types, lengths and the InputEvent layout, with the
// rules each receiver applies to what arrives. Portable (platform-free).
#pragma once

#include "session/sealed_frame.h"

#include <cstdint>

enum MessageType {
  MsgConnectRequest = 1,
  MsgAccessGrant = 2,
  MsgScreenFrame = 3,
  MsgFrameAck = 4,
  MsgMouse = 5,
  MsgKey = 6,
  MsgKeepAlive = 7,
  MsgReleaseAll = 8,
};

// Lengths of the fixed-size messages; MsgFrameAck and MsgKeepAlive are one type byte.
constexpr uint32_t ConnectRequestLength = 1;
constexpr uint32_t AccessGrantLength = 2;
constexpr uint32_t SignalMessageLength = 1;
constexpr uint32_t InputEventLength = 8;
// A type byte and a TileFrame longer than its 4-byte header: a frame with no tile is never sent.
constexpr uint32_t MinScreenFrameLength = 5;

// The largest message each receiver lets ReceiveSealed accept.
constexpr uint32_t GrantReceiveLimit = AccessGrantLength;       // viewer awaiting approval
constexpr uint32_t RequestReceiveLimit = ConnectRequestLength;  // host awaiting the request
constexpr uint32_t ViewerReceiveLimit = MaxMessageLength;       // viewer receive loop
constexpr uint32_t HostInputReceiveLimit = InputEventLength;    // host input receiver

// InputEvent byte offsets; x, y and value are 16-bit little-endian.
constexpr int InputTypeOffset = 0;
constexpr int InputActionOffset = 1;  // mouse action, or key state 1 = down, 0 = up
constexpr int InputXOffset = 2;
constexpr int InputYOffset = 4;
constexpr int InputValueOffset = 6;  // signed wheel delta, or virtual-key code

enum MouseAction {
  MouseMove = 0,
  MouseLeftDown = 1,
  MouseLeftUp = 2,
  MouseRightDown = 3,
  MouseRightUp = 4,
  MouseWheel = 5,
};
constexpr int MinKeyCode = 8;
constexpr int MaxKeyCode = 254;

// One MsgMouse, MsgKey or MsgReleaseAll message, as queued and as sent.
struct InputEvent {
  unsigned char bytes[InputEventLength];
};

// x and y run 0..65535 across and down the host picture; wheelDelta is sent for MouseWheel only.
InputEvent MakeMouseEvent(int action, uint16_t x, uint16_t y, int16_t wheelDelta);
InputEvent MakeKeyEvent(int down, uint16_t virtualKey);
InputEvent MakeReleaseAllEvent();

// Field readers for an 8-byte input message.
int InputEventAction(const unsigned char* message);
uint16_t InputEventX(const unsigned char* message);
uint16_t InputEventY(const unsigned char* message);
int16_t InputEventWheelDelta(const unsigned char* message);
uint16_t InputEventKeyCode(const unsigned char* message);

// Type 2, then 1 when control is allowed and 0 for view only.
void WriteAccessGrant(int controlAllowed, unsigned char grant[AccessGrantLength]);

// The access level of a grant: 1 control allowed, 0 view only, -1 when the
// message is not exactly a 2-byte MsgAccessGrant with a level of 0 or 1.
int ReadAccessGrant(const unsigned char* message, uint32_t length);

// 1 when the message is exactly the 1-byte MsgConnectRequest.
int IsConnectRequest(const unsigned char* message, uint32_t length);

// What the viewer's receive loop may act on; anything refused ends the session.
enum MessageToViewer { ViewerRefuses = 0, ViewerGetsKeepAlive, ViewerGetsScreenFrame };
MessageToViewer ClassifyMessageToViewer(const unsigned char* message, uint32_t length);

// What the host's input receiver may act on. Input is accepted only when
// control was allowed; whether an acknowledgement was due is the receiver's test.
enum MessageToHost {
  HostRefuses = 0,
  HostGetsKeepAlive,
  HostGetsFrameAck,
  HostGetsMouse,
  HostGetsKey,
  HostGetsReleaseAll,
};
MessageToHost ClassifyMessageToHost(const unsigned char* message, uint32_t length, int controlAllowed);
