// The viewer's decoder entry: applies one TileFrame to the frame buffer in
// appState. The caller holds frameLock for the whole call.
#include "screen/frame_buffer_decode.h"

#include "screen/tile_frame.h"
#include "session/app_state.h"

static_assert(MaxFrameWidth == TileFrameMaxWidth && MaxFrameHeight == TileFrameMaxHeight,
              "the frame buffer holds the largest picture");

int DecodeTileFrame(const unsigned char* data, int length) {
  return DecodeTileFrameInto(appState.frameBuffer, &appState.frameWidth, &appState.frameHeight, data, length);
}
