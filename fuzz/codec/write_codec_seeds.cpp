// Writes the checked-in seed corpora of the codec fuzz targets:
//   codec_seed_writer fuzz/codec
// fills fuzz/codec/tile_decode/corpus and fuzz/codec/tile_roundtrip/corpus
// (both directories must exist). The seeds are small and deterministic.
#include "screen/tile_frame.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Returns 1 only when every byte was written and the close succeeded. "wb" empties an existing
// seed, so a rerun replaces it; a missing directory makes the open fail, as none is created here.
int WriteSeed(const std::string& path, const Bytes& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
  // The close stands first so that it also runs after a short write.
  return std::fclose(file) == 0 && written == bytes.size();
}

uint16_t SeedPixel(int kind, int x, int y, int width) {
  switch (kind) {
    case 0:
      return 0x7BEF;  // flat
    case 1:
      // The unsigned factor makes the product wrap at 32 bits and the shift keeps its upper half:
      // pixel 0 gives 0, pixel 1 gives 0x9E37.
      return static_cast<uint16_t>((y * width + x) * 2654435761u >> 16);  // noise
    case 2:
      return static_cast<uint16_t>((x / 5 + y / 3) % 3 * 0x1111);  // short runs, pairs and triples
    default:
      return static_cast<uint16_t>(x < width / 2 ? 0xFFFF : x * 7 + y);  // half flat, half literal
  }
}

std::vector<uint16_t> SeedPicture(int kind, int width, int height) {
  std::vector<uint16_t> picture(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture[static_cast<size_t>(y) * width + x] = SeedPixel(kind, x, y, width);
  return picture;
}

Bytes Encode(const std::vector<uint16_t>& picture, const std::vector<uint16_t>* previous, int width,
             int height) {
  // Room for the largest frame plus the slack the encoder may use; the resize then cuts to the
  // returned length, so no slack reaches the seed.
  Bytes frame(TileFrameMaxEncodedSize(width, height) + EncodeOutputSlack);
  frame.resize(
      EncodeTileFrame(frame.data(), picture.data(), previous ? previous->data() : nullptr, width, height));
  return frame;
}

int WriteDecodeSeeds(const std::string& dir) {
  int ok = 1;
  const int sizes[][2] = {{1, 1}, {33, 33}, {40, 20}, {64, 35}, {100, 7}};
  for (const auto& size : sizes)
    for (int kind = 0; kind < 4; ++kind) {
      const std::vector<uint16_t> picture = SeedPicture(kind, size[0], size[1]);
      const std::string name = dir + "/key_" + std::to_string(size[0]) + "x" + std::to_string(size[1]) + "_" +
                               std::to_string(kind);
      ok &= WriteSeed(name, Encode(picture, nullptr, size[0], size[1]));
      std::vector<uint16_t> changed = picture;
      // In the 1 x 1 picture both lines hit the same pixel, but the masks together flip all 16
      // bits, so a change remains. In 33 x 33 they hit pixels 1088 and 363.
      changed[changed.size() - 1] ^= 0x0F0F;
      changed[changed.size() / 3] ^= 0xF0F0;
      ok &= WriteSeed(name + "_update", Encode(changed, &picture, size[0], size[1]));
    }
  // Width 40 and height 20, low byte first, with nothing after them.
  ok &= WriteSeed(dir + "/bare_40x20", Bytes{40, 0, 20, 0});
  // Packets the encoder never writes: runs of one and two pixels, a long payload.
  ok &= WriteSeed(dir + "/short_runs_40x20", Bytes{40, 0, 20, 0, 1, 0, 6, 0, 0x80, 1, 2, 0x81, 3, 4});
  return ok;
}

// Inputs of the round-trip target: width, height, flags, offset, pattern.
Bytes RoundTripSeed(int width, int height, int flags, int offset, const Bytes& pattern) {
  // The target takes each size modulo its limit and adds 1, so callers pass one less than they
  // want: 31 gives 32.
  Bytes seed{static_cast<uint8_t>(width),  static_cast<uint8_t>(width >> 8),
             static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8),
             static_cast<uint8_t>(flags),  static_cast<uint8_t>(offset)};
  seed.insert(seed.end(), pattern.begin(), pattern.end());
  return seed;
}

int WriteRoundTripSeeds(const std::string& dir) {
  Bytes noise;
  for (int i = 0; i < 64; ++i) noise.push_back(static_cast<uint8_t>(i * 167 + 13));
  // Read as 2-bit indices, low bits first, these give runs of 8, 8, 6, 6 and 4 pixels, a cycle of
  // 32.
  const Bytes runs{0x00, 0x00, 0x55, 0x55, 0xFF, 0x0F, 0x00, 0xAA};
  int ok = 1;
  // With no pattern the target fills the picture with offset * 0x0101, here 0x0303.
  ok &= WriteSeed(dir + "/flat_small", RoundTripSeed(31, 31, 1, 3, {}));
  ok &= WriteSeed(dir + "/noise_small_key", RoundTripSeed(32, 32, 1, 0, noise));
  ok &= WriteSeed(dir + "/noise_small_against_previous", RoundTripSeed(64, 40, 3, 9, noise));
  ok &= WriteSeed(dir + "/palette_edges", RoundTripSeed(32, 32, 9 | 2, 5, runs));  // 33 x 33 after the + 1
  // Bit 2 starts both pictures at pattern pixel 0, so the previous one equals the new one.
  ok &= WriteSeed(dir + "/palette_identical", RoundTripSeed(99, 64, 1 | 2 | 4 | 8, 0, runs));
  ok &= WriteSeed(dir + "/full_width_palette", RoundTripSeed(1599, 9, 2 | 8, 1, runs));
  ok &= WriteSeed(dir + "/full_height_noise", RoundTripSeed(17, 899, 2, 1, noise));
  ok &= WriteSeed(dir + "/wide_noise", RoundTripSeed(1599, 3, 2, 200, noise));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: codec_seed_writer FUZZ_CODEC_DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  // A failure in the first set skips the second.
  if (!WriteDecodeSeeds(root + "/tile_decode/corpus") ||
      !WriteRoundTripSeeds(root + "/tile_roundtrip/corpus")) {
    std::fprintf(stderr, "codec_seed_writer: could not write the seeds\n");
    return 1;
  }
  return 0;
}
