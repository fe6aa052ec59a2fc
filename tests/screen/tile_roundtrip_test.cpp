// Seeded pictures of every size class and change pattern: decoding the encoding
// over the previous picture gives the current one, only changed tiles are sent,
// and the encoder stays within its output slack.
#include "codec_test_support.h"
#include "screen/tile_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

namespace {

enum PicturePattern { Flat, Noise, FewColours, Stripes, Panels, MixedTiles, PatternCount };
enum ChangePattern { KeyFrame, Identical, FewPixels, Rectangle, EdgeTiles, Everything, ChangeCount };

const char* const PatternNames[] = {"Flat", "Noise", "FewColours", "Stripes", "Panels", "MixedTiles"};
const char* const ChangeNames[] = {"KeyFrame",  "Identical", "FewPixels",
                                   "Rectangle", "EdgeTiles", "Everything"};

int RandomBelow(uint64_t& state, int bound) { return static_cast<int>(NextRandom(state) % bound); }

// Horizontal runs of 1 to 300 pixels that cross row ends and the 128-pixel cut.
void FillStripes(Picture& picture, uint64_t& state) {
  size_t i = 0;
  while (i < picture.size()) {
    const uint16_t colour = static_cast<uint16_t>(NextRandom(state));
    const int length = 1 + RandomBelow(state, 300);
    for (int k = 0; k < length && i < picture.size(); ++k) picture[i++] = colour;
  }
}

void FillRectangle(Picture& picture, int width, int height, uint64_t& state, uint16_t colour) {
  const int x0 = RandomBelow(state, width);
  const int y0 = RandomBelow(state, height);
  const int x1 = x0 + 1 + RandomBelow(state, width - x0);
  const int y1 = y0 + 1 + RandomBelow(state, height - y0);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) picture[y * width + x] = colour;
}

Picture MakePicture(PicturePattern pattern, int width, int height, uint64_t& state) {
  Picture picture(static_cast<size_t>(width) * height);
  const uint16_t colours[3] = {static_cast<uint16_t>(NextRandom(state)),
                               static_cast<uint16_t>(NextRandom(state)),
                               static_cast<uint16_t>(NextRandom(state))};
  switch (pattern) {
    case Flat:
      for (uint16_t& pixel : picture) pixel = colours[0];
      break;
    case Noise:
      for (uint16_t& pixel : picture) pixel = static_cast<uint16_t>(NextRandom(state));
      break;
    case FewColours:
      for (uint16_t& pixel : picture) pixel = colours[RandomBelow(state, 3)];
      break;
    case Stripes:
      FillStripes(picture, state);
      break;
    case Panels:
      for (uint16_t& pixel : picture) pixel = colours[0];
      for (int k = 0; k < 6; ++k) FillRectangle(picture, width, height, state, colours[k % 3]);
      break;
    default: {
      // Each tile its own pattern, so flat, striped and noisy tiles meet at tile borders.
      Picture kinds[3] = {MakePicture(Panels, width, height, state), MakePicture(Noise, width, height, state),
                          MakePicture(Stripes, width, height, state)};
      const int tilesAcross = (width + 31) / 32;
      int kindOfTile[64 * 32];
      for (int t = 0; t < 64 * 32; ++t) kindOfTile[t] = RandomBelow(state, 3);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const size_t entry = static_cast<size_t>(y) * width + x;
          picture[entry] = kinds[kindOfTile[(y / 32) * tilesAcross + x / 32]][entry];
        }
    }
  }
  return picture;
}

Picture MakeChangedPicture(const Picture& previous, ChangePattern change, int width, int height,
                           uint64_t& state) {
  Picture picture = previous;
  switch (change) {
    case FewPixels:
      for (int k = 0; k < 1 + RandomBelow(state, 5); ++k)
        picture[RandomBelow(state, width * height)] ^= 0x0821;
      break;
    case Rectangle:
      FillRectangle(picture, width, height, state, static_cast<uint16_t>(NextRandom(state)));
      break;
    case EdgeTiles:
      // The last column and the last row: the narrow and short tiles.
      for (int y = 0; y < height; y += 1 + RandomBelow(state, 40)) picture[y * width + width - 1] ^= 0xFFFF;
      for (int x = 0; x < width; x += 1 + RandomBelow(state, 40)) picture[(height - 1) * width + x] ^= 0x8000;
      break;
    case Everything:
      picture =
          MakePicture(static_cast<PicturePattern>(RandomBelow(state, PatternCount)), width, height, state);
      break;
    default:
      break;
  }
  return picture;
}

// Encodes into an area of exactly its result plus the slack (heap-allocated, so a
// sanitizer sees any write past it) and, in a larger guarded area, checks that
// nothing beyond the slack is touched either way.
Bytes EncodeWithinSlack(const Picture& pixels, const Picture* previous, int width, int height) {
  const uint16_t* before = previous ? previous->data() : nullptr;
  const size_t guarded = TileFrameMaxEncodedSize(width, height) + EncodeOutputSlack + 64;
  Bytes frame;
  for (unsigned char canary : {0xA5, 0x5A}) {
    Bytes output(guarded, canary);
    const int32_t length = EncodeTileFrame(output.data(), pixels.data(), before, width, height);
    EXPECT_GE(length, 4);
    EXPECT_LE(static_cast<size_t>(length), guarded - EncodeOutputSlack - 64);
    for (size_t i = length + EncodeOutputSlack; i < guarded; ++i)
      if (output[i] != canary)
        ADD_FAILURE() << "byte " << i << " written past result " << length << " + slack";
    frame.assign(output.begin(), output.begin() + length);
  }
  const size_t exact = frame.size() + EncodeOutputSlack;
  std::unique_ptr<unsigned char[]> tight(new unsigned char[exact]);
  EXPECT_EQ(EncodeTileFrame(tight.get(), pixels.data(), before, width, height),
            static_cast<int32_t>(frame.size()));
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), tight.get()));
  return frame;
}

