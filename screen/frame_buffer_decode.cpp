// The viewer's decoder entry: applies one TileFrame to the frame buffer in
// appState and notes where it wrote. The caller holds frameLock for the whole call.
#include "screen/frame_buffer_decode.h"

#include "screen/tile_frame.h"
#include "session/app_state.h"

static_assert(MaxFrameWidth == TileFrameMaxWidth && MaxFrameHeight == TileFrameMaxHeight,
              "the frame buffer holds the largest picture");

int DecodeTileFrame(const unsigned char* data, int length) {
  TileFrameChange change;
  if (!DecodeTileFrameInto(appState.frameBuffer, &appState.frameWidth, &appState.frameHeight, data, length,
                           &change))
    return 0;
  RECT written = {change.left, change.top, change.right, change.bottom};
  UnionRect(&appState.frameChanged, &appState.frameChanged, &written);
  return 1;
}
