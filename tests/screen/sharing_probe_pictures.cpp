// The sharing probe's test pictures: still colour blocks, noise that no tile
// compresses, a desktop-like picture moving on and a photograph-like desktop,
// shown in a topmost window over the whole host screen.
#include "tests/screen/sharing_probe.h"
#include "tests/support/top_down_bitmap.h"

#include <cstdlib>

namespace {

constexpr UINT_PTR AnimationTimer = 1;
// Injected moves reach Wine's pointer but not always a window as WM_MOUSEMOVE:
// the marker follows the pointer's position, read every 5 ms.
constexpr UINT_PTR PointerTimer = 2;

HWND pictureWindow;
int pictureMode;     // a TestPictureKind
int pictureNumber;   // the still picture, or the step of an animation
ULONGLONG animationEnd;
int markerBand;

unsigned NextRandom(unsigned* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

// Picture n: colour blocks whose colours and sizes follow n, and a diagonal.
void PaintStill(HDC dc, int width, int height, int n) {
  unsigned state = 77u + (unsigned)n;
  int columns = 3 + n % 5;
  for (int i = 0; i < columns * 3; i++) {
    RECT block = {i % columns * width / columns, i / columns * height / 3, (i % columns + 1) * width / columns,
                  (i / columns + 1) * height / 3};
    HBRUSH brush = CreateSolidBrush(NextRandom(&state) & 0xFFFFFF);
    FillRect(dc, &block, brush);
    DeleteObject(brush);
  }
  for (int y = 0; y < height; y++) SetPixel(dc, MulDiv(y, width, height), y, 0);
}

// Noise in bands of 4 x 1 pixels: no tile compresses.
void PaintNoise(HDC dc, int width, int height, int n) {
  BITMAPINFO info = TopDown32BitInfo(width, height);
  static uint32_t* pixels = (uint32_t*)malloc((size_t)4 * 1920 * 1080);
  unsigned state = 991u + (unsigned)n * 7919u;
  int count = width * height < 1920 * 1080 ? width * height : 1920 * 1080;
  for (int i = 0; i < count; i++) pixels[i] = NextRandom(&state);
  StretchDIBits(dc, 0, 0, width, height, 0, 0, width, height, pixels, &info, DIB_RGB_COLORS, SRCCOPY);
}

// A desktop-like picture moving on: panels, strokes like text lines and a
// gradient, scrolled by 3 pixels a step, with a block that moves across.
void PaintMoving(HDC dc, int width, int height, int n) {
  int shift = (n * 3) % 240;
  for (int x = -240; x < width; x += 240) {
    RECT panel = {x + shift, 0, x + shift + 120, height};
    HBRUSH brush = CreateSolidBrush(RGB((x / 240 * 37) & 0xFF, 90, 160));
    FillRect(dc, &panel, brush);
    DeleteObject(brush);
    RECT gap = {x + shift + 120, 0, x + shift + 240, height};
    FillRect(dc, &gap, (HBRUSH)GetStockObject(WHITE_BRUSH));
  }
  for (int y = 20; y < height; y += 18) {
    RECT line = {(y * 7 + n * 5) % 300, y, (y * 7 + n * 5) % 300 + 900 + y % 400, y + 2};
    FillRect(dc, &line, (HBRUSH)GetStockObject(BLACK_BRUSH));
  }
  RECT block = {(n * 11) % width, height / 3, (n * 11) % width + 200, height / 3 + 200};
  HBRUSH red = CreateSolidBrush(RGB(220, 30, 30));
  FillRect(dc, &block, red);
  DeleteObject(red);
}

// A photograph-like picture: soft shapes of colour under a fine grain, so that
// no tile has runs of equal pixels, as in a photograph. Made once.
uint32_t* PhotoPixels() {
  static uint32_t* pixels = nullptr;
  if (pixels != nullptr) return pixels;
  pixels = (uint32_t*)malloc((size_t)4 * 1920 * 1080);
  if (pixels == nullptr) return nullptr;
  unsigned state = 4242u;
  for (int y = 0; y < 1080; y++) {
    for (int x = 0; x < 1920; x++) {
      int grain = (int)(NextRandom(&state) & 63) - 32;
      int r = 120 + (x * 3 + y) % 200 / 2 + grain;
      int g = 90 + (x + y * 2) % 180 / 2 + grain;
      int b = 60 + ((x - y) & 255) / 3 + grain;
      pixels[y * 1920 + x] = (uint32_t)(r << 16 | g << 8 | b);
    }
  }
  return pixels;
}

// The photograph, moved on by `shift` pixels across (wrapping round).
void PaintPhoto(HDC dc, int width, int height, int shift) {
  uint32_t* pixels = PhotoPixels();
  if (pixels == nullptr) return;
  BITMAPINFO info = TopDown32BitInfo(1920, 1080);
  int w = width < 1920 ? width : 1920;
  int h = height < 1080 ? height : 1080;
  shift %= w;
  StretchDIBits(dc, 0, 0, w - shift, h, shift, 0, w - shift, h, pixels, &info, DIB_RGB_COLORS, SRCCOPY);
  if (shift > 0) StretchDIBits(dc, w - shift, 0, shift, h, 0, 0, shift, h, pixels, &info, DIB_RGB_COLORS, SRCCOPY);
}

// An application window: a title bar and a white page with lines of text.
void PaintAppWindow(HDC dc, int left, int top) {
  RECT frame = {left, top, left + 640, top + 420};
  HBRUSH title = CreateSolidBrush(RGB(40, 70, 140));
  FillRect(dc, &frame, title);
  DeleteObject(title);
  RECT page = {left + 2, top + 30, left + 638, top + 418};
  FillRect(dc, &page, (HBRUSH)GetStockObject(WHITE_BRUSH));
  for (int y = top + 44; y < top + 410; y += 18) {
    RECT line = {left + 14, y, left + 14 + 300 + (y * 37) % 300, y + 3};
    FillRect(dc, &line, (HBRUSH)GetStockObject(BLACK_BRUSH));
  }
}

void PaintMarker(HDC dc) {
  RECT marker = {0, 0, MarkerSize, MarkerSize};
  HBRUSH brush = CreateSolidBrush(MarkerColour(markerBand));
  FillRect(dc, &marker, brush);
  DeleteObject(brush);
}

void PaintPicture(HDC dc, int width, int height) {
  int n = pictureNumber;
  if (pictureMode == PictureNoise) PaintNoise(dc, width, height, n);
  else if (pictureMode == PictureMoving) PaintMoving(dc, width, height, n);
  else if (pictureMode == PictureVideo) PaintPhoto(dc, width, height, n * 37);
  else if (pictureMode == PictureText)
    PaintMoving(dc, width, height, 0);
  else if (pictureMode == PicturePhoto || pictureMode == PictureWindow) {
    PaintPhoto(dc, width, height, 0);
    PaintAppWindow(dc, 200 + (n * 6) % (width > 1100 ? width - 1100 : 1),
                   150 + (n * 4) % (height > 700 ? height - 700 : 1));
  } else {
    PaintStill(dc, width, height, n);
  }
  PaintMarker(dc);
}

void FollowPointer(HWND window) {
  POINT pointer;
  int band = GetCursorPos(&pointer) ? pointer.x / MarkerBandWidth % 8 : markerBand;
  if (band == markerBand) return;
  markerBand = band;
  RECT marker = {0, 0, MarkerSize, MarkerSize};
  InvalidateRect(window, &marker, FALSE);
}

LRESULT CALLBACK PictureWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    PaintPicture(dc, client.right, client.bottom);
    EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_TIMER && wParam == PointerTimer) {
    FollowPointer(window);
    return 0;
  }
  if (message == WM_TIMER) {
    if (GetTickCount64() >= animationEnd) {
      KillTimer(window, AnimationTimer);
      pictureMode = pictureMode == PictureWindow || pictureMode == PictureVideo ? PicturePhoto : PictureStill;
      PrintLine("still");
    } else {
      pictureNumber++;
    }
    InvalidateRect(window, nullptr, FALSE);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

void ShowTestPicture(int mode, int value) {
  if (pictureWindow == nullptr) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = PictureWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "SharingProbePicture";
    RegisterClassA(&windowClass);
    pictureWindow = CreateWindowExA(WS_EX_TOPMOST, "SharingProbePicture", "", WS_POPUP | WS_VISIBLE, 0, 0,
                                    GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr,
                                    nullptr, GetModuleHandleA(nullptr), nullptr);
    SetTimer(pictureWindow, PointerTimer, 5, nullptr);
  }
  pictureMode = mode;
  if (mode == PictureStill || mode == PicturePhoto || mode == PictureText) {
    pictureNumber = value;
    KillTimer(pictureWindow, AnimationTimer);
  } else {
    animationEnd = GetTickCount64() + (ULONGLONG)value;
    SetTimer(pictureWindow, AnimationTimer, 15, nullptr);
  }
  InvalidateRect(pictureWindow, nullptr, FALSE);
}
