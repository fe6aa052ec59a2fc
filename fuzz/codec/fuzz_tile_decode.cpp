// libFuzzer target: the decoder on arbitrary frames, with one frame buffer and
// committed size carried from input to input as through a session. A rejected
// frame must keep the size; no frame may write past its own picture.
#include "screen/tile_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int GuardEntries = 64;

struct FuzzFrameState {
  uint16_t* pixels;  // exactly TileFramePixelCapacity entries, so that a sanitizer sees a write past it
  int width;
  int height;
};

FuzzFrameState state;

int HeaderPixelCount(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int width = data[0] | data[1] << 8;
  const int height = data[2] | data[3] << 8;
  if (width < 1 || width > TileFrameMaxWidth || height < 1 || height > TileFrameMaxHeight) return 0;
  return width * height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (state.pixels == nullptr) state.pixels = static_cast<uint16_t*>(calloc(TileFramePixelCapacity, 2));
  if (size > static_cast<size_t>(MaxTileFrameLength) + 1) return 0;

  // The entries just past the frame's picture must come through untouched.
  const int pictureEntries = HeaderPixelCount(data, size);
  const int guardEntries = TileFramePixelCapacity - pictureEntries < GuardEntries
                               ? TileFramePixelCapacity - pictureEntries
                               : GuardEntries;
  uint16_t guard[GuardEntries];
  if (pictureEntries > 0) memcpy(guard, state.pixels + pictureEntries, 2 * static_cast<size_t>(guardEntries));

  const int width = state.width;
  const int height = state.height;
  const int accepted =
      DecodeTileFrameInto(state.pixels, &state.width, &state.height, data, static_cast<int>(size));
  if (!accepted && (state.width != width || state.height != height)) abort();
  if (accepted && state.width * state.height != pictureEntries) abort();
  if (pictureEntries > 0 &&
      memcmp(guard, state.pixels + pictureEntries, 2 * static_cast<size_t>(guardEntries)) != 0)
    abort();
  return 0;
}
