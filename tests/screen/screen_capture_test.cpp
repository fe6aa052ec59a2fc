// The host's capture on the real test display: a window of colour blocks and
// a sharp diagonal covering the screen, scaled into the RGB565 surface and
// compared with the display read back at full size; the cursor drawn at the
// scaled pointer position, and not at all when hidden; a cursor of another
// program's window is drawn too, even where its shape cannot be read here.
#include "screen/capture_surface.h"
#include "screen/sharing_pace.h"
#include "tests/support/top_down_bitmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr COLORREF BlockColours[] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x0000FFFF,
                                     0x00FF00FF, 0x00FFFF00, 0x00FFFFFF, 0x00408020};
constexpr int BlocksAcross = 4;
constexpr int CursorHotX = 5;
constexpr int CursorHotY = 7;

HCURSOR blackSquare = nullptr;

// Colour blocks with a one-pixel black diagonal from the top left to the bottom right.
void PaintPattern(HDC dc, int width, int height) {
  int blockWidth = width / BlocksAcross;
  int blockHeight = height / 2;
  for (int i = 0; i < 8; i++) {
    RECT block = {(i % BlocksAcross) * blockWidth, (i / BlocksAcross) * blockHeight, 0, 0};
    block.right = block.left + blockWidth;
    block.bottom = block.top + blockHeight;
    HBRUSH brush = CreateSolidBrush(BlockColours[i]);
    FillRect(dc, &block, brush);
    DeleteObject(brush);
  }
  for (int y = 0; y < height; y++) SetPixel(dc, MulDiv(y, width, height), y, 0);
}

LRESULT CALLBACK PatternWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    if (GetWindowLongPtrA(window, GWLP_USERDATA) == 1) {
      FillRect(dc, &client, (HBRUSH)GetStockObject(WHITE_BRUSH));
    } else {
      PaintPattern(dc, client.right, client.bottom);
    }
    EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_SETCURSOR) {
    SetCursor(blackSquare);
    return TRUE;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void Pump(int milliseconds) {
  ULONGLONG until = GetTickCount64() + milliseconds;
  while (GetTickCount64() < until) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    Sleep(10);
  }
}

// Reads a rectangle of the screen into 0x00RRGGBB pixels.
std::vector<uint32_t> ReadScreen(int cx, int cy) {
  BITMAPINFO info = TopDown32BitInfo(cx, cy);
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, cx, cy, screen, 0, 0, SRCCOPY);
  GdiFlush();
  std::vector<uint32_t> pixels((const uint32_t*)bits, (const uint32_t*)bits + (size_t)cx * cy);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// One source pixel in RGB565 channels, and the distance of two in 565 units.
int Channel565Distance(uint32_t rgb, uint16_t pixel) {
  int r = (int)((rgb >> 16) & 0xFF) >> 3, g = (int)((rgb >> 8) & 0xFF) >> 2, b = (int)(rgb & 0xFF) >> 3;
  int dr = abs(r - (pixel >> 11)), dg = abs(g - ((pixel >> 5) & 0x3F)), db = abs(b - (pixel & 0x1F));
  return dr > dg ? (dr > db ? dr : db) : (dg > db ? dg : db);
}

class ScreenCaptureTest : public ::testing::Test {
 protected:
  int cx = 0, cy = 0;
  HWND window = nullptr;
  HDC screenDc = nullptr;
  HDC memoryDc = nullptr;
  HGDIOBJ initial = nullptr;
  CaptureSurface surface = {};
  CaptureStrip strip = {};

  void SetUp() override {
    cx = GetSystemMetrics(SM_CXSCREEN);
    cy = GetSystemMetrics(SM_CYSCREEN);
    static const unsigned char andMask[128] = {};       // all opaque
    static const unsigned char xorMask[128] = {};       // all black
    if (blackSquare == nullptr)
      blackSquare = CreateCursor(GetModuleHandleA(nullptr), CursorHotX, CursorHotY, 32, 32, andMask, xorMask);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = PatternWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "CapturePattern";
    RegisterClassA(&windowClass);
    window = CreateWindowExA(WS_EX_TOPMOST, "CapturePattern", "", WS_POPUP | WS_VISIBLE, 0, 0, cx, cy, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, (HWND) nullptr);
    SetForegroundWindow(window);
    Pump(500);
    CaptureSizes sizes = ComputeCaptureSizes(cx, cy);
    screenDc = GetDC(nullptr);
    memoryDc = CreateCompatibleDC(screenDc);
    surface = CreateCaptureSurface(screenDc, sizes.fullWidth, sizes.fullHeight);
    ASSERT_NE(surface.bits, nullptr);
    initial = SelectObject(memoryDc, surface.bitmap);
    SetStretchBltMode(memoryDc, COLORONCOLOR);
    strip = CreateCaptureStrip(screenDc, cx, cy);
    ASSERT_NE(strip.bits, nullptr);
  }

