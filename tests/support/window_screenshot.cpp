// Reading back what the window shows, and keeping it as a picture.
#include "tests/support/window_screenshot.h"

#include "tests/support/top_down_bitmap.h"
#include "tests/support/unix_command_from_wine.h"

#include <cstdio>
#include <cstring>
#include <fstream>

// Renders into an off-screen 32-bit bitmap and copies its pixels into a Screenshot that can be
// searched for colours or saved. Both capture functions work between OpenCanvas and CloseCanvas,
// which must be paired because the second releases the GDI objects the first creates. The
// Screenshot owns its pixels, so it stays usable after the canvas is gone.
struct Canvas {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ previous;
  uint32_t* bits;
};

static Canvas OpenCanvas(HDC reference, int width, int height) {
  Canvas canvas = {};
  BITMAPINFO info = TopDown32BitInfo(width, height);
  void* bits = nullptr;
  // The pixel memory behind bits belongs to the bitmap, so it can only be read until CloseCanvas
  // deletes that bitmap.
  canvas.bitmap = CreateDIBSection(reference, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  canvas.bits = (uint32_t*)bits;
  canvas.dc = CreateCompatibleDC(reference);
  canvas.previous = SelectObject(canvas.dc, canvas.bitmap);
  return canvas;
}

static Screenshot CloseCanvas(Canvas& canvas, int width, int height) {
  // GDI may batch drawing calls; reading the bits directly without this flush could miss the last
  // of them.
  GdiFlush();
  Screenshot shot;
  shot.width = width;
  shot.height = height;
  // If no bitmap could be created, pixels stays empty although width and height are set, which is
  // why PixelAt also tests for empty.
  if (canvas.bits != nullptr) shot.pixels.assign(canvas.bits, canvas.bits + (size_t)width * height);
  // A bitmap must not be deleted while it is selected into a device context, so the previous one
  // goes back first.
  SelectObject(canvas.dc, canvas.previous);
  DeleteObject(canvas.bitmap);
  DeleteDC(canvas.dc);
  return shot;
}

Screenshot CaptureClientArea(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  HDC windowDc = GetDC(window);
  // A client rectangle starts at 0,0, so right and bottom are its width and height.
  Canvas canvas = OpenCanvas(windowDc, client.right, client.bottom);
  BitBlt(canvas.dc, 0, 0, client.right, client.bottom, windowDc, 0, 0, SRCCOPY);
  ReleaseDC(window, windowDc);
  return CloseCanvas(canvas, client.right, client.bottom);
}

Screenshot CaptureDrawing(int width, int height, const std::function<void(HDC dc)>& draw) {
  Canvas canvas = OpenCanvas(nullptr, width, height);
  draw(canvas.dc);
  return CloseCanvas(canvas, width, height);
}

COLORREF PixelAt(const Screenshot& shot, int x, int y) {
  if (x < 0 || y < 0 || x >= shot.width || y >= shot.height || shot.pixels.empty()) return CLR_INVALID;
  uint32_t p = shot.pixels[(size_t)y * shot.width + x];
  // Pixels hold red in the high byte, COLORREF in the low one: 0x00FF8000 is red 255, green 128,
  // blue 0 and becomes 0x000080FF.
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

int ColourDistance(COLORREF a, COLORREF b) {
  int worst = 0;
  // Compares the three channels separately and keeps the largest gap: 0x102030 against 0x122630
  // differs by 0, 6 and 2, so the result is 6.
  for (int shift = 0; shift < 24; shift += 8) {
    int d = (int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF);
    if (d < 0) d = -d;
    if (d > worst) worst = d;
  }
  return worst;
}

bool RegionHolds(const Screenshot& shot, RECT region, COLORREF colour, int distance) {
  for (int y = region.top; y < region.bottom; y++)
    for (int x = region.left; x < region.right; x++) {
      COLORREF pixel = PixelAt(shot, x, y);
      // Parts of the region outside the picture read as CLR_INVALID and are skipped. Right and
      // bottom are exclusive, so an empty region gives false.
      if (pixel != CLR_INVALID && ColourDistance(pixel, colour) <= distance) return true;
    }
  return false;
}

std::string ColourText(COLORREF colour) {
  char text[16];
  // Printed in COLORREF order, blue first: pure red appears as 0x0000FF.
  snprintf(text, sizeof(text), "0x%06lX", (unsigned long)colour);
  return text;
}

static bool WriteBitmapFile(const Screenshot& shot, const std::string& path) {
  // The header's negative height marks the rows as top-down, so the pixels can be written as
  // stored. Rows of 4-byte pixels need no padding.
  BITMAPINFOHEADER header = TopDown32BitInfo(shot.width, shot.height).bmiHeader;
  uint32_t imageBytes = (uint32_t)(shot.pixels.size() * 4);
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + imageBytes;
  std::ofstream out(WindowsPathOf(path), std::ios::binary);
  out.write((const char*)&file, sizeof(file));
  out.write((const char*)&header, sizeof(header));
  out.write((const char*)shot.pixels.data(), imageBytes);
  return out.good();
}

std::string SaveScreenshot(const Screenshot& shot, const std::string& name) {
  std::string directory = LUMAVANE_SCREENSHOT_DIR;
  // The result is ignored because the directory may already exist; if it is really missing,
  // writing the bitmap fails.
  CreateDirectoryA(WindowsPathOf(directory).c_str(), nullptr);
  std::string bitmap = directory + "/" + name + ".bmp", png = directory + "/" + name + ".png";
  if (!WriteBitmapFile(shot, bitmap)) return "";
  // The paths are in single quotes because RunUnixCommand wraps the command in double quotes. The
  // bitmap is removed only after a successful conversion, so it is still there to return
  // otherwise.
  if (RunUnixCommand("convert '" + bitmap + "' '" + png + "' && rm -f '" + bitmap + "'") != 0) return bitmap;
  return png;
}
