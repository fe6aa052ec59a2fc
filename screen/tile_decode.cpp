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
  memcpy(tile, eight, sizeof eight);
  for (int m = 8; m < count; m += 8) memcpy(tile + m, eight, sizeof eight);
}

void CopyBlock(unsigned char* to, const unsigned char* from, int block) {
  memcpy(to + 16 * block, from + 16 * block, 16);
}

// Copies a literal's count pixels; in whole 16-byte blocks when the payload
// holds that many bytes after them, which is the common case. The blocks are
// spelt out instead of looped over: GCC turns a loop of block copies into one
// `rep movsq`, whose start-up costs more than a short literal's whole copy.
void CopyLiteral(uint16_t* tile, const unsigned char* pixels, int count, int bytesLeft) {
  unsigned char* to = reinterpret_cast<unsigned char*>(tile);
  const int blocks = (count + 7) / 8;
  if (16 * blocks > bytesLeft) {
    memcpy(tile, pixels, 2 * static_cast<size_t>(count));
    return;
  }
  switch (blocks) {
    case 16: CopyBlock(to, pixels, 15); [[fallthrough]];
    case 15: CopyBlock(to, pixels, 14); [[fallthrough]];
    case 14: CopyBlock(to, pixels, 13); [[fallthrough]];
    case 13: CopyBlock(to, pixels, 12); [[fallthrough]];
    case 12: CopyBlock(to, pixels, 11); [[fallthrough]];
    case 11: CopyBlock(to, pixels, 10); [[fallthrough]];
    case 10: CopyBlock(to, pixels, 9); [[fallthrough]];
    case 9: CopyBlock(to, pixels, 8); [[fallthrough]];
    case 8: CopyBlock(to, pixels, 7); [[fallthrough]];
    case 7: CopyBlock(to, pixels, 6); [[fallthrough]];
    case 6: CopyBlock(to, pixels, 5); [[fallthrough]];
    case 5: CopyBlock(to, pixels, 4); [[fallthrough]];
    case 4: CopyBlock(to, pixels, 3); [[fallthrough]];
    case 3: CopyBlock(to, pixels, 2); [[fallthrough]];
    case 2: CopyBlock(to, pixels, 1); [[fallthrough]];
    default: CopyBlock(to, pixels, 0);
  }
}

// A run packet, or a literal of a single pixel: 3 bytes, one pixel value.
bool IsThreeBytePacket(int control) { return (control & 0x80) != 0 || control == 0; }

