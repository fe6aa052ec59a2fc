// The TileFrame picture encoding: changed 32 x 32 RGB565 tiles, run-length
// coded or raw. Platform-free.
#pragma once

#include <cstdint>

constexpr int TileSize = 32;
constexpr int TileFrameMaxWidth = 1600;
constexpr int TileFrameMaxHeight = 900;
constexpr int TileFrameHeaderSize = 4;
constexpr int EncodeOutputSlack = 256;  // the output must hold the result plus this
constexpr int MaxTileFrameLength = 2888192;

// Encodes pixels (width x height, stride width) against previous (or none for
// a key frame). Returns the frame length, 4 when nothing changed, 0 for a bad size.
int32_t EncodeTileFrame(unsigned char* output, const uint16_t* pixels, const uint16_t* previous,
                        int width, int height);

// Validates a TileFrame and applies its tiles to the picture in pixels
// (stride *width); commits *width and *height only when the whole frame is valid.
int DecodeTileFrameInto(uint16_t* pixels, int* width, int* height, const unsigned char* data, int length);
