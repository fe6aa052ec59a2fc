// libFuzzer target: a viewer's handling of everything a hostile host sends,
// ahead of the decoder, over a whole session: the grant while it awaits
// approval (receive limit 2), then each message of the receive loop, every
// accepted frame applied to one frame buffer whose committed size carries on.
// Input: records of a 2-byte little-endian length and that many bytes; a
// length of 0 stands for a failed receive. The session ends at the first
// message the viewer refuses, as the program's does.
#include "fuzz/session/session_messages.h"
#include "screen/tile_frame.h"
#include "session/message_catalog.h"

namespace {

constexpr uint32_t KeepAliveType = MsgKeepAlive;
constexpr uint32_t ScreenFrameType = MsgScreenFrame;

struct ViewerSession {
  int awaitingGrant;
  int controlGranted;
  uint16_t* pixels;  // exactly TileFramePixelCapacity entries
  int width;
  int height;
  int answers;  // keep-alives answered and frames acknowledged
};

uint16_t* framePixels;

// The rule of the message table, written apart from the catalogue's code.
int ExpectedGrantLevel(const uint8_t* message, uint32_t length) {
  if (length != 2 || message[0] != MsgAccessGrant || message[1] > 1) return -1;
  return message[1];
}

MessageToViewer ExpectedKind(const uint8_t* message, uint32_t length) {
  if (length == 1) return message[0] == KeepAliveType ? ViewerGetsKeepAlive : ViewerRefuses;
  if (length >= MinScreenFrameLength && length <= MaxMessageLength && message[0] == ScreenFrameType)
    return ViewerGetsScreenFrame;
  return ViewerRefuses;
}

// 1 when the viewer goes on after the grant.
int HandleGrant(ViewerSession* session, const uint8_t* message, uint32_t length) {
  // The channel hands over nothing longer than the receive limit.
  if (length == 0 || length > GrantReceiveLimit) return 0;
  int level = ReadAccessGrant(message, length);
  if (level != ExpectedGrantLevel(message, length)) abort();
  if (level < 0) return 0;
  session->controlGranted = level;
  session->awaitingGrant = 0;
  return 1;
}

// 1 when the receive loop goes on after this message.
int HandleLoopMessage(ViewerSession* session, const uint8_t* message, uint32_t length) {
  if (length == 0) return 0;
  MessageToViewer kind = ClassifyMessageToViewer(message, length);
  if (kind != ExpectedKind(message, length)) abort();
  if (kind == ViewerRefuses) return 0;
  if (kind == ViewerGetsScreenFrame) {
    int width = session->width;
    int height = session->height;
    int applied =
        DecodeTileFrameInto(session->pixels, &session->width, &session->height, message + 1, (int)length - 1);
    // A refused frame keeps the picture's size; an applied one leaves a size within the limits.
    if (!applied && (session->width != width || session->height != height)) abort();
    if (applied && (session->width < 1 || session->width > TileFrameMaxWidth || session->height < 1 ||
                    session->height > TileFrameMaxHeight))
      abort();
    if (!applied) return 0;
  }
  session->answers++;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (framePixels == nullptr) framePixels = static_cast<uint16_t*>(calloc(TileFramePixelCapacity, 2));
  ViewerSession session = {1, 0, framePixels, 0, 0, 0};
  MessageStream stream = {data, size, 0};
  for (;;) {
    uint8_t low = 0;
    uint8_t high = 0;
    if (!StreamByte(&stream, &low) || !StreamByte(&stream, &high)) break;
    size_t length = (size_t)(low | high << 8);
    uint8_t* message = StreamMessage(&stream, &length);
    int goesOn = session.awaitingGrant ? HandleGrant(&session, message, (uint32_t)length)
                                       : HandleLoopMessage(&session, message, (uint32_t)length);
    free(message);
    if (!goesOn) break;
  }
  return 0;
}