// Decodes a run-length payload of size bytes (at least 1) into tile; 1 when its
// packets give exactly n pixels.
int DecodeRunLength(const unsigned char* payload, int size, int n, uint16_t* tile) {
  const unsigned char* at = payload;
  const unsigned char* const end = payload + size;
  uint16_t* out = tile;
  uint16_t* const full = tile + n;
  while (at != end) {
    // Four 3-byte packets in a row (runs, and literals of one pixel, which
    // are runs of one) are taken at once: packet by packet, each one's
    // position waits on the control byte before it, and short packets would
    // decode at well under 1 GB/s. A group that would overfill the tile goes
    // the packet-by-packet way, which finds the faulty packet.
    if (end - at >= 12) {
      const int c0 = at[0], c1 = at[3], c2 = at[6], c3 = at[9];
      if (((c0 | c1 | c2 | c3) & 0x7F) == 0 && full - out >= 4) {  // four single pixels
        out[0] = static_cast<uint16_t>(ReadU16(at + 1));
        out[1] = static_cast<uint16_t>(ReadU16(at + 4));
        out[2] = static_cast<uint16_t>(ReadU16(at + 7));
        out[3] = static_cast<uint16_t>(ReadU16(at + 10));
        at += 12;
        out += 4;
        continue;
      }
      if (IsThreeBytePacket(c0) && IsThreeBytePacket(c1) && IsThreeBytePacket(c2) && IsThreeBytePacket(c3)) {
        const int k0 = (c0 & 0x7F) + 1, k1 = (c1 & 0x7F) + 1, k2 = (c2 & 0x7F) + 1, k3 = (c3 & 0x7F) + 1;
        if (k0 + k1 + k2 + k3 <= full - out) {
          FillRun(out, k0, ReadU16(at + 1));
          FillRun(out + k0, k1, ReadU16(at + 4));
          FillRun(out + k0 + k1, k2, ReadU16(at + 7));
          FillRun(out + k0 + k1 + k2, k3, ReadU16(at + 10));
          at += 12;
          out += k0 + k1 + k2 + k3;
          continue;
        }
      }
    }
    const int control = *at;
    const int count = (control & 0x7F) + 1;
    if (count > full - out) return 0;
    const int following = static_cast<int>(end - at) - 1;
    if (control & 0x80) {
      if (following < 2) return 0;
      FillRun(out, count, ReadU16(at + 1));
      at += 3;
    } else {
      if (following < 2 * count) return 0;
      CopyLiteral(out, at + 1, count, following);
      at += 1 + 2 * count;
    }
    out += count;
  }
  return out == full;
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
// The bounding box of the tiles applied, in tiles: columns first..last, rows first..last.
struct TileSpan {
  int firstColumn, lastColumn, firstRow, lastRow;
};

int ApplyTileRecords(uint16_t* pixels, int width, int height, int sizeChange, const unsigned char* data,
                     int length, TileSpan* span) {
  const int tilesAcross = (width + TileSize - 1) / TileSize;
  const int tileCount = tilesAcross * ((height + TileSize - 1) / TileSize);
  int previousIndex = -1;
  int position = TileFrameHeaderSize;
  span->firstColumn = tilesAcross;
  span->lastColumn = -1;
  span->firstRow = ReadU16(data + position) / tilesAcross;
  for (;;) {
    // At least a record header remains here.
    const int index = ReadU16(data + position);
    const int lengthField = ReadU16(data + position + 2);
    if (index >= tileCount || index <= previousIndex) return 0;
    if (sizeChange && index != previousIndex + 1) return 0;
    previousIndex = index;
    const int column = index % tilesAcross;
    if (column < span->firstColumn) span->firstColumn = column;
    if (column > span->lastColumn) span->lastColumn = column;
    const TileArea area = LocateTile(index, width, height, tilesAcross);
    position =
        ApplyTilePayload(pixels, width, area, lengthField, data, length, position + TileRecordHeaderSize);
    if (position == 0) return 0;
    if (position == length) break;
    if (length - position < TileRecordHeaderSize) return 0;
  }
  span->lastRow = previousIndex / tilesAcross;
  return !sizeChange || previousIndex + 1 == tileCount;
}

TileFrameChange PixelsOfSpan(const TileSpan& span, int width, int height) {
  TileFrameChange change;
  change.left = span.firstColumn * TileSize;
  change.top = span.firstRow * TileSize;
  change.right = (span.lastColumn + 1) * TileSize < width ? (span.lastColumn + 1) * TileSize : width;
  change.bottom = (span.lastRow + 1) * TileSize < height ? (span.lastRow + 1) * TileSize : height;
  return change;
}

}  // namespace

int DecodeTileFrameInto(uint16_t* pixels, int* width, int* height, const unsigned char* data, int length,
                        TileFrameChange* changed) {
  if (length < TileFrameHeaderSize || length > MaxTileFrameLength) return 0;
  const int w = ReadU16(data);
  const int h = ReadU16(data + 2);
  if (w == 0 || h == 0 || w > TileFrameMaxWidth || h > TileFrameMaxHeight) return 0;
  const int sizeChange = w != *width || h != *height;
  // A bare header only confirms the size already held.
  if (length == TileFrameHeaderSize) {
    if (changed != nullptr) *changed = TileFrameChange{};
    return !sizeChange;
  }
  if (length < TileFrameHeaderSize + TileRecordHeaderSize) return 0;
  TileSpan span;
  if (!ApplyTileRecords(pixels, w, h, sizeChange, data, length, &span)) return 0;
  *width = w;
  *height = h;
  if (changed != nullptr) *changed = PixelsOfSpan(span, w, h);
  return 1;
}
