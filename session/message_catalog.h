// The session message set: types, lengths and the InputEvent layout, with the
// rules each receiver applies. Platform-free.
#pragma once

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
