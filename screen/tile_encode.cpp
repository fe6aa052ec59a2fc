// TileFrame encoder: change test, run-length packets and the raw fallback.
// The run and literal scans compare many pixels per step: 16 with SSE2 where
// the target has it, otherwise 8 or 16 held four to a 64-bit word.
// Portable (platform-free).
#include "screen/tile_frame.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(LUMAVANE_CODEC_PORTABLE)
#define LUMAVANE_CODEC_SSE2 1
#include <emmintrin.h>
#endif

static_assert(std::endian::native == std::endian::little, "pixels are copied out as they lie in memory");

namespace {

constexpr int MaxPacketPixels = 128;
constexpr int TilePixels = TileSize * TileSize;
// The scans and literal copies read up to 15 pixels past the tile's end; those
// pixels never decide anything and never reach the returned length.
constexpr int ScratchSlack = 16;

void WriteU16(unsigned char* p, int value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}

#ifdef LUMAVANE_CODEC_SSE2

__m128i LoadEightPixels(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// One bit per pixel for two 8-lane comparison results.
unsigned SixteenBits(__m128i low, __m128i high) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}

// Pixels from i on equal to pixel i (itself included), counted up to limit.
int CountRun(const uint16_t* tile, int i, int limit) {
  const __m128i pattern = _mm_set1_epi16(static_cast<short>(tile[i]));
  for (int j = i + 1; j < limit; j += 16) {
    const unsigned same = SixteenBits(_mm_cmpeq_epi16(LoadEightPixels(tile + j), pattern),
                                      _mm_cmpeq_epi16(LoadEightPixels(tile + j + 8), pattern));
    if (same != 0xFFFF) {
      const int end = j + std::countr_one(same);
      return (end < limit ? end : limit) - i;
    }
  }
  return limit - i;
}

// Where a literal that may grow from `from` up to limit ends: in front of the
// first three equal pixels, which only start below n - 2; otherwise at limit.
int FindLiteralEnd(const uint16_t* tile, int from, int limit, int n) {
  const int lastStart = limit < n - 2 ? limit : n - 2;
  for (int j = from; j < lastStart; j += 16) {
    const __m128i a0 = LoadEightPixels(tile + j);
    const __m128i b0 = LoadEightPixels(tile + j + 1);
    const __m128i c0 = LoadEightPixels(tile + j + 2);
    const __m128i a1 = LoadEightPixels(tile + j + 8);
    const __m128i b1 = LoadEightPixels(tile + j + 9);
    const __m128i c1 = LoadEightPixels(tile + j + 10);
    const unsigned triples = SixteenBits(_mm_and_si128(_mm_cmpeq_epi16(a0, b0), _mm_cmpeq_epi16(b0, c0)),
                                         _mm_and_si128(_mm_cmpeq_epi16(a1, b1), _mm_cmpeq_epi16(b1, c1)));
    if (triples != 0) {
      const int start = j + std::countr_zero(triples);
      return start < lastStart ? start : limit;
    }
  }
  return limit;
}

void PrefetchLine(const void* address) { _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0); }

#else

constexpr uint64_t LaneOnes = 0x0001000100010001ull;
constexpr uint64_t LaneHighBits = 0x8000800080008000ull;
constexpr uint64_t LaneLowBits = 0x7FFF7FFF7FFF7FFFull;

uint64_t LoadFourPixels(const uint16_t* p) {
  uint64_t word;
  memcpy(&word, p, sizeof word);
  return word;
}

// The high bit of each 16-bit lane is set exactly when that lane of word is zero
// (the masked add cannot carry into the next lane).
uint64_t ZeroLanes(uint64_t word) { return ~(((word & LaneLowBits) + LaneLowBits) | word) & LaneHighBits; }

int FirstLane(uint64_t word) { return std::countr_zero(word) / 16; }

// Pixels from i on equal to pixel i (itself included), counted up to limit.
int CountRun(const uint16_t* tile, int i, int limit) {
  const uint64_t pattern = tile[i] * LaneOnes;
  for (int j = i + 1; j < limit; j += 16) {
    const uint64_t d0 = LoadFourPixels(tile + j) ^ pattern;
    const uint64_t d1 = LoadFourPixels(tile + j + 4) ^ pattern;
    const uint64_t d2 = LoadFourPixels(tile + j + 8) ^ pattern;
    const uint64_t d3 = LoadFourPixels(tile + j + 12) ^ pattern;
    if ((d0 | d1 | d2 | d3) != 0) {
      const int end = j + (d0 != 0   ? FirstLane(d0)
                           : d1 != 0 ? 4 + FirstLane(d1)
                           : d2 != 0 ? 8 + FirstLane(d2)
                                     : 12 + FirstLane(d3));
      return (end < limit ? end : limit) - i;
    }
  }
  return limit - i;
}

