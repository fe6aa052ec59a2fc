// The viewer's window repainting only the tiles a frame changed: the picture
// on screen after such a repaint is pixel for pixel the one a whole repaint
// gives, at odd sizes, for half-size frames, across a change of the frame's
// size and after the window was resized; and only the changed part is asked for.
#include "session/app_state.h"
#include "app/main_window.h"
#include "app/painting.h"
#include "tests/support/window_screenshot.h"
#include "tests/app/window_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

uint16_t NoisePixel(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return (uint16_t)(*state >> 16);
}

// Noise, so that a pixel taken from the wrong place shows.
void LoadNoiseFrame(int width, int height, uint32_t seed) {
  AcquireSRWLockExclusive(&appState.frameLock);
  appState.frameWidth = width;
  appState.frameHeight = height;
  for (int i = 0; i < width * height; i++) appState.frameBuffer[i] = NoisePixel(&seed);
  RECT whole = {0, 0, width, height};
  appState.frameChanged = whole;
  ReleaseSRWLockExclusive(&appState.frameLock);
}

// New noise in the block of picture pixels, noted as decoded.
void ChangeBlock(RECT block, uint32_t seed) {
  AcquireSRWLockExclusive(&appState.frameLock);
  for (int y = block.top; y < block.bottom; y++)
    for (int x = block.left; x < block.right; x++)
      appState.frameBuffer[y * appState.frameWidth + x] = NoisePixel(&seed);
  UnionRect(&appState.frameChanged, &appState.frameChanged, &block);
  ReleaseSRWLockExclusive(&appState.frameLock);
}

int DifferingPixels(const Screenshot& a, const Screenshot& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int differing = 0;
  for (size_t i = 0; i < a.pixels.size(); i++) differing += a.pixels[i] != b.pixels[i];
  return differing;
}

std::string RectText(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

struct RepaintCase {
  const char* name;
  int clientWidth, clientHeight;  // 0: the maximised window as it opens
  int frameWidth, frameHeight;
  int nextWidth, nextHeight;  // the size of the changed frame; 0: the same
  std::vector<RECT> blocks;   // picture pixels the changed frame writes
};

const RepaintCase repaintCases[] = {
    {"FullSizeTiles", 0, 0, 1600, 900, 0, 0, {{96, 64, 160, 96}, {1568, 896, 1600, 900}}},
    {"OddSizedPicture", 0, 0, 1001, 597, 0, 0, {{32, 32, 64, 64}, {992, 576, 1001, 597}}},
    {"HalfSizeFrame", 0, 0, 800, 450, 0, 0, {{0, 0, 32, 32}, {416, 224, 448, 256}}},
    {"SizeChangeInPlace", 0, 0, 1600, 900, 800, 450, {{0, 0, 800, 450}}},
    {"SizeChangeThatMovesThePicture", 0, 0, 1600, 900, 1024, 768, {{0, 0, 1024, 768}}},
    {"ResizedWindow", 1017, 613, 1600, 900, 0, 0, {{352, 320, 384, 352}, {0, 864, 32, 900}}},
    {"ResizedWindowOddPicture", 999, 501, 1001, 597, 0, 0, {{960, 0, 992, 32}}},
};

class PictureRepaintTest : public testing::TestWithParam<RepaintCase> {
 protected:
  void SetUp() override {
    OpenMainWindow();
    WalkTo(Viewing);
  }
  void TearDown() override { CloseMainWindow(); }
};

TEST_P(PictureRepaintTest, ChangedTilesAloneShowWhatAWholeRepaintShows) {
  const RepaintCase& c = GetParam();
  HWND window = appState.mainWindow;
  if (c.clientWidth != 0) {
    ShowWindow(window, SW_RESTORE);
    RECT outer = {0, 0, c.clientWidth, c.clientHeight};
    AdjustWindowRect(&outer, (DWORD)GetWindowLongPtrA(window, GWL_STYLE), FALSE);
    SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(PumpUntil([&] {
      RECT client;
      GetClientRect(window, &client);
      return client.right == c.clientWidth && client.bottom == c.clientHeight;
    }));
  }
  LoadNoiseFrame(c.frameWidth, c.frameHeight, 1);
  PostMessageA(window, WM_APP_FRAME, 0, 0);
  PumpMessages();
  ASSERT_FALSE(IsRectEmpty(&appState.imageRect));
  RECT before = appState.imageRect;
  Screenshot first = CaptureClientArea(window);

  if (c.nextWidth != 0) LoadNoiseFrame(c.nextWidth, c.nextHeight, 2);
  uint32_t seed = 3;
  for (const RECT& block : c.blocks) ChangeBlock(block, seed++);
  RequestPictureRepaint();
  RECT asked;
  GetUpdateRect(window, &asked, FALSE);
  RECT placed;
  ASSERT_TRUE(LayoutViewerPicture(first.width, first.height, appState.frameWidth, appState.frameHeight, &placed));
  if (EqualRect(&placed, &before)) {
    RECT inside;
    IntersectRect(&inside, &asked, &before);
    EXPECT_TRUE(EqualRect(&inside, &asked)) << "asked for " << RectText(asked) << ", outside the picture";
  }
  PumpMessages();
  Screenshot changed = CaptureClientArea(window);
  EXPECT_GT(DifferingPixels(first, changed), 0) << "the change shows";

  RequestRepaint();
  PumpMessages();
  Screenshot whole = CaptureClientArea(window);
  int differing = DifferingPixels(changed, whole);
  EXPECT_EQ(differing, 0) << "pixels that differ from a whole repaint";
  if (differing != 0) {
    SaveScreenshot(changed, std::string("repaint-") + c.name + "-changed");
    SaveScreenshot(whole, std::string("repaint-") + c.name + "-whole");
  }
}

// Only the scaled rectangle of the changed tiles is asked for, a pixel more on each side.
TEST(ScalePictureArea, CoversTheScaledTilesAndAPixelMore) {
  RECT image = {111, 54, 1809, 1009};  // 1600 x 900 drawn 1698 x 955
  RECT area = ScalePictureArea(image, 1600, 900, RECT{96, 64, 160, 96});
  EXPECT_EQ(area.left, 111 + 101 - 1);
  EXPECT_EQ(area.top, 54 + 67 - 1);
  EXPECT_EQ(area.right, 111 + 170 + 1);
  EXPECT_EQ(area.bottom, 54 + 102 + 1);
  RECT corner = ScalePictureArea(image, 1600, 900, RECT{1568, 896, 1600, 900});
  EXPECT_EQ(corner.right, image.right) << "kept within the picture";
  EXPECT_EQ(corner.bottom, image.bottom);
}

void PrintTo(const RepaintCase& c, std::ostream* out) { *out << c.name; }
std::string RepaintName(const testing::TestParamInfo<RepaintCase>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Table, PictureRepaintTest, testing::ValuesIn(repaintCases), RepaintName);

}  // namespace
