// Deterministic 1600 x 900 pictures for the codec benchmarks, drawn from a
// fixed seed so that every run and platform sees the same pixels.
#include "codec_bench_pictures.h"

namespace {

uint64_t NextBenchRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint16_t Rgb565(int red, int green, int blue) {
  return static_cast<uint16_t>((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3));
}

void FillRect(uint16_t* pixels, int x0, int y0, int x1, int y1, uint16_t colour) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) pixels[y * BenchWidth + x] = colour;
}

// Lines of 7 x 12 "glyphs": each a few random strokes, with gaps between words.
void DrawText(uint16_t* pixels, int x0, int y0, int x1, int y1, uint16_t ink, uint64_t& state) {
  for (int line = y0; line + 12 <= y1; line += 18) {
    for (int x = x0; x + 7 <= x1; x += 8) {
      const uint64_t bits = NextBenchRandom(state);
      if ((bits & 7) == 0) continue;  // a space
      for (int stroke = 0; stroke < 3; ++stroke) {
        const uint64_t s = bits >> (8 + stroke * 12);
        if (s & 1) {
          const int row = line + static_cast<int>((s >> 1) % 12);
          FillRect(pixels, x, row, x + 1 + static_cast<int>((s >> 5) % 6), row + 1, ink);
        } else {
          const int column = x + static_cast<int>((s >> 1) % 7);
          FillRect(pixels, column, line + 2, column + 1, line + 3 + static_cast<int>((s >> 4) % 9), ink);
        }
      }
    }
  }
}

void DrawGradient(uint16_t* pixels, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      pixels[y * BenchWidth + x] =
          Rgb565(40 + (x - x0) * 200 / (x1 - x0), 80 + (y - y0) * 120 / (y1 - y0), 200);
}

// A smooth picture with sensor-like noise: nearly every neighbour differs.
void DrawPhoto(uint16_t* pixels, int x0, int y0, int x1, int y1, uint64_t& state) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const int noise = static_cast<int>(NextBenchRandom(state) % 24);
      const int red = (x * 3 + y) % 200 + noise;
      const int green = (x + y * 2) % 180 + noise;
      const int blue = 255 - (x + y) % 220 - noise / 2;
      pixels[y * BenchWidth + x] = Rgb565(red, green, blue);
    }
}

}  // namespace

void MakeDesktopPicture(uint16_t* pixels) {
  uint64_t state = 0xDE5C7095ull;
  const uint16_t white = Rgb565(255, 255, 255);
  const uint16_t black = Rgb565(20, 20, 20);
  FillRect(pixels, 0, 0, BenchWidth, BenchHeight, Rgb565(0, 90, 160));    // wallpaper
  FillRect(pixels, 0, 860, BenchWidth, BenchHeight, Rgb565(32, 32, 40));  // task bar
  FillRect(pixels, 60, 40, 980, 820, Rgb565(240, 240, 240));              // editor window
  DrawGradient(pixels, 60, 40, 980, 72);                                  // its title bar
  FillRect(pixels, 70, 90, 970, 810, white);
  DrawText(pixels, 80, 100, 960, 800, black, state);
  FillRect(pixels, 1020, 80, 1560, 520, Rgb565(250, 250, 250));  // viewer window
  DrawPhoto(pixels, 1030, 110, 1550, 510, state);
  DrawGradient(pixels, 1020, 560, 1560, 840);  // a chart panel
  DrawText(pixels, 1040, 580, 1540, 830, white, state);
  for (int icon = 0; icon < 12; ++icon)
    FillRect(pixels, 10 + icon * 48, 866, 42 + icon * 48, 894, Rgb565(200, 160, 40));
}

void MakeNoisePicture(uint16_t* pixels) {
  uint64_t state = 0x401CE5ull;
  for (int i = 0; i < BenchPixels; ++i) pixels[i] = static_cast<uint16_t>(NextBenchRandom(state));
}

void MakeChangedDesktopPicture(const uint16_t* desktop, uint16_t* pixels) {
  for (int i = 0; i < BenchPixels; ++i) pixels[i] = desktop[i];
  uint64_t state = 0xC4A46Eull;
  FillRect(pixels, 203, 301, 603, 481, Rgb565(255, 255, 255));
  DrawText(pixels, 203, 303, 603, 481, Rgb565(200, 0, 0), state);
}

std::vector<unsigned char> MakeSinglePixelPacketFrame(int runs, int* pixels) {
  constexpr int TilePixelCount = 32 * 32;
  constexpr int RecordBytes = 4 + 3 * TilePixelCount;
  constexpr int TileCount = (BenchWidth / 32) * ((BenchHeight + 31) / 32);
  int tiles = (MaxTileFrameLength - 4) / RecordBytes;
  if (tiles > TileCount) tiles = TileCount;
  std::vector<unsigned char> frame = {BenchWidth & 0xFF, BenchWidth >> 8, BenchHeight & 0xFF, BenchHeight >> 8};
  uint64_t state = 11;
  *pixels = 0;
  for (int index = 0; index < tiles; ++index) {
    const int tileRow = index / (BenchWidth / 32);
    const int th = BenchHeight - 32 * tileRow < 32 ? BenchHeight - 32 * tileRow : 32;
    const int n = 32 * th;
    const int payload = 3 * n;
    frame.insert(frame.end(), {static_cast<unsigned char>(index), static_cast<unsigned char>(index >> 8),
                               static_cast<unsigned char>(payload), static_cast<unsigned char>(payload >> 8)});
    for (int i = 0; i < n; ++i) {
      const uint64_t pixel = NextBenchRandom(state);
      frame.insert(frame.end(), {static_cast<unsigned char>(runs ? 0x80 : 0x00), static_cast<unsigned char>(pixel),
                                 static_cast<unsigned char>(pixel >> 8)});
    }
    *pixels += n;
  }
  return frame;
}
