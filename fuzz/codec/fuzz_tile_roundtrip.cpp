// libFuzzer target: encode a picture built from the input (against a previous
// picture or none), then decode it. The decoder must accept the frame and give
// back exactly the picture; the encoder must stay within result + slack.
//
// Input: width (2 bytes), height (2 bytes), flags, offset, then pattern bytes.
// flags bit 0: small picture (up to 100 x 100); bit 1: send against a previous
// picture; bit 2: previous identical; bit 3: pattern bytes are 2-bit indices
// into a 4-colour palette taken from the pattern's start (long runs). Pictures
// keep to 16,384 pixels, so a full-width one is at most 10 rows high, which keeps
// the runs fast; the unit tests cover the largest picture.
#include "screen/tile_frame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int MaxFuzzPixels = 16384;

struct RoundTripInput {
  int width;
  int height;
  int flags;
  int offset;
  const uint8_t* pattern;
  size_t patternSize;
};

int ReadU16(const uint8_t* p) { return p[0] | p[1] << 8; }

RoundTripInput ParseRoundTripInput(const uint8_t* data, size_t size) {
  RoundTripInput in;
  in.flags = data[4];
  const int widthLimit = (in.flags & 1) ? 100 : TileFrameMaxWidth;
  const int heightLimit = (in.flags & 1) ? 100 : TileFrameMaxHeight;
  in.width = 1 + ReadU16(data) % widthLimit;
  in.height = 1 + ReadU16(data + 2) % heightLimit;
  if (in.width * in.height > MaxFuzzPixels) in.height = MaxFuzzPixels / in.width;
  in.offset = data[5];
  in.pattern = data + 6;
  in.patternSize = size - 6;
  return in;
}

// The pattern's pixels repeated over the picture, from pattern pixel `start` on.
void FillPicture(std::vector<uint16_t>& picture, const RoundTripInput& in, size_t start) {
  std::vector<uint16_t> cycle;
  if (in.patternSize < 2) {
    cycle.push_back(static_cast<uint16_t>(in.offset * 0x0101));
  } else if (in.flags & 8) {
    uint16_t palette[4];
    for (int c = 0; c < 4; ++c)
      palette[c] = static_cast<uint16_t>(in.pattern[c % in.patternSize] * 0x0101 + c);
    for (size_t b = 0; b < in.patternSize; ++b)
      for (int s = 0; s < 4; ++s) cycle.push_back(palette[(in.pattern[b] >> (2 * s)) & 3]);
  } else {
    for (size_t p = 0; p + 1 < in.patternSize; p += 2)
      cycle.push_back(static_cast<uint16_t>(ReadU16(in.pattern + p)));
  }
  // Whole stretches of the cycle at a time: this loop is instrumented too.
  size_t from = start % cycle.size();
  for (size_t filled = 0; filled < picture.size();) {
    const size_t stretch = std::min(cycle.size() - from, picture.size() - filled);
    memcpy(picture.data() + filled, cycle.data() + from, 2 * stretch);
    filled += stretch;
    from = 0;
  }
}

// Encodes into an area of exactly the result plus its slack.
std::vector<uint8_t> EncodeExactly(const std::vector<uint16_t>& pixels, const std::vector<uint16_t>* previous,
                                   int width, int height) {
  static std::vector<uint8_t> large(TileFrameMaxEncodedSize(TileFrameMaxWidth, TileFrameMaxHeight) +
                                    EncodeOutputSlack);
  const uint16_t* before = previous ? previous->data() : nullptr;
  const int32_t length = EncodeTileFrame(large.data(), pixels.data(), before, width, height);
  if (length < 4 || length > TileFrameMaxEncodedSize(width, height)) abort();
  uint8_t* exact = static_cast<uint8_t*>(malloc(static_cast<size_t>(length) + EncodeOutputSlack));
  if (EncodeTileFrame(exact, pixels.data(), before, width, height) != length) abort();
  if (memcmp(exact, large.data(), length) != 0) abort();
  std::vector<uint8_t> frame(exact, exact + length);
  free(exact);
  return frame;
}

void DecodeOrAbort(uint16_t* pixels, int* width, int* height, const std::vector<uint8_t>& frame) {
  if (!DecodeTileFrameInto(pixels, width, height, frame.data(), static_cast<int>(frame.size()))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const RoundTripInput in = ParseRoundTripInput(data, size);
  const size_t count = static_cast<size_t>(in.width) * in.height;
  std::vector<uint16_t> picture(count);
  std::vector<uint16_t> previous(count);
  FillPicture(picture, in, 0);
  FillPicture(previous, in, (in.flags & 4) ? 0 : in.offset + 1);

  // Exactly width x height entries: the decoder must never write outside them.
  uint16_t* decoded = static_cast<uint16_t*>(calloc(count, 2));
  int width = 0;
  int height = 0;
  if (in.flags & 2)
    DecodeOrAbort(decoded, &width, &height, EncodeExactly(previous, nullptr, in.width, in.height));
  DecodeOrAbort(decoded, &width, &height,
                EncodeExactly(picture, (in.flags & 2) ? &previous : nullptr, in.width, in.height));
  if (width != in.width || height != in.height || memcmp(decoded, picture.data(), 2 * count) != 0) abort();
  free(decoded);
  return 0;
}
