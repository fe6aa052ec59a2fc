// The decoder on payloads of short packets, which it takes four at a time
// where it can: random mixes of short runs and literals give the same picture
// as packet-by-packet decoding, and a group that overfills the tile, or a
// payload that ends inside one, is still refused.
#include "tests/screen/codec_test_support.h"

#include <gtest/gtest.h>

namespace {

// A 32 x 32 key frame of one run-length tile built from random packets of 1 to
// maxCount pixels, and the picture those packets describe.
Bytes RandomShortPacketFrame(uint64_t seed, int maxCount, Picture* expected) {
  Bytes payload;
  expected->clear();
  while (expected->size() < 1024) {
    const uint64_t r = NextRandom(seed);
    int count = 1 + static_cast<int>(r % maxCount);
    if (count > 1024 - static_cast<int>(expected->size())) count = 1024 - static_cast<int>(expected->size());
    const int pixel = static_cast<int>((r >> 16) & 0xFFFF);
    if ((r >> 40) & 1) {
      Append(payload, RunPacket(count, pixel));
      expected->insert(expected->end(), count, static_cast<uint16_t>(pixel));
    } else {
      payload.push_back(static_cast<unsigned char>(count - 1));
      for (int i = 0; i < count; ++i) {
        const uint16_t value = static_cast<uint16_t>(NextRandom(seed));
        AppendU16(payload, value);
        expected->push_back(value);
      }
    }
  }
  return Cat({FrameHeader(32, 32), RecordHeader(0, static_cast<int>(payload.size())), payload});
}

int Decode(const Bytes& frame, Picture* picture) {
  picture->assign(TileFramePixelCapacity, 0);
  int width = 0;
  int height = 0;
  return DecodeTileFrameInto(picture->data(), &width, &height, frame.data(), static_cast<int>(frame.size()));
}

TEST(ShortPacketDecodeTest, RandomMixesOfShortPacketsGiveTheirPicture) {
  for (int maxCount : {1, 2, 3, 9}) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
      Picture expected;
      Bytes frame = RandomShortPacketFrame(seed * 977 + maxCount, maxCount, &expected);
      Picture picture;
      ASSERT_EQ(Decode(frame, &picture), 1) << "max " << maxCount << " seed " << seed;
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), picture.begin()))
          << "max " << maxCount << " seed " << seed;
    }
  }
}

// 1020 single pixels, then four run packets of 2 pixels: one too many.
TEST(ShortPacketDecodeTest, GroupOfFourThatOverfillsTheTileIsRefused) {
  Bytes payload = Repeat(RunPacket(1, 0x1234), 1020);
  Append(payload, Repeat(RunPacket(2, 0x4321), 3));
  Append(payload, RunPacket(1, 0x4321));
  Picture picture;
  Bytes exact = Cat({FrameHeader(32, 32), RecordHeader(0, static_cast<int>(payload.size())), payload});
  EXPECT_EQ(Decode(exact, &picture), 0) << "1027 pixels";
  payload.resize(payload.size() - 3);  // 1026 pixels: still too many
  Bytes shorter = Cat({FrameHeader(32, 32), RecordHeader(0, static_cast<int>(payload.size())), payload});
  EXPECT_EQ(Decode(shorter, &picture), 0);
  Bytes fits = Repeat(RunPacket(1, 7), 1020);
  Append(fits, Repeat(RunPacket(1, 9), 4));
  Bytes full = Cat({FrameHeader(32, 32), RecordHeader(0, static_cast<int>(fits.size())), fits});
  EXPECT_EQ(Decode(full, &picture), 1);
  EXPECT_EQ(picture[1023], 9);
}

// A payload of single pixels whose last packet lacks its second pixel byte.
TEST(ShortPacketDecodeTest, PayloadEndingInsideAPacketIsRefused) {
  Bytes payload = Repeat(RunPacket(1, 0x00FF), 1024);
  payload.pop_back();
  Bytes frame = Cat({FrameHeader(32, 32), RecordHeader(0, static_cast<int>(payload.size())), payload});
  Picture picture;
  EXPECT_EQ(Decode(frame, &picture), 0);
}

}  // namespace
