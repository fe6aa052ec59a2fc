// The strict decoder: which frames it accepts from which committed size, and
// where accepted and partly applied tiles land in the picture.
#include "codec_test_support.h"
#include "screen/tile_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

namespace {

int TileCount(int width, int height) { return ((width + 31) / 32) * ((height + 31) / 32); }

int TilePixelCount(int width, int height, int index) {
  const int tilesAcross = (width + 31) / 32;
  const int x = index % tilesAcross * 32;
  const int y = index / tilesAcross * 32;
  return (width - x < 32 ? width - x : 32) * (height - y < 32 ? height - y : 32);
}

// A run-length record that fills n pixels with runs of up to 128.
Bytes FlatRecord(int index, int n, int pixel) {
  Bytes payload;
  for (int left = n; left > 0; left -= 128) Append(payload, RunPacket(left < 128 ? left : 128, pixel));
  return Cat({RecordHeader(index, static_cast<int>(payload.size())), payload});
}

Bytes RawRecord(int index, int n, int pixel) {
  return Cat({RecordHeader(index, 0),
              Repeat({static_cast<unsigned char>(pixel), static_cast<unsigned char>(pixel >> 8)}, n)});
}

Bytes RunLengthRecord(int index, const Bytes& payload) {
  return Cat({RecordHeader(index, static_cast<int>(payload.size())), payload});
}

// A 40 x 40 frame carrying only tile 3, which is 8 x 8 pixels.
Bytes TileThreeFrame(const Bytes& payload) { return Cat({FrameHeader(40, 40), RunLengthRecord(3, payload)}); }

// The given tiles of a width x height frame, each flat.
Bytes FlatFrame(int width, int height, const std::vector<int>& tiles) {
  Bytes frame = FrameHeader(width, height);
  for (int index : tiles)
    Append(frame, FlatRecord(index, TilePixelCount(width, height, index), 0x0100 + index));
  return frame;
}

std::vector<int> AllTiles(int width, int height) {
  std::vector<int> tiles;
  for (int i = 0; i < TileCount(width, height); ++i) tiles.push_back(i);
  return tiles;
}

Bytes CompleteFlatFrame(int width, int height) { return FlatFrame(width, height, AllTiles(width, height)); }

Bytes WithHeader(Bytes frame, int width, int height) {
  const Bytes header = FrameHeader(width, height);
  std::copy(header.begin(), header.end(), frame.begin());
  return frame;
}

// Bytes a tile of n pixels gains over raw when it starts with runs one-pixel runs
// (3 bytes instead of 2) and goes on in literals of 128 (one control byte each).
int PaddedTileGain(int n, int runs) { return runs + (n - runs + 127) / 128; }

// A complete 1600 x 900 frame that is extraBytes (8 or more) longer than the all-raw 2,885,804.
Bytes LargestFrame(int extraBytes) {
  Bytes frame = FrameHeader(1600, 900);
  int extra = extraBytes;
  for (int index = 0; index < 1450; ++index) {
    const int n = TilePixelCount(1600, 900, index);
    if (extra == 0) {
      Append(frame, RawRecord(index, n, index));
      continue;
    }
    const int gain = extra < n ? extra : n;
    int runs = 0;
    while (PaddedTileGain(n, runs) < gain) ++runs;
    Bytes payload = Repeat(RunPacket(1, 0x0707), runs);
    for (int left = n - runs; left > 0; left -= 128) {
      const int count = left < 128 ? left : 128;
      Append(payload, Cat({Bytes{static_cast<unsigned char>(count - 1)}, Repeat({0x07, 0x07}, count)}));
    }
    extra -= PaddedTileGain(n, runs);
    Append(frame, RunLengthRecord(index, payload));
  }
  return frame;
}

struct DecodeCase {
  const char* name;
  int width;  // committed size before the frame
  int height;
  Bytes frame;
  int accepted;
};

const DecodeCase DecodeCases[] = {
    // Header and overall length.
    {"Length0", 40, 40, {}, 0},
    {"Length3", 40, 40, {0x28, 0, 0x28}, 0},
    {"Length5", 40, 40, Cat({FrameHeader(40, 40), {0x03}}), 0},
    {"Length6", 40, 40, Cat({FrameHeader(40, 40), {0x03, 0x00}}), 0},
    {"Length7", 40, 40, Cat({FrameHeader(40, 40), {0x03, 0x00, 0x00}}), 0},
    {"WidthZero", 0, 0, WithHeader(CompleteFlatFrame(40, 40), 0, 40), 0},
    {"HeightZero", 0, 0, WithHeader(CompleteFlatFrame(40, 40), 40, 0), 0},
    {"Width1601", 0, 0, CompleteFlatFrame(1601, 40), 0},
    {"Height901", 0, 0, CompleteFlatFrame(40, 901), 0},
    {"LargestPicture", 0, 0, CompleteFlatFrame(1600, 900), 1},
    {"LongestLength2888192", 0, 0, LargestFrame(2888192 - 2885804), 1},
    {"TooLong2888193", 0, 0, LargestFrame(2888193 - 2885804), 0},
    // First frame of a session: it must hold every tile, in order.
    {"FirstFrameBare", 0, 0, FrameHeader(40, 40), 0},
    {"FirstFrameComplete", 0, 0, CompleteFlatFrame(40, 40), 1},
    {"FirstFrameCompleteRaw", 0, 0,
     Cat({FrameHeader(40, 40), RawRecord(0, 1024, 1), RawRecord(1, 256, 2), RawRecord(2, 256, 3),
          RawRecord(3, 64, 4)}),
     1},
    {"FirstFrameNotFromTileZero", 0, 0, FlatFrame(40, 40, {1, 2, 3}), 0},
    {"FirstFrameSkippingATile", 0, 0, FlatFrame(40, 40, {0, 1, 3}), 0},
    {"FirstFrameWithoutItsLastTile", 0, 0, FlatFrame(40, 40, {0, 1, 2}), 0},
    {"FirstFrameWithATileTwice", 0, 0, FlatFrame(40, 40, {0, 1, 1, 2, 3}), 0},
    {"OddWidth", 0, 0, CompleteFlatFrame(33, 20), 1},
    // At the committed size any strictly increasing set of tiles will do.
    {"BareAtTheCommittedSize", 96, 96, FrameHeader(96, 96), 1},
    {"TilesThreeAndSeven", 96, 96, FlatFrame(96, 96, {3, 7}), 1},
    {"LastTileOnly", 96, 96, FlatFrame(96, 96, {8}), 1},
    {"TilesSevenThenThree", 96, 96, FlatFrame(96, 96, {7, 3}), 0},
    {"TileThreeTwice", 96, 96, FlatFrame(96, 96, {3, 3}), 0},
    {"TileIndexEqualToTileCount", 96, 96, FlatFrame(96, 96, {3, 9}), 0},
    {"TileIndexFFFF", 96, 96, Cat({FrameHeader(96, 96), FlatRecord(0xFFFF, 1024, 5)}), 0},
    // Another size needs every tile again.
    {"OtherHeightBare", 96, 96, FrameHeader(96, 64), 0},
    {"OtherHeightPartial", 96, 96, FlatFrame(96, 64, {0, 1, 2, 3, 4}), 0},
    {"OtherHeightComplete", 96, 96, CompleteFlatFrame(96, 64), 1},
    {"OtherWidthBare", 96, 96, FrameHeader(64, 96), 0},
    {"OtherWidthPartial", 96, 96, FlatFrame(64, 96, {0, 1, 2, 3, 4}), 0},
    {"OtherWidthComplete", 96, 96, CompleteFlatFrame(64, 96), 1},
    {"OtherSizeWithStrayByte", 96, 96, Cat({CompleteFlatFrame(64, 96), {0x00}}), 0},
    // Raw payloads.
    {"RawTileExact", 40, 40, Cat({FrameHeader(40, 40), RawRecord(3, 64, 9)}), 1},
    {"RawTileOneByteShort", 40, 40, Cat({FrameHeader(40, 40), RecordHeader(3, 0), Bytes(127, 9)}), 0},
    {"RawTileOnlyItsHeader", 40, 40, Cat({FrameHeader(40, 40), RecordHeader(3, 0)}), 0},
    // Run-length payloads.
    {"RunPacketOfOnePixel", 40, 40, TileThreeFrame(Cat({RunPacket(1, 5), RunPacket(63, 6)})), 1},
    {"RunPacketsOfTwoPixels", 40, 40, TileThreeFrame(Repeat(RunPacket(2, 5), 32)), 1},
    {"PayloadLongerThanRaw", 40, 40, TileThreeFrame(Repeat(RunPacket(1, 5), 64)), 1},
    {"LiteralFillingTheTile", 40, 40, TileThreeFrame(Cat({Bytes{0x3F}, Bytes(128, 4)})), 1},
    {"OnePixelShort", 40, 40, TileThreeFrame(RunPacket(63, 6)), 0},
    {"RunOverfillingTheTile", 40, 40, TileThreeFrame(Cat({RunPacket(63, 6), RunPacket(2, 6)})), 0},
    {"LiteralOverfillingTheTile", 40, 40, TileThreeFrame(Cat({RunPacket(63, 6), {0x01, 1, 1, 1, 1}})), 0},
    {"RunOfMorePixelsThanTheTile", 40, 40, TileThreeFrame(RunPacket(65, 6)), 0},
    {"PacketAfterTheTileIsFull", 40, 40, TileThreeFrame(Cat({RunPacket(64, 6), RunPacket(1, 6)})), 0},
    {"RunPastAFullTile", 96, 96, Cat({FrameHeader(96, 96), FlatRecord(3, 1024 + 128, 6)}), 0},
    {"LengthFieldBeyondTheFrame", 40, 40,
     Cat({FrameHeader(40, 40), RecordHeader(3, 6), RunPacket(63, 6), {0x00}}), 0},
    {"LiteralRunningPastThePayload", 40, 40,
     Cat({FrameHeader(40, 40), RecordHeader(3, 5), RunPacket(61, 6), {0x02, 1, 1, 2, 2, 3, 3}}), 0},
    {"RunWithoutItsPixel", 40, 40,
     Cat({FrameHeader(40, 40), RecordHeader(3, 4), RunPacket(63, 6), RunPacket(1, 6)}), 0},
    // What follows the last record.
    {"OneStrayByte", 40, 40, Cat({FlatFrame(40, 40, {3}), {0x00}}), 0},
    {"TwoStrayBytes", 40, 40, Cat({FlatFrame(40, 40, {3}), {0x00, 0x00}}), 0},
    {"ThreeStrayBytes", 40, 40, Cat({FlatFrame(40, 40, {3}), {0x00, 0x00, 0x00}}), 0},
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTileFrameCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTileFrameCases, AcceptsOnlyValidFramesAndCommitsTheirSize) {
  const DecodeCase& c = GetParam();
  const Bytes& frame = c.frame;
  // An area of exactly the frame's length, so that a sanitizer sees any read past it.
  std::unique_ptr<unsigned char[]> data(new unsigned char[frame.size() + (frame.empty() ? 1 : 0)]);
  std::copy(frame.begin(), frame.end(), data.get());
  Picture pixels(TileFramePixelCapacity);
  int width = c.width;
  int height = c.height;
  EXPECT_EQ(DecodeTileFrameInto(pixels.data(), &width, &height, data.get(), static_cast<int>(frame.size())),
            c.accepted);
  const int expectedWidth = c.accepted ? frame[0] | frame[1] << 8 : c.width;
  const int expectedHeight = c.accepted ? frame[2] | frame[3] << 8 : c.height;
  EXPECT_EQ(width, expectedWidth);
  EXPECT_EQ(height, expectedHeight);
}

INSTANTIATE_TEST_SUITE_P(Frames, DecodeTileFrameCases, ::testing::ValuesIn(DecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                           return std::string(info.param.name);
                         });

struct ChangeCase {
  const char* name;
  int heldWidth, heldHeight;  // the size held before the frame
  Bytes frame;
  TileFrameChange changed;
};

// 100 x 70 is 4 tiles across (the last 4 pixels wide) and 3 down (the last 6 tall).
const ChangeCase ChangeCases[] = {
    {"OneInnerTile", 100, 70, FlatFrame(100, 70, {5}), {32, 32, 64, 64}},
    {"LastTileClippedToThePicture", 100, 70, FlatFrame(100, 70, {11}), {96, 64, 100, 70}},
    {"ColumnsFromEveryRowNotJustTheEnds", 100, 70, FlatFrame(100, 70, {2, 4, 9}), {0, 0, 96, 70}},
    {"RowEndsAcrossTheWrap", 100, 70, FlatFrame(100, 70, {3, 4}), {0, 0, 100, 64}},
    {"NewSizeIsTheWholePicture", 40, 40, CompleteFlatFrame(100, 70), {0, 0, 100, 70}},
    {"BareHeaderChangesNothing", 100, 70, FrameHeader(100, 70), {0, 0, 0, 0}},
};

TEST(DecodeTileFrame, ReportsTheAreaItWrote) {
  for (const ChangeCase& c : ChangeCases) {
    SCOPED_TRACE(c.name);
    Picture pixels(TileFramePixelCapacity);
    int width = c.heldWidth, height = c.heldHeight;
    TileFrameChange changed = {-1, -1, -1, -1};
    ASSERT_EQ(DecodeTileFrameInto(pixels.data(), &width, &height, c.frame.data(), static_cast<int>(c.frame.size()),
                                  &changed),
              1);
    EXPECT_EQ(changed.left, c.changed.left);
    EXPECT_EQ(changed.top, c.changed.top);
    EXPECT_EQ(changed.right, c.changed.right);
    EXPECT_EQ(changed.bottom, c.changed.bottom);
  }
}

TEST(LargestFrame, HasTheIntendedLengths) {
  EXPECT_EQ(LargestFrame(2888192 - 2885804).size(), 2888192u);
  EXPECT_EQ(LargestFrame(2888193 - 2885804).size(), 2888193u);
}

// A decoder state holding a committed picture whose every entry gives its place away.
struct DecodedPicture {
  Picture pixels = Picture(TileFramePixelCapacity, 0xDEAD);
  int width = 0;
  int height = 0;
  Picture source;
};

int ApplyFrame(DecodedPicture& state, const Bytes& frame) {
  return DecodeTileFrameInto(state.pixels.data(), &state.width, &state.height, frame.data(),
                             static_cast<int>(frame.size()));
}

Picture NumberedPicture(int width, int height) {
  Picture picture(width * height);
  for (int i = 0; i < width * height; ++i) picture[i] = static_cast<uint16_t>(i * 7 + 1);
  return picture;
}

DecodedPicture CommittedPicture(int width, int height) {
  DecodedPicture state;
  state.source = NumberedPicture(width, height);
  Bytes frame = FrameHeader(width, height);
  for (int i = 0; i < TileCount(width, height); ++i)
    Append(frame, RawTileRecord(state.source, width, height, i));
  EXPECT_EQ(ApplyFrame(state, frame), 1);
  return state;
}

// picture with the pixels of the given tile set to value.
Picture WithTile(Picture picture, int width, int height, int index, uint16_t value) {
  const int tilesAcross = (width + 31) / 32;
  const int x0 = index % tilesAcross * 32;
  const int y0 = index / tilesAcross * 32;
  for (int y = y0; y < y0 + 32 && y < height; ++y)
    for (int x = x0; x < x0 + 32 && x < width; ++x) picture[y * width + x] = value;
  return picture;
}

void ExpectPicture(const DecodedPicture& state, const Picture& expected) {
  ASSERT_EQ(state.width * state.height, static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(state.pixels[i], expected[i]) << "entry " << i;
  for (size_t i = expected.size(); i < state.pixels.size(); ++i)
    ASSERT_EQ(state.pixels[i], 0xDEAD) << "entry " << i << " past the picture";
}

TEST(DecodeTileFrameLayout, OddWidthRowsLieAtTheirOwnStride) {
  const DecodedPicture state = CommittedPicture(33, 20);
  EXPECT_EQ(state.width, 33);
  EXPECT_EQ(state.height, 20);
  ExpectPicture(state, state.source);
}

TEST(DecodeTileFrameLayout, TilesThreeAndSevenChangeOnlyThemselves) {
  DecodedPicture state = CommittedPicture(96, 96);
  ASSERT_EQ(ApplyFrame(state, FlatFrame(96, 96, {3, 7})), 1);
  ExpectPicture(state, WithTile(WithTile(state.source, 96, 96, 3, 0x0103), 96, 96, 7, 0x0107));
}

TEST(DecodeTileFrameLayout, LastTileOfTheLargestPictureIs32By4AtItsCorner) {
  DecodedPicture state = CommittedPicture(1600, 900);
  Picture changed = state.source;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 32; ++c)
      changed[(896 + r) * 1600 + 1568 + c] = static_cast<uint16_t>(0xF000 + r * 32 + c);
  ASSERT_EQ(ApplyFrame(state, Cat({FrameHeader(1600, 900), RawTileRecord(changed, 1600, 900, 1449)})), 1);
  EXPECT_EQ(state.pixels[896 * 1600 + 1568], 0xF000);
  ExpectPicture(state, changed);
}

TEST(DecodeTileFrameLayout, FrameRejectedAtItsThirdRecordKeepsItsFirstTwoTiles) {
  DecodedPicture state = CommittedPicture(96, 96);
  // Tile 6 decodes 1023 of its 1024 pixels before the fault shows.
  const Bytes faulty = Cat({Repeat(RunPacket(128, 0x0EEE), 7), RunPacket(127, 0x0EEE)});
  const Bytes frame = Cat({FlatFrame(96, 96, {1, 4}), RunLengthRecord(6, faulty)});
  EXPECT_EQ(ApplyFrame(state, frame), 0);
  EXPECT_EQ(state.width, 96);
  EXPECT_EQ(state.height, 96);
  ExpectPicture(state, WithTile(WithTile(state.source, 96, 96, 1, 0x0101), 96, 96, 4, 0x0104));
}

TEST(DecodeTileFrameLayout, RejectedSizeChangeKeepsTheCommittedSize) {
  DecodedPicture state = CommittedPicture(96, 96);
  EXPECT_EQ(ApplyFrame(state, FlatFrame(64, 64, {0, 1, 2})), 0);
  EXPECT_EQ(state.width, 96);
  EXPECT_EQ(state.height, 96);
  EXPECT_EQ(ApplyFrame(state, FlatFrame(96, 96, {0})), 1);
}

}  // namespace
