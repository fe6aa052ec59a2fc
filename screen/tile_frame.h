// The TileFrame picture encoding: changed 32 x 32 RGB565 tiles, run-length
// coded or raw. Portable (platform-free): pointer-and-length code only.
#pragma once

#include "session/picture_limits.h"

#include <cstdint>

constexpr int TileSize = 32;
constexpr int TileFrameMaxWidth = MaxPictureWidth;
constexpr int TileFrameMaxHeight = MaxPictureHeight;
constexpr int TileFrameHeaderSize = 4;
constexpr int TileRecordHeaderSize = 4;
constexpr int EncodeOutputSlack = 256;  // the output must hold the result plus this
constexpr int TileFramePixelCapacity = TileFrameMaxWidth * TileFrameMaxHeight;

// The longest frame the encoder writes for a picture of this size (every tile raw):
// 2,885,804 bytes at 1600 x 900. The output area needs EncodeOutputSlack more.
constexpr int TileFrameMaxEncodedSize(int width, int height) {
  return TileFrameHeaderSize +
         TileRecordHeaderSize * ((width + TileSize - 1) / TileSize) * ((height + TileSize - 1) / TileSize) +
         2 * width * height;
}
static_assert(TileFrameMaxEncodedSize(TileFrameMaxWidth, TileFrameMaxHeight) <= MaxTileFrameLength,
              "every frame the encoder writes fits the cap");

// Encodes pixels (width x height, stride width) against previous (or none for
// a key frame). Returns the frame length, 4 when nothing changed, 0 for a bad size.
// Bytes past the result, up to EncodeOutputSlack of them, may be overwritten.
int32_t EncodeTileFrame(unsigned char* output, const uint16_t* pixels, const uint16_t* previous, int width,
                        int height);

// The start of a key frame: every tile in index order up to the record that
// brings the frame to atLeast bytes or more, or the whole key frame when it is
// shorter. Applied to a receiver that already holds the picture, it changes
// nothing. Same results and output rules as EncodeTileFrame.
int32_t EncodeKeyFrameStart(unsigned char* output, const uint16_t* pixels, int width, int height,
                            int32_t atLeast);

// The pixels an applied frame wrote: the bounding box of its tiles, right and
// bottom exclusive, clipped to the picture; all 0 when it had no tile.
struct TileFrameChange {
  int left, top, right, bottom;
};

// Validates a TileFrame and applies its tiles to pixels (room for
// TileFramePixelCapacity entries, laid out at stride *width); commits *width and
// *height only when the whole frame is valid. 1 applied, 0 rejected. A rejected
// frame may leave the tiles that came before its faulty record written.
// When changed is given, an applied frame's written area goes there.
int DecodeTileFrameInto(uint16_t* pixels, int* width, int* height, const unsigned char* data, int length,
                        TileFrameChange* changed = nullptr);
