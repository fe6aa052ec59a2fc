// The encoder's exact output: packets, cuts at 128, the raw fallback, the
// change test, edge tiles and the size limits.
#include "codec_test_support.h"
#include "screen/tile_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <string>

namespace {

struct EncodeCase {
  const char* name;
  int width;
  int height;
  Picture picture;
  Picture previous;  // empty: a key frame
  Bytes expected;
};

// count pixels in which no two neighbours are equal (and none is 0x0A0A, 0x0B0B or 0x0C0C).
Picture DistinctPixels(int count) {
  Picture pixels;
  for (int i = 0; i < count; ++i) pixels.push_back(static_cast<uint16_t>(0x1000 + i));
  return pixels;
}

Picture Join(Picture a, const Picture& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Picture Filled(int count, uint16_t pixel) { return Picture(count, pixel); }

// 128 distinct pixels, A, three B, then C: its run-length form is exactly 2n bytes.
const Picture SevenByNineteen = Join(DistinctPixels(128), {0x0A0A, 0x0B0B, 0x0B0B, 0x0B0B, 0x0C0C});
const Picture SevenByNineteenEndingInB = Join(DistinctPixels(128), {0x0A0A, 0x0B0B, 0x0B0B, 0x0B0B, 0x0B0B});
const Picture LongLiteralsThenRun = Join(DistinctPixels(200), Filled(56, 0x0B0B));
const Picture RunOf129 = Join(Filled(129, 0x0B0B), DistinctPixels(31));

Picture WithPixel(Picture picture, int index, uint16_t pixel) {
  picture[index] = pixel;
  return picture;
}

// Tile 0 leaves A, C at its places 8 and 9; tile 1 is eight pixels A. A run
// must stop at its tile's end whatever follows it in the encoder's scratch.
const Picture RunBeforeStalePixels =
    Join(WithPixel(WithPixel(DistinctPixels(32), 8, 0x0A0A), 9, 0x0C0C), Filled(8, 0x0A0A));

const EncodeCase EncodeCases[] = {
    {"TwoPixelsGoRaw", 2, 1, {0xF800, 0x001F}, {}, {0x02, 0, 0x01, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00}},
    {"TenEqualPixelsAreOneRun",
     10,
     1,
     Filled(10, 0x07E0),
     {},
     {0x0A, 0, 0x01, 0, 0, 0, 0x03, 0, 0x89, 0xE0, 0x07}},
    {"LiteralRunLiteral",
     6,
     1,
     {0xFFFF, 0x0000, 0xF800, 0xF800, 0xF800, 0x001F},
     {},
     {0x06, 0, 0x01, 0, 0, 0, 0x0B, 0, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x82, 0x00, 0xF8, 0x00, 0x1F, 0x00}},
    {"LiteralStopsBeforeThreeEqualPixels",
     4,
     1,
     {0x0001, 0x0002, 0x0002, 0x0002},
     {},
     {0x04, 0, 0x01, 0, 0, 0, 0x06, 0, 0x00, 0x01, 0x00, 0x82, 0x02, 0x00}},
    {"TwoEqualPixelsStayInsideALiteral",
     8,
     1,
     {0x0A0A, 0x0B0B, 0x0B0B, 0x0C0C, 0x0D0D, 0x0D0D, 0x0D0D, 0x0D0D},
     {},
     Cat({FrameHeader(8, 1),
          RecordHeader(0, 12),
          {0x03, 0x0A, 0x0A, 0x0B, 0x0B, 0x0B, 0x0B, 0x0C, 0x0C},
          RunPacket(4, 0x0D0D)})},
    {"TwoEqualPixelsAtTheTileEndCloseALiteral",
     7,
     1,
     {0x0B0B, 0x0B0B, 0x0B0B, 0x0B0B, 0x0B0B, 0x0A0A, 0x0A0A},
     {},
     Cat({FrameHeader(7, 1), RecordHeader(0, 8), RunPacket(5, 0x0B0B), {0x01, 0x0A, 0x0A, 0x0A, 0x0A}})},
    {"LiteralRunsToTheTileEnd",
     8,
     1,
     {0x0B0B, 0x0B0B, 0x0B0B, 0x0B0B, 0x0C0C, 0x0D0D, 0x0000, 0x0000},
     {},
     Cat({FrameHeader(8, 1),
          RecordHeader(0, 12),
          RunPacket(4, 0x0B0B),
          {0x03, 0x0C, 0x0C, 0x0D, 0x0D, 0x00, 0x00, 0x00, 0x00}})},
    {"RunEndsAtTheTileEnd",
     40,
     1,
     RunBeforeStalePixels,
     {},
     Cat({FrameHeader(40, 1), RecordHeader(0, 0), PixelBytes(RunBeforeStalePixels, 0, 32), RecordHeader(1, 3),
          RunPacket(8, 0x0A0A)})},
    {"OnlyTheChangedTileIsSent",
     40,
     1,
     WithPixel(Filled(40, 0x0000), 35, 0xFFFF),
     Filled(40, 0x0000),
     {0x28, 0, 0x01, 0, 0x01, 0, 0x09, 0, 0x82, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x83, 0x00, 0x00}},
    {"UnchangedPictureIsABareHeader",
     40,
     1,
     WithPixel(Filled(40, 0x0000), 35, 0xFFFF),
     WithPixel(Filled(40, 0x0000), 35, 0xFFFF),
     {0x28, 0, 0x01, 0}},
    {"OneColourTileIsEightRunsOf128",
     32,
     32,
     Filled(1024, 0x7BEF),
     {},
     Cat({FrameHeader(32, 32), RecordHeader(0, 24), Repeat(RunPacket(128, 0x7BEF), 8)})},
    {"SinglePixelGoesRaw", 1, 1, {0xABCD}, {}, {0x01, 0, 0x01, 0, 0, 0, 0, 0, 0xCD, 0xAB}},
    {"RunLengthAsLargeAsRawGoesRaw",
     7,
     19,
     SevenByNineteen,
     {},
     Cat({FrameHeader(7, 19), RecordHeader(0, 0), PixelBytes(SevenByNineteen)})},
    {"RunLengthOneBelowRawIsUsed",
     7,
     19,
     SevenByNineteenEndingInB,
     {},
     Cat({FrameHeader(7, 19), RecordHeader(0, 0x107), LiteralPacket(SevenByNineteenEndingInB, 0, 128),
          LiteralPacket(SevenByNineteenEndingInB, 128, 129), RunPacket(4, 0x0B0B)})},
    {"LiteralsAreCutAt128Pixels",
     32,
     8,
     LongLiteralsThenRun,
     {},
     Cat({FrameHeader(32, 8), RecordHeader(0, 405), LiteralPacket(LongLiteralsThenRun, 0, 128),
          LiteralPacket(LongLiteralsThenRun, 128, 200), RunPacket(56, 0x0B0B)})},
    {"RunOf129IsCutAt128",
     32,
     5,
     RunOf129,
     {},
     Cat({FrameHeader(32, 5), RecordHeader(0, 68), RunPacket(128, 0x0B0B),
          LiteralPacket(RunOf129, 128, 160)})},
    {"EdgeTilesAtReducedSize",
     33,
     33,
     Filled(33 * 33, 0x1234),
     {},
     Cat({FrameHeader(33, 33),
          RecordHeader(0, 24),
          Repeat(RunPacket(128, 0x1234), 8),
          RecordHeader(1, 3),
          RunPacket(32, 0x1234),
          RecordHeader(2, 3),
          RunPacket(32, 0x1234),
          RecordHeader(3, 0),
          {0x34, 0x12}})},
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeTileFrameExamples : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTileFrameExamples, WritesExactlyTheExpectedBytes) {
  const EncodeCase& c = GetParam();
  ASSERT_EQ(c.picture.size(), static_cast<size_t>(c.width * c.height));
  const Bytes frame = EncodeToBytes(c.picture, c.previous.empty() ? nullptr : &c.previous, c.width, c.height);
  EXPECT_EQ(frame, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Pictures, EncodeTileFrameExamples, ::testing::ValuesIn(EncodeCases),
                         [](const ::testing::TestParamInfo<EncodeCase>& info) {
                           return std::string(info.param.name);
                         });

// Pixel values that give each coordinate away and never repeat, so every tile goes raw.
Picture CoordinatePicture(int width, int height) {
  Picture picture(width * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) picture[y * width + x] = static_cast<uint16_t>(y << 8 | x);
  return picture;
}

TEST(EncodeTileFrame, RawEdgeTilesHoldTheirPixelsRowByRow) {
  const Picture picture = CoordinatePicture(33, 33);
  Bytes expected = FrameHeader(33, 33);
  const int tiles[4][4] = {{0, 0, 32, 32}, {32, 0, 1, 32}, {0, 32, 32, 1}, {32, 32, 1, 1}};
  for (int index = 0; index < 4; ++index) {
    expected = Cat({expected, RecordHeader(index, 0)});
    const int* t = tiles[index];
    for (int y = t[1]; y < t[1] + t[3]; ++y)
      expected = Cat({expected, PixelBytes(picture, y * 33 + t[0], y * 33 + t[0] + t[2])});
  }
  EXPECT_EQ(EncodeToBytes(picture, nullptr, 33, 33), expected);
}

TEST(EncodeTileFrame, NoisyLargestPictureIsEveryTileRaw) {
  const Picture picture = RandomPicture(1, 1600 * 900);
  const Bytes frame = EncodeToBytes(picture, nullptr, 1600, 900);
  EXPECT_EQ(frame.size(), 2885804u);
  const std::vector<TileRecordInfo> records = ListTileRecords(frame);
  ASSERT_EQ(records.size(), 1450u);
  for (int i = 0; i < 1450; ++i) {
    EXPECT_EQ(records[i].index, i);
    EXPECT_EQ(records[i].lengthField, 0) << "tile " << i;
  }
  EXPECT_EQ(records[1449].pixelCount, 32 * 4);
}

struct ChangeCase {
  const char* name;
  int width;
  int height;
  std::vector<int> changedPixels;  // entries of the picture that differ from the previous one
  std::vector<int> expectedTiles;
};

const ChangeCase ChangeCases[] = {
    {"TopLeftPixel", 100, 70, {0}, {0}},
    {"BottomRowOfATile", 100, 70, {31 * 100 + 40}, {1}},
    {"FirstRowOfTheNextTileRow", 100, 70, {32 * 100 + 40}, {5}},
    {"LastColumnOfANarrowEdgeTile", 100, 70, {10 * 100 + 99}, {3}},
    {"FirstColumnOfANarrowEdgeTile", 100, 70, {10 * 100 + 96}, {3}},
    {"LastPixelOfTheLastTile", 100, 70, {100 * 70 - 1}, {11}},
    {"TilesInDifferentRowsAndGaps", 100, 70, {5, 40 * 100 + 70, 69 * 100}, {0, 6, 8}},
    {"SameRowTwoTiles", 100, 70, {20 * 100 + 31, 20 * 100 + 32}, {0, 1}},
    {"WidestGrid", 1600, 900, {1599, 899 * 1600}, {49, 1400}},
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class EncodeTileFrameChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(EncodeTileFrameChanges, SendsExactlyTheTilesThatDiffer) {
  const ChangeCase& c = GetParam();
  const Picture previous = CoordinatePicture(c.width, c.height);
  Picture picture = previous;
  for (int entry : c.changedPixels) picture[entry] ^= 0x8000;
  std::vector<int> sent;
  for (const TileRecordInfo& record : ListTileRecords(EncodeToBytes(picture, &previous, c.width, c.height)))
    sent.push_back(record.index);
  EXPECT_EQ(sent, c.expectedTiles);
}

INSTANTIATE_TEST_SUITE_P(Pictures, EncodeTileFrameChanges, ::testing::ValuesIn(ChangeCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(EncodeTileFrame, RejectsSizesOutsideTheLimitsWithoutWriting) {
  const int sizes[][2] = {{0, 1},  {1, 0},       {1601, 1},    {1, 901},     {-1, 5},
                          {5, -1}, {INT_MIN, 5}, {5, INT_MIN}, {INT_MAX, 5}, {65536 + 32, 32}};
  const Picture pixels(64, 0x1111);
  for (const auto& size : sizes) {
    Bytes output(16, 0xA5);
    EXPECT_EQ(EncodeTileFrame(output.data(), pixels.data(), nullptr, size[0], size[1]), 0)
        << size[0] << " x " << size[1];
    EXPECT_EQ(output, Bytes(16, 0xA5));
  }
}

TEST(EncodeTileFrame, AcceptsTheLimitsThemselves) {
  const Picture flat(1600 * 900, 0x0F0F);
  EXPECT_EQ(EncodeToBytes(flat, nullptr, 1600, 1).size(), 4u + 50 * (4 + 3));
  EXPECT_EQ(EncodeToBytes(flat, nullptr, 1, 900).size(), 4u + 29 * (4 + 3));
}

// The start of a key frame: the key frame's own first records, ending with
// the one that reaches the asked length (the whole frame when it is shorter),
// and a receiver holding the picture is left exactly as it was.
struct KeyFrameStartCase {
  const char* name;
  int width, height;
  int32_t atLeast;
  int noisy;  // raw tiles of 2,052 bytes, or flat ones of 7
};

void PrintTo(const KeyFrameStartCase& c, std::ostream* os) { *os << c.name; }

class EncodeKeyFrameStartTest : public ::testing::TestWithParam<KeyFrameStartCase> {};

TEST_P(EncodeKeyFrameStartTest, IsTheKeyFramesFirstRecordsAndChangesNothing) {
  const KeyFrameStartCase& c = GetParam();
  const int pixelCount = c.width * c.height;
  const Picture picture = c.noisy ? RandomPicture(7, pixelCount) : Picture(pixelCount, 0x0F0F);
  const Bytes key = EncodeToBytes(picture, nullptr, c.width, c.height);
  Bytes output(key.size() + EncodeOutputSlack);
  const int32_t length = EncodeKeyFrameStart(output.data(), picture.data(), c.width, c.height, c.atLeast);
  output.resize(length);
  ASSERT_LE(output.size(), key.size());
  EXPECT_TRUE(std::equal(output.begin(), output.end(), key.begin())) << "the key frame's first bytes";
  if ((size_t)c.atLeast >= key.size()) {
    EXPECT_EQ(output.size(), key.size());
  } else {
    EXPECT_GE(length, c.atLeast);
    std::vector<TileRecordInfo> records = ListTileRecords(output);
    ASSERT_FALSE(records.empty());
    const int lastRecord = c.noisy ? 4 + 2 * records.back().pixelCount : 4 + records.back().lengthField;
    EXPECT_LT(length - lastRecord, c.atLeast) << "no record more than needed";
  }
  std::vector<uint16_t> held(picture.begin(), picture.end());
  held.resize(TileFramePixelCapacity);
  int width = c.width, height = c.height;
  ASSERT_EQ(DecodeTileFrameInto(held.data(), &width, &height, output.data(), (int)output.size()), 1);
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), held.begin()));
}

const KeyFrameStartCase KeyFrameStartCases[] = {
    {"NoisyHalfPictureToAProbe", 800, 450, 98304, 1},
    {"AskedLengthEndsARecordExactly", 800, 450, 4 + 2 * 2052, 1},
    {"FlatPictureShorterThanAsked", 800, 450, 98304, 0},
    {"OneRecordIsEnough", 96, 64, 5, 1},
};

INSTANTIATE_TEST_SUITE_P(Pictures, EncodeKeyFrameStartTest, ::testing::ValuesIn(KeyFrameStartCases),
                         [](const ::testing::TestParamInfo<KeyFrameStartCase>& info) { return info.param.name; });

}  // namespace