  void TearDown() override {
    DeleteCaptureStrip(&strip);
    if (initial != nullptr) SelectObject(memoryDc, initial);
    if (surface.bitmap != nullptr) DeleteObject(surface.bitmap);
    if (memoryDc != nullptr) DeleteDC(memoryDc);
    if (screenDc != nullptr) ReleaseDC(nullptr, screenDc);
    if (window != nullptr) DestroyWindow(window);
    Pump(100);
  }

  void Capture(int withCursor) {
    ASSERT_EQ(CaptureScreen(memoryDc, screenDc, cx, cy, &strip, &surface), 1);
    if (withCursor) DrawCaptureCursor(memoryDc, cx, cy, &surface);
    GdiFlush();
  }

  void ShowWhite() {
    SetWindowLongPtrA(window, GWLP_USERDATA, 1);
    InvalidateRect(window, nullptr, TRUE);
    Pump(300);
  }

  // Moves the pointer over the window and lets the window set its cursor.
  void PointAt(int x, int y) {
    SetCursorPos(x, y);
    Pump(300);
    SendMessageA(window, WM_SETCURSOR, (WPARAM)window, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    Pump(100);
  }

  // Bounding box of the pixels darker than mid-grey.
  RECT DarkBox() {
    RECT box = {surface.width, surface.height, -1, -1};
    for (int y = 0; y < surface.height; y++)
      for (int x = 0; x < surface.width; x++) {
        uint16_t p = surface.bits[y * surface.width + x];
        if ((p >> 11) >= 16 || ((p >> 5) & 0x3F) >= 32 || (p & 0x1F) >= 16) continue;
        if (x < box.left) box.left = x;
        if (y < box.top) box.top = y;
        if (x > box.right) box.right = x;
        if (y > box.bottom) box.bottom = y;
      }
    return box;
  }

  // The half-size surface in place of the full one.
  void UseHalfSize() {
    CaptureSizes sizes = ComputeCaptureSizes(cx, cy);
    SelectObject(memoryDc, initial);
    DeleteObject(surface.bitmap);
    surface = CreateCaptureSurface(screenDc, sizes.halfWidth, sizes.halfHeight);
    ASSERT_NE(surface.bits, nullptr);
    SelectObject(memoryDc, surface.bitmap);
  }

  void ExpectPictureIsTheDisplay(int blackRowsAtLeast);
};

void ScreenCaptureTest::ExpectPictureIsTheDisplay(int blackRowsAtLeast) {
  std::vector<uint32_t> display = ReadScreen(cx, cy);
  // The pattern is on the display: every block's centre holds its colour.
  for (int i = 0; i < 8; i++) {
    int x = (i % BlocksAcross) * (cx / BlocksAcross) + cx / 8 + 7;
    int y = (i / BlocksAcross) * (cy / 2) + cy / 4;
    COLORREF c = BlockColours[i];
    uint32_t expected = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    ASSERT_EQ(display[(size_t)y * cx + x], expected) << "block " << i;
  }
  Capture(0);
  // COLORONCOLOR keeps one source pixel of each destination pixel's span and
  // drops the rest: each picture pixel matches some pixel of its span (one
  // pixel of slack either side), in 565 terms up to one unit of rounding.
  int mismatches = 0;
  for (int y = 0; y < surface.height; y++) {
    for (int x = 0; x < surface.width; x++) {
      uint16_t got = surface.bits[y * surface.width + x];
      int x0 = x * cx / surface.width - 1, x1 = (x + 1) * cx / surface.width + 1;
      int y0 = y * cy / surface.height - 1, y1 = (y + 1) * cy / surface.height + 1;
      int found = 0;
      for (int sy = y0 < 0 ? 0 : y0; sy <= y1 && sy < cy && !found; sy++)
        for (int sx = x0 < 0 ? 0 : x0; sx <= x1 && sx < cx && !found; sx++)
          found = Channel565Distance(display[(size_t)sy * cx + sx], got) <= 1;
      if (!found && mismatches++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << " = " << got;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The diagonal survives the scaling as black pixels in most picture rows:
  // the columns COLORONCOLOR drops (1 in 6 here) take it out of the others.
  int black = 0;
  for (int y = 0; y < surface.height; y++) {
    int x = MulDiv(y, surface.width, surface.height);
    for (int dx = -2; dx <= 2; dx++)
      if (x + dx >= 0 && x + dx < surface.width && surface.bits[y * surface.width + x + dx] == 0) {
        black++;
        break;
      }
  }
  EXPECT_GT(black, blackRowsAtLeast) << "the diagonal is kept";
}

TEST_F(ScreenCaptureTest, PictureIsTheDisplayScaledToRgb565) { ExpectPictureIsTheDisplay(surface.height * 3 / 4); }

// Less than one screen column in two is kept at half size: the one-pixel
// diagonal shows in fewer rows.
TEST_F(ScreenCaptureTest, HalfSizePictureIsTheDisplayScaledToRgb565) {
  UseHalfSize();
  ExpectPictureIsTheDisplay(surface.height / 4);
}

TEST_F(ScreenCaptureTest, CursorIsDrawnWithItsHotSpotAtTheScaledPointerPosition) {
  ShowWhite();
  const POINT points[] = {{960, 540}, {301, 777}};
  for (POINT at : points) {
    PointAt(at.x, at.y);
    CURSORINFO info = {};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetCursorInfo(&info));
    ASSERT_EQ(info.hCursor, blackSquare);
    Capture(1);
    RECT box = DarkBox();
    int left = MulDiv(at.x - CursorHotX, surface.width, cx);
    int top = MulDiv(at.y - CursorHotY, surface.height, cy);
    EXPECT_EQ(box.left, left) << at.x << "," << at.y;
    EXPECT_EQ(box.top, top) << at.x << "," << at.y;
    // The nominal cursor size, scaled like the picture.
    EXPECT_EQ(box.right - box.left + 1, MulDiv(GetSystemMetrics(SM_CXCURSOR), surface.width, cx));
    EXPECT_EQ(box.bottom - box.top + 1, MulDiv(GetSystemMetrics(SM_CYCURSOR), surface.height, cy));
  }
}

TEST_F(ScreenCaptureTest, HiddenCursorIsNotDrawn) {
  ShowWhite();
  PointAt(960, 540);
  // Hidden, not removed: the cursor handle stays and only its showing flag goes.
  ShowCursor(FALSE);
  CURSORINFO info = {};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_NE(info.flags, (DWORD)CURSOR_SHOWING);
  Capture(1);
  ShowCursor(TRUE);
  RECT box = DarkBox();
  EXPECT_EQ(box.right, -1) << "dark pixels from " << box.left << "," << box.top << ", cursor "
                           << info.hCursor;
}

// Another program's window under the pointer sets the cursor: under Wine this
// process cannot read that cursor's shape, and the standard arrow stands in.
TEST_F(ScreenCaptureTest, CursorOfAnotherProgramsWindowIsDrawn) {
  ShowWhite();
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION other = {};
  char command[] = "notepad.exe";
  ASSERT_TRUE(
      CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &other));
  HWND notepad = nullptr;
  for (int i = 0; i < 100 && notepad == nullptr; i++) {
    Pump(100);
    notepad = FindWindowA("Notepad", nullptr);
  }
  ASSERT_NE(notepad, (HWND) nullptr);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(notepad, HWND_TOPMOST, 0, 0, cx, cy, SWP_SHOWWINDOW);
  SetForegroundWindow(notepad);
  Pump(500);
  // Over notepad's white edit area; nudged so the window sees the pointer arrive.
  SetCursorPos(cx / 2 - 3, cy / 2);
  Pump(200);
  SetCursorPos(cx / 2, cy / 2);
  Pump(500);
  CURSORINFO info = {};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetCursorInfo(&info));
  Capture(0);
  std::vector<uint16_t> plain(surface.bits, surface.bits + (size_t)surface.width * surface.height);
  Capture(1);
  TerminateProcess(other.hProcess, 0);
  WaitForSingleObject(other.hProcess, 5000);
  CloseHandle(other.hProcess);
  CloseHandle(other.hThread);
  ASSERT_EQ(info.flags, (DWORD)CURSOR_SHOWING);
  // The pixels the cursor changed, within a cursor's size of the scaled pointer position.
  int x0 = MulDiv(cx / 2, surface.width, cx), y0 = MulDiv(cy / 2, surface.height, cy);
  int changed = 0;
  for (int y = y0 - 32; y < y0 + 32; y++)
    for (int x = x0 - 32; x < x0 + 32; x++)
      changed += surface.bits[y * surface.width + x] != plain[(size_t)y * surface.width + x];
  EXPECT_GE(changed, 20) << "no cursor drawn; cursor " << info.hCursor;
}

}  // namespace