std::vector<int> ChangedTiles(const Picture& picture, const Picture* previous, int width, int height) {
  const int tilesAcross = (width + 31) / 32;
  std::vector<char> changed(tilesAcross * ((height + 31) / 32), previous == nullptr);
  if (previous)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (picture[y * width + x] != (*previous)[y * width + x])
          changed[(y / 32) * tilesAcross + x / 32] = 1;
  std::vector<int> tiles;
  for (size_t t = 0; t < changed.size(); ++t)
    if (changed[t]) tiles.push_back(static_cast<int>(t));
  return tiles;
}

void ExpectRecordsOfChangedTiles(const Bytes& frame, const Picture& picture, const Picture* previous,
                                 int width, int height) {
  std::vector<int> sent;
  for (const TileRecordInfo& record : ListTileRecords(frame)) {
    sent.push_back(record.index);
    EXPECT_LT(record.lengthField, 2 * record.pixelCount)
        << "tile " << record.index << " run-length not smaller";
  }
  EXPECT_EQ(sent, ChangedTiles(picture, previous, width, height));
}

struct Decoder {
  Picture pixels = Picture(TileFramePixelCapacity);
  int width = 0;
  int height = 0;
};

int Decode(Decoder& decoder, const Bytes& frame) {
  return DecodeTileFrameInto(decoder.pixels.data(), &decoder.width, &decoder.height, frame.data(),
                             static_cast<int>(frame.size()));
}

bool HoldsPicture(const Decoder& decoder, const Picture& picture) {
  return std::equal(picture.begin(), picture.end(), decoder.pixels.begin());
}

void CheckRoundTrip(int width, int height, PicturePattern pattern, ChangePattern change, uint64_t seed) {
  SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " " + PatternNames[pattern] + " " +
               ChangeNames[change] + " seed " + std::to_string(seed));
  uint64_t state = seed;
  const Picture previous = MakePicture(pattern, width, height, state);
  const Picture picture = MakeChangedPicture(previous, change, width, height, state);
  const Picture* before = change == KeyFrame ? nullptr : &previous;

  Decoder decoder;
  const Bytes keyFrame = EncodeWithinSlack(previous, nullptr, width, height);
  ExpectRecordsOfChangedTiles(keyFrame, previous, nullptr, width, height);
  ASSERT_EQ(Decode(decoder, keyFrame), 1);
  ASSERT_TRUE(HoldsPicture(decoder, previous));

  const Bytes frame = EncodeWithinSlack(picture, before, width, height);
  ExpectRecordsOfChangedTiles(frame, picture, before, width, height);
  ASSERT_EQ(Decode(decoder, frame), 1);
  EXPECT_EQ(decoder.width, width);
  EXPECT_EQ(decoder.height, height);
  EXPECT_TRUE(HoldsPicture(decoder, picture));
}

struct SizeClass {
  const char* name;
  int width;  // 0: every case gets its own seeded size of up to 200 x 130
  int height;
  int repetitions;
};

const SizeClass SizeClasses[] = {
    {"OnePixel", 1, 1, 4},         {"OneColumn", 1, 900, 2},       {"OneRow", 1600, 1, 2},
    {"TwoByTwo", 2, 2, 4},         {"JustBelowATile", 31, 31, 4},  {"OneTile", 32, 32, 8},
    {"JustAboveATile", 33, 33, 8}, {"TwoTilesAndABit", 65, 63, 6}, {"SixtyFourSquare", 64, 64, 6},
    {"OddWidth", 100, 37, 6},      {"Largest", 1600, 900, 1},      {"RandomSizes", 0, 0, 40},
};

void PrintTo(const SizeClass& c, std::ostream* os) { *os << c.name; }

class EncodeThenDecode : public ::testing::TestWithParam<SizeClass> {};

TEST_P(EncodeThenDecode, ReproducesTheCurrentPicture) {
  const SizeClass& size = GetParam();
  uint64_t sizes = 0x51CE5EEDull;
  for (int repetition = 0; repetition < size.repetitions; ++repetition)
    for (int pattern = 0; pattern < PatternCount; ++pattern)
      for (int change = 0; change < ChangeCount; ++change) {
        int width = size.width;
        int height = size.height;
        if (width == 0) {
          width = 1 + RandomBelow(sizes, 200);
          height = 1 + RandomBelow(sizes, 130);
        }
        const uint64_t seed = (static_cast<uint64_t>(repetition) << 16) ^ (pattern << 8) ^ change ^
                              (static_cast<uint64_t>(width) << 32) ^ (static_cast<uint64_t>(height) << 48);
        CheckRoundTrip(width, height, static_cast<PicturePattern>(pattern),
                       static_cast<ChangePattern>(change), seed);
        if (HasFatalFailure()) return;
      }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EncodeThenDecode, ::testing::ValuesIn(SizeClasses),
                         [](const ::testing::TestParamInfo<SizeClass>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