// Where a literal that may grow from `from` up to limit ends: in front of the
// first three equal pixels, which only start below n - 2; otherwise at limit.
int FindLiteralEnd(const uint16_t* tile, int from, int limit, int n) {
  const int lastStart = limit < n - 2 ? limit : n - 2;
  for (int j = from; j < lastStart; j += 8) {
    const uint64_t a0 = LoadFourPixels(tile + j);
    const uint64_t b0 = LoadFourPixels(tile + j + 1);
    const uint64_t c0 = LoadFourPixels(tile + j + 2);
    const uint64_t a1 = LoadFourPixels(tile + j + 4);
    const uint64_t b1 = LoadFourPixels(tile + j + 5);
    const uint64_t c1 = LoadFourPixels(tile + j + 6);
    const uint64_t first = ZeroLanes((a0 ^ b0) | (b0 ^ c0));
    const uint64_t second = ZeroLanes((a1 ^ b1) | (b1 ^ c1));
    if ((first | second) != 0) {
      const int start = j + (first != 0 ? FirstLane(first) : 4 + FirstLane(second));
      return start < lastStart ? start : limit;
    }
  }
  return limit;
}

void PrefetchLine(const void*) {}

#endif

// Copies count pixels in whole 16-byte blocks, up to 14 bytes too many. Since a
// literal holds at most 256 pixel bytes, the blocks never reach further than
// the longest literal could, and the output's slack covers them.
void CopyLiteralPixels(unsigned char* to, const uint16_t* from, int count) {
  const unsigned char* source = reinterpret_cast<const unsigned char*>(from);
  for (int done = 0; done < 2 * count; done += 16) memcpy(to + done, source + done, 16);
}

// Writes the tile's packets at payload; their total size, or 0 once they reach
// the raw size 2n (the last packet may then run up to 256 bytes past it).
int EncodeRunLength(const uint16_t* tile, int n, unsigned char* payload) {
  const int rawSize = 2 * n;
  int size = 0;
  int i = 0;
  while (i < n) {
    const int limit = n - i < MaxPacketPixels ? n : i + MaxPacketPixels;
    const int run = CountRun(tile, i, limit);
    if (run >= 3) {
      payload[size] = static_cast<unsigned char>(0x80 + run - 1);
      WriteU16(payload + size + 1, tile[i]);
      size += 3;
      i += run;
    } else {
      const int end = FindLiteralEnd(tile, i + run, limit, n);
      const int count = end - i;
      payload[size] = static_cast<unsigned char>(count - 1);
      CopyLiteralPixels(payload + size + 1, tile + i, count);
      size += 1 + 2 * count;
      i = end;
    }
    if (size >= rawSize) return 0;
  }
  return size;
}

// Bit c set when tile column c of the tile row starting at picture row y differs
// from previous in any of its th rows. Whole rows are compared first, so an
// unchanged band costs one comparison per picture row.
uint64_t FindChangedTiles(const uint16_t* pixels, const uint16_t* previous, int width, int y, int th,
                          int tilesAcross) {
  const uint64_t allTiles = (uint64_t{1} << tilesAcross) - 1;
  uint64_t changed = 0;
  for (int r = 0; r < th && changed != allTiles; ++r) {
    const size_t rowStart = static_cast<size_t>(y + r) * width;
    const uint16_t* current = pixels + rowStart;
    const uint16_t* before = previous + rowStart;
    if (memcmp(current, before, 2 * static_cast<size_t>(width)) == 0) continue;
    for (int c = 0; c < tilesAcross; ++c) {
      if (changed & (uint64_t{1} << c)) continue;
      const int x = c * TileSize;
      const int tw = width - x < TileSize ? width - x : TileSize;
      if (memcmp(current + x, before + x, 2 * static_cast<size_t>(tw)) != 0) changed |= uint64_t{1} << c;
    }
  }
  return changed;
}

