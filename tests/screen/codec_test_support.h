// Building blocks for the codec tests: frame headers, tile records and pixels
// written little-endian as on the wire, and a seeded pseudo-random source.
#pragma once

#include "screen/tile_frame.h"

#include <cstdint>
#include <cstddef>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<unsigned char>;
using Picture = std::vector<uint16_t>;

// SplitMix64: the same sequence for a seed on every platform and compiler.
inline uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline Picture RandomPicture(uint64_t seed, int pixelCount) {
  Picture picture(pixelCount);
  for (uint16_t& pixel : picture) pixel = static_cast<uint16_t>(NextRandom(seed));
  return picture;
}

inline void AppendU16(Bytes& bytes, int value) {
  bytes.push_back(static_cast<unsigned char>(value));
  bytes.push_back(static_cast<unsigned char>(value >> 8));
}

inline void Append(Bytes& to, const Bytes& part) { to.insert(to.end(), part.begin(), part.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes Repeat(const Bytes& part, int times) {
  Bytes all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes FrameHeader(int width, int height) {
  Bytes bytes;
  AppendU16(bytes, width);
  AppendU16(bytes, height);
  return bytes;
}

inline Bytes RecordHeader(int index, int lengthField) {
  Bytes bytes;
  AppendU16(bytes, index);
  AppendU16(bytes, lengthField);
  return bytes;
}

// Pixels first .. last - 1 of picture, 2 bytes each.
inline Bytes PixelBytes(const Picture& picture, int first, int last) {
  Bytes bytes;
  for (int i = first; i < last; ++i) AppendU16(bytes, picture[i]);
  return bytes;
}

inline Bytes PixelBytes(const Picture& picture) {
  return PixelBytes(picture, 0, static_cast<int>(picture.size()));
}

// A run packet: count copies of pixel.
inline Bytes RunPacket(int count, int pixel) {
  Bytes bytes{static_cast<unsigned char>(0x80 + count - 1)};
  AppendU16(bytes, pixel);
  return bytes;
}

// A literal packet of pixels first .. last - 1 of picture.
inline Bytes LiteralPacket(const Picture& picture, int first, int last) {
  return Cat({Bytes{static_cast<unsigned char>(last - first - 1)}, PixelBytes(picture, first, last)});
}

// A raw record of tile index of picture (width x height), its pixels gathered in tile order.
inline Bytes RawTileRecord(const Picture& picture, int width, int height, int index) {
  const int tilesAcross = (width + TileSize - 1) / TileSize;
  const int x = index % tilesAcross * TileSize;
  const int y = index / tilesAcross * TileSize;
  const int tw = width - x < TileSize ? width - x : TileSize;
  const int th = height - y < TileSize ? height - y : TileSize;
  Bytes record = RecordHeader(index, 0);
  for (int r = 0; r < th; ++r) {
    const int rowStart = (y + r) * width + x;
    for (int i = rowStart; i < rowStart + tw; ++i) AppendU16(record, picture[i]);
  }
  return record;
}

// The encoder's whole frame, in an output area of the largest size plus its slack.
inline Bytes EncodeToBytes(const Picture& pixels, const Picture* previous, int width, int height) {
  Bytes output(TileFrameMaxEncodedSize(TileFrameMaxWidth, TileFrameMaxHeight) + EncodeOutputSlack);
  const int32_t length =
      EncodeTileFrame(output.data(), pixels.data(), previous ? previous->data() : nullptr, width, height);
  output.resize(length);
  return output;
}

// Tile indices and length fields of a frame's records, walked by their header fields.
struct TileRecordInfo {
  int index;
  int lengthField;
  int pixelCount;
};

inline std::vector<TileRecordInfo> ListTileRecords(const Bytes& frame) {
  std::vector<TileRecordInfo> records;
  if (frame.size() < 4) return records;
  const int width = frame[0] | frame[1] << 8;
  const int height = frame[2] | frame[3] << 8;
  const int tilesAcross = (width + TileSize - 1) / TileSize;
  size_t position = 4;
  while (position + 4 <= frame.size()) {
    TileRecordInfo info;
    info.index = frame[position] | frame[position + 1] << 8;
    info.lengthField = frame[position + 2] | frame[position + 3] << 8;
    const int x = info.index % tilesAcross * TileSize;
    const int y = info.index / tilesAcross * TileSize;
    const int tw = width - x < TileSize ? width - x : TileSize;
    const int th = height - y < TileSize ? height - y : TileSize;
    info.pixelCount = tw * th;
    records.push_back(info);
    position += 4 + (info.lengthField == 0 ? 2 * info.pixelCount : info.lengthField);
  }
  return records;
}
