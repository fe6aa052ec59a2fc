// DecodeTileFrame on the program's own state: frames land in appState's frame
// buffer at the picture's stride, and only whole frames move the committed size.
#include "codec_test_support.h"
#include "screen/frame_buffer_decode.h"
#include "screen/tile_frame.h"
#include "session/app_state.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

int DecodeUnderFrameLock(const Bytes& frame) {
  AcquireSRWLockExclusive(&appState.frameLock);
  const int result = DecodeTileFrame(frame.data(), static_cast<int>(frame.size()));
  ReleaseSRWLockExclusive(&appState.frameLock);
  return result;
}

// As StartSession leaves it.
void ResetFrameState() {
  appState.frameWidth = 0;
  appState.frameHeight = 0;
  memset(appState.frameBuffer, 0, sizeof appState.frameBuffer);
}

bool FrameBufferHolds(const Picture& picture) {
  return memcmp(appState.frameBuffer, picture.data(), picture.size() * 2) == 0;
}

TEST(DecodeTileFrame, KeyFrameThenUpdateLandInTheFrameBuffer) {
  ResetFrameState();
  const Picture first = RandomPicture(7, 33 * 20);
  ASSERT_EQ(DecodeUnderFrameLock(EncodeToBytes(first, nullptr, 33, 20)), 1);
  EXPECT_EQ(appState.frameWidth, 33);
  EXPECT_EQ(appState.frameHeight, 20);
  EXPECT_TRUE(FrameBufferHolds(first));
  EXPECT_EQ(appState.frameBuffer[33 * 20], 0) << "entries past the picture stay unused";

  Picture second = first;
  second[19 * 33 + 32] = static_cast<uint16_t>(second[19 * 33 + 32] + 1);  // the 1 x 20 edge tile
  ASSERT_EQ(DecodeUnderFrameLock(EncodeToBytes(second, &first, 33, 20)), 1);
  EXPECT_TRUE(FrameBufferHolds(second));
  EXPECT_EQ(DecodeUnderFrameLock(FrameHeader(33, 20)), 1);
  EXPECT_TRUE(FrameBufferHolds(second));
}

TEST(DecodeTileFrame, RejectedFramesLeaveTheCommittedSize) {
  ResetFrameState();
  EXPECT_EQ(DecodeUnderFrameLock(FrameHeader(33, 20)), 0) << "a session's first frame must carry every tile";
  EXPECT_EQ(appState.frameWidth, 0);
  EXPECT_EQ(appState.frameHeight, 0);

  const Picture picture = RandomPicture(8, 64 * 64);
  ASSERT_EQ(DecodeUnderFrameLock(EncodeToBytes(picture, nullptr, 64, 64)), 1);
  const Picture larger = RandomPicture(9, 96 * 64);
  Bytes incomplete = EncodeToBytes(larger, nullptr, 96, 64);
  incomplete.resize(incomplete.size() - (4 + 2 * 1024));  // without its last tile
  EXPECT_EQ(DecodeUnderFrameLock(incomplete), 0);
  EXPECT_EQ(appState.frameWidth, 64);
  EXPECT_EQ(appState.frameHeight, 64);
}

TEST(DecodeTileFrame, LargestPictureFillsTheWholeFrameBuffer) {
  ResetFrameState();
  const Picture picture = RandomPicture(10, MaxFrameWidth * MaxFrameHeight);
  ASSERT_EQ(DecodeUnderFrameLock(EncodeToBytes(picture, nullptr, MaxFrameWidth, MaxFrameHeight)), 1);
  EXPECT_EQ(appState.frameWidth, MaxFrameWidth);
  EXPECT_EQ(appState.frameHeight, MaxFrameHeight);
  EXPECT_TRUE(FrameBufferHolds(picture));
}

}  // namespace
