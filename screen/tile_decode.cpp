// Strict TileFrame decoder: every record is checked against the bytes that
// remain before it is read, and a tile is written only once it is whole.
// Portable (platform-free).
#include "screen/tile_frame.h"

#include <bit>
#include <cstddef>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "pixels are copied in as they lie on the wire");

namespace {

constexpr int TilePixels = TileSize * TileSize;
// Runs and literals are written in blocks of 8 pixels and may spill up to 7
// pixels past the tile.
constexpr int ScratchSlack = 8;
constexpr uint64_t LaneOnes = 0x0001000100010001ull;

struct TileArea {
  int x;
  int y;
  int tw;
  int th;
};

int ReadU16(const unsigned char* p) { return p[0] | p[1] << 8; }

TileArea LocateTile(int index, int width, int height, int tilesAcross) {
  TileArea area;
  area.x = index % tilesAcross * TileSize;
  area.y = index / tilesAcross * TileSize;
  area.tw = width - area.x < TileSize ? width - area.x : TileSize;
  area.th = height - area.y < TileSize ? height - area.y : TileSize;
  return area;
}

void FillRun(uint16_t* tile, int count, int pixel) {
  const uint64_t four = static_cast<uint64_t>(pixel) * LaneOnes;
  const uint64_t eight[2] = {four, four};
  for (int m = 0; m < count; m += 8) memcpy(tile + m, eight, sizeof eight);
}

// Copies a literal's count pixels; in whole 16-byte blocks when the payload
// holds that many bytes after them, which is the common case.
void CopyLiteral(uint16_t* tile, const unsigned char* pixels, int count, int bytesLeft) {
  const int blockBytes = (2 * count + 15) & ~15;
  if (blockBytes > bytesLeft) {
    memcpy(tile, pixels, 2 * static_cast<size_t>(count));
    return;
  }
  unsigned char* to = reinterpret_cast<unsigned char*>(tile);
  for (int done = 0; done < blockBytes; done += 16) memcpy(to + done, pixels + done, 16);
}

// Decodes a run-length payload of size bytes (at least 1) into tile; 1 when its
// packets give exactly n pixels.
int DecodeRunLength(const unsigned char* payload, int size, int n, uint16_t* tile) {
  int position = 0;
  int decoded = 0;
  for (;;) {
    const int control = payload[position];
    const int count = (control & 0x7F) + 1;
    if (count > n - decoded) return 0;
    const int following = size - position - 1;
    if (control & 0x80) {
      if (following < 2) return 0;
      FillRun(tile + decoded, count, ReadU16(payload + position + 1));
      position += 3;
    } else {
      if (following < 2 * count) return 0;
      CopyLiteral(tile + decoded, payload + position + 1, count, following);
      position += 1 + 2 * count;
    }
    decoded += count;
    if (position == size) return decoded == n;
  }
}

// Copies a tile's rows (source rows packed one after the other) into the picture at stride width.
void StoreTile(uint16_t* pixels, int width, TileArea area, const void* source) {
  const unsigned char* from = static_cast<const unsigned char*>(source);
  uint16_t* to = pixels + static_cast<size_t>(area.y) * width + area.x;
  if (area.tw == TileSize) {
    for (int r = 0; r < area.th; ++r)
      memcpy(to + static_cast<size_t>(r) * width, from + r * 2 * TileSize, 2 * TileSize);
    return;
  }
  const size_t rowBytes = 2 * static_cast<size_t>(area.tw);
  for (int r = 0; r < area.th; ++r) {
    memcpy(pixels + static_cast<size_t>(area.y + r) * width + area.x, from + r * rowBytes, rowBytes);
  }
}

// Applies the payload of a record whose 4-byte header ends at position; returns
// the position after the payload, or 0 when the payload is invalid (nothing written then).
int ApplyTilePayload(uint16_t* pixels, int width, TileArea area, int lengthField, const unsigned char* data,
                     int length, int position) {
  const int n = area.tw * area.th;
  if (lengthField == 0) {
    if (length - position < 2 * n) return 0;
    // A raw payload is valid once it is all there, so it goes to the picture directly.
    StoreTile(pixels, width, area, data + position);
    return position + 2 * n;
  }
  if (length - position < lengthField) return 0;
  uint16_t tile[TilePixels + ScratchSlack];
  if (!DecodeRunLength(data + position, lengthField, n, tile)) return 0;
  StoreTile(pixels, width, area, tile);
  return position + lengthField;
}

// Applies every record from position 4 on; 1 when all are valid and, for a frame
// that changes the size, they are the tiles 0 .. tile count - 1 in order.
int ApplyTileRecords(uint16_t* pixels, int width, int height, int sizeChange, const unsigned char* data,
                     int length) {
  const int tilesAcross = (width + TileSize - 1) / TileSize;
  const int tileCount = tilesAcross * ((height + TileSize - 1) / TileSize);
  int previousIndex = -1;
  int position = TileFrameHeaderSize;
  for (;;) {
    // At least a record header remains here.
    const int index = ReadU16(data + position);
    const int lengthField = ReadU16(data + position + 2);
    if (index >= tileCount || index <= previousIndex) return 0;
    if (sizeChange && index != previousIndex + 1) return 0;
    previousIndex = index;
    const TileArea area = LocateTile(index, width, height, tilesAcross);
    position =
        ApplyTilePayload(pixels, width, area, lengthField, data, length, position + TileRecordHeaderSize);
    if (position == 0) return 0;
    if (position == length) break;
    if (length - position < TileRecordHeaderSize) return 0;
  }
  return !sizeChange || previousIndex + 1 == tileCount;
}

}  // namespace

int DecodeTileFrameInto(uint16_t* pixels, int* width, int* height, const unsigned char* data, int length) {
  if (length < TileFrameHeaderSize || length > MaxTileFrameLength) return 0;
  const int w = ReadU16(data);
  const int h = ReadU16(data + 2);
  if (w == 0 || h == 0 || w > TileFrameMaxWidth || h > TileFrameMaxHeight) return 0;
  const int sizeChange = w != *width || h != *height;
  // A bare header only confirms the size already held.
  if (length == TileFrameHeaderSize) return !sizeChange;
  if (length < TileFrameHeaderSize + TileRecordHeaderSize) return 0;
  if (!ApplyTileRecords(pixels, w, h, sizeChange, data, length)) return 0;
  *width = w;
  *height = h;
  return 1;
}
