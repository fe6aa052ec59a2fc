// The sharing probe's test pictures: still colour blocks, noise that no tile
// compresses, and a desktop-like picture moving on, shown in a topmost window
// over the whole host screen.
#include "tests/screen/sharing_probe.h"
#include "tests/support/top_down_bitmap.h"

#include <cstdlib>

namespace {

constexpr UINT_PTR AnimationTimer = 1;

HWND pictureWindow;
int pictureMode;     // a TestPictureKind
int pictureNumber;   // the still picture, or the step of an animation
ULONGLONG animationEnd;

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

LRESULT CALLBACK PictureWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    if (pictureMode == PictureNoise) PaintNoise(dc, client.right, client.bottom, pictureNumber);
    else if (pictureMode == PictureMoving) PaintMoving(dc, client.right, client.bottom, pictureNumber);
    else PaintStill(dc, client.right, client.bottom, pictureNumber);
    EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_TIMER) {
    if (GetTickCount64() >= animationEnd) {
      KillTimer(window, AnimationTimer);
      pictureMode = PictureStill;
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
  }
  pictureMode = mode;
  if (mode == PictureStill) {
    pictureNumber = value;
    KillTimer(pictureWindow, AnimationTimer);
  } else {
    animationEnd = GetTickCount64() + (ULONGLONG)value;
    SetTimer(pictureWindow, AnimationTimer, 15, nullptr);
  }
  InvalidateRect(pictureWindow, nullptr, FALSE);
}
