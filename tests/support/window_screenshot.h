// Screenshots of the real window, read back from its own device context, with
// pixel access in COLORREF terms and PNG copies kept in the build tree.
#pragma once

#include "session/win32.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top-down
};

Screenshot CaptureClientArea(HWND window);
// Draws into a fresh 32-bit bitmap of the given size through draw(dc) and reads it back.
Screenshot CaptureDrawing(int width, int height, const std::function<void(HDC dc)>& draw);

COLORREF PixelAt(const Screenshot& shot, int x, int y);
// Largest difference of one colour channel.
int ColourDistance(COLORREF a, COLORREF b);
// Whether any pixel of the rectangle lies within the distance of the colour.
bool RegionHolds(const Screenshot& shot, RECT region, COLORREF colour, int distance);

// Writes screenshots/<name>.png in the test's build directory (a BMP when
// ImageMagick cannot convert it). Returns the path written, empty on failure.
std::string SaveScreenshot(const Screenshot& shot, const std::string& name);

std::string ColourText(COLORREF colour);
