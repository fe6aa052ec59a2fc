// Capturing the screen into an RGB565 DIB section: the section itself, the
// scaling blit from the screen and the cursor overlay.
#include "screen/capture_surface.h"

#include "screen/rgb565_bitmap_info.h"
#include "screen/tile_frame.h"

constexpr DWORD CaptureRasterOperation = SRCCOPY | CAPTUREBLT;  // 0x40CC0020

CaptureSurface CreateCaptureSurface(HDC dc, int width, int height) {
  Rgb565BitmapInfo info = DescribeRgb565Bitmap(width, height);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, (BITMAPINFO*)&info, DIB_RGB_COLORS, &bits, nullptr, 0);
  CaptureSurface surface = {width, height, bitmap, (uint16_t*)bits};
  return surface;
}

constexpr int CaptureStripsPerScreen = 8;

CaptureStrip CreateCaptureStrip(HDC screenDc, int cx, int cy) {
  CaptureStrip strip = {};
  strip.width = cx;
  strip.rows = (cy + CaptureStripsPerScreen - 1) / CaptureStripsPerScreen;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = cx;
  info.bmiHeader.biHeight = -strip.rows;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  strip.bitmap = CreateDIBSection(screenDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  strip.dc = CreateCompatibleDC(screenDc);
  if (strip.bitmap != nullptr && strip.dc != nullptr) {
    strip.initialBitmap = SelectObject(strip.dc, strip.bitmap);
    if (strip.initialBitmap != nullptr) strip.bits = (uint32_t*)bits;
  }
  return strip;
}

void DeleteCaptureStrip(CaptureStrip* strip) {
  if (strip->initialBitmap != nullptr) SelectObject(strip->dc, strip->initialBitmap);
  if (strip->bitmap != nullptr) DeleteObject(strip->bitmap);
  if (strip->dc != nullptr) DeleteDC(strip->dc);
  *strip = {};
}

// The source position nearest the centre of destination pixel index when
// sourceExtent pixels are scaled to destinationExtent.
static int NearestSource(int index, int destinationExtent, int sourceExtent) {
  return (int)(((int64_t)2 * index + 1) * sourceExtent / ((int64_t)2 * destinationExtent));
}

static uint16_t ToRgb565(uint32_t pixel) {
  return (uint16_t)(((pixel >> 8) & 0xF800) | ((pixel >> 5) & 0x07E0) | ((pixel >> 3) & 0x001F));
}

// Reads the screen band by band and converts the picked pixels of each band's
// picked rows; only bands holding a picked row are read.
static int CaptureScreenInStrips(HDC screenDc, int cx, int cy, const CaptureStrip* strip,
                                 const CaptureSurface* surface) {
  int w = surface->width, h = surface->height;
  int columns[TileFrameMaxWidth];
  for (int x = 0; x < w; x++) columns[x] = NearestSource(x, w, cx);
  int row = 0;
  for (int top = 0; top < cy && row < h; top += strip->rows) {
    int rows = cy - top < strip->rows ? cy - top : strip->rows;
    if (NearestSource(row, h, cy) >= top + rows) continue;
    if (!BitBlt(strip->dc, 0, 0, cx, rows, screenDc, 0, top, CaptureRasterOperation)) return 0;
    GdiFlush();  // the band is in the pixel memory before it is read
    for (; row < h; row++) {
      int source = NearestSource(row, h, cy);
      if (source >= top + rows) break;
      const uint32_t* from = strip->bits + (size_t)(source - top) * cx;
      uint16_t* to = surface->bits + (size_t)row * w;
      for (int x = 0; x < w; x++) to[x] = ToRgb565(from[columns[x]]);
    }
  }
  return 1;
}

int CaptureScreen(HDC memoryDc, HDC screenDc, int cx, int cy, const CaptureStrip* strip,
                  const CaptureSurface* surface) {
  if (strip->bits != nullptr && strip->width == cx && surface->width <= TileFrameMaxWidth)
    return CaptureScreenInStrips(screenDc, cx, cy, strip, surface);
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