// Asks for a tile's rows ahead of its gather: its 32 rows lie a picture row
// apart, too many streams for the hardware prefetcher to follow on its own.
void PrefetchTile(const uint16_t* pixels, int width, int height, int x, int y) {
  const int tw = width - x < TileSize ? width - x : TileSize;
  const int th = height - y < TileSize ? height - y : TileSize;
  for (int r = 0; r < th; ++r) {
    const uint16_t* row = pixels + static_cast<size_t>(y + r) * width + x;
    PrefetchLine(row);
    PrefetchLine(row + tw - 1);
  }
}

// Copies the tile's rows out of the picture, one after the other.
void GatherTile(uint16_t* tile, const uint16_t* pixels, int width, int x, int y, int tw, int th) {
  if (tw == TileSize) {
    for (int r = 0; r < th; ++r)
      memcpy(tile + r * TileSize, pixels + static_cast<size_t>(y + r) * width + x, 2 * TileSize);
    return;
  }
  for (int r = 0; r < th; ++r) {
    memcpy(tile + r * tw, pixels + static_cast<size_t>(y + r) * width + x, 2 * static_cast<size_t>(tw));
  }
}

// Writes one tile record at record; returns its size.
int EncodeTileRecord(unsigned char* record, uint16_t* tile, const uint16_t* pixels, int width, int height,
                     int index, int tilesAcross) {
  const int x = index % tilesAcross * TileSize;
  const int y = index / tilesAcross * TileSize;
  const int tw = width - x < TileSize ? width - x : TileSize;
  const int th = height - y < TileSize ? height - y : TileSize;
  const int n = tw * th;
  GatherTile(tile, pixels, width, x, y, tw, th);
  const int payloadSize = EncodeRunLength(tile, n, record + TileRecordHeaderSize);
  WriteU16(record, index);
  WriteU16(record + 2, payloadSize);
  if (payloadSize != 0) return TileRecordHeaderSize + payloadSize;
  memcpy(record + TileRecordHeaderSize, tile, 2 * static_cast<size_t>(n));
  return TileRecordHeaderSize + 2 * n;
}

// Encodes the tiles in index order and stops after the record that brings the
// frame to stopAt bytes or more.
int32_t EncodeTiles(unsigned char* output, const uint16_t* pixels, const uint16_t* previous, int width,
                    int height, int32_t stopAt) {
  // Unsigned arithmetic, so that zero and negative sizes (INT_MIN too) wrap above the limits.
  if (static_cast<unsigned>(width) - 1u > TileFrameMaxWidth - 1u) return 0;
  if (static_cast<unsigned>(height) - 1u > TileFrameMaxHeight - 1u) return 0;
  WriteU16(output, width);
  WriteU16(output + 2, height);

  uint16_t tile[TilePixels + ScratchSlack] = {};
  const int tilesAcross = (width + TileSize - 1) / TileSize;
  const int tilesDown = (height + TileSize - 1) / TileSize;
  const uint64_t allTiles = (uint64_t{1} << tilesAcross) - 1;
  int32_t position = TileFrameHeaderSize;
  for (int row = 0; row < tilesDown; ++row) {
    const int y = row * TileSize;
    const int th = height - y < TileSize ? height - y : TileSize;
    const uint64_t changed =
        previous != nullptr ? FindChangedTiles(pixels, previous, width, y, th, tilesAcross) : allTiles;
    for (int c = 0; c < tilesAcross; ++c) {
      if ((changed & (uint64_t{1} << c)) == 0) continue;
      // A key frame reads the picture tile by tile; with a previous picture the
      // change test has just read this band row by row.
      if (previous == nullptr && c + 1 < tilesAcross)
        PrefetchTile(pixels, width, height, (c + 1) * TileSize, y);
      if (previous == nullptr && c + 1 == tilesAcross && row + 1 < tilesDown)
        PrefetchTile(pixels, width, height, 0, y + TileSize);
      position += EncodeTileRecord(output + position, tile, pixels, width, height, row * tilesAcross + c,
                                   tilesAcross);
      if (position >= stopAt) return position;
    }
  }
  return position;
}

}  // namespace

int32_t EncodeTileFrame(unsigned char* output, const uint16_t* pixels, const uint16_t* previous, int width,
                        int height) {
  return EncodeTiles(output, pixels, previous, width, height, INT32_MAX);
}

int32_t EncodeKeyFrameStart(unsigned char* output, const uint16_t* pixels, int width, int height,
                            int32_t atLeast) {
  return EncodeTiles(output, pixels, nullptr, width, height, atLeast);
}
