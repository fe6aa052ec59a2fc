// Capturing the screen into an RGB565 DIB section: the section itself, the
// scaling blit from the screen and the cursor overlay.
#include "screen/capture_surface.h"

#include "screen/rgb565_bitmap_info.h"

constexpr DWORD CaptureRasterOperation = SRCCOPY | CAPTUREBLT;  // 0x40CC0020

CaptureSurface CreateCaptureSurface(HDC dc, int width, int height) {
  Rgb565BitmapInfo info = DescribeRgb565Bitmap(width, height);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, (BITMAPINFO*)&info, DIB_RGB_COLORS, &bits, nullptr, 0);
  CaptureSurface surface = {width, height, bitmap, (uint16_t*)bits};
  return surface;
}

int CaptureScreen(HDC memoryDc, HDC screenDc, int cx, int cy, const CaptureSurface* surface) {
  return StretchBlt(memoryDc, 0, 0, surface->width, surface->height, screenDc, 0, 0, cx, cy,
                    CaptureRasterOperation) != 0;
}

void DrawCaptureCursor(HDC memoryDc, int cx, int cy, const CaptureSurface* surface) {
  CURSORINFO cursor = {};
  cursor.cbSize = sizeof(cursor);
  if (!GetCursorInfo(&cursor) || cursor.flags != CURSOR_SHOWING) return;
  ICONINFO icon = {};
  // A cursor set by a window of another process may not be readable here (Wine keeps cursor
  // shapes per process); the standard arrow stands in for it, so the viewer still sees where
  // the pointer is.
  if (!GetIconInfo(cursor.hCursor, &icon)) {
    cursor.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    if (!GetIconInfo(cursor.hCursor, &icon)) return;
  }
  int w = surface->width;
  int h = surface->height;
  int height = MulDiv(GetSystemMetrics(SM_CYCURSOR), h, cy);
  int width = MulDiv(GetSystemMetrics(SM_CXCURSOR), w, cx);
  int y = MulDiv(cursor.ptScreenPos.y - (int)icon.yHotspot, h, cy);
  int x = MulDiv(cursor.ptScreenPos.x - (int)icon.xHotspot, w, cx);
  DrawIconEx(memoryDc, x, y, cursor.hCursor, width, height, 0, nullptr, DI_NORMAL);
  if (icon.hbmColor != nullptr) DeleteObject(icon.hbmColor);
  DeleteObject(icon.hbmMask);
}
