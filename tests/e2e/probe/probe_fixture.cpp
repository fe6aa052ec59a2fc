// A stand-in window for testing the driver itself: it shows a text painted with
// the program's body font, and a click copies a text to the clipboard.
#include "probe.h"

#include <cstring>

// RunFixtureWindow fills one static state, opens the window and pumps messages until it closes.
// Painting takes its text and font from that state, and a left press replaces the shown text there
// before asking for a repaint. The state keeps the caller's pointers, so the strings must stay
// valid until the loop ends.
constexpr int FixtureWidth = 320;
constexpr int FixtureHeight = 120;
// COLORREF keeps blue in the high byte: 0xF8F5F1 is red F1, green F5, blue F8.
constexpr COLORREF FixtureCanvas = 0xF8F5F1;
constexpr COLORREF FixtureSlate = 0x73624F;

struct FixtureState {
  const char* shownText;
  const char* secondText;
  const char* clipboardText;
  HFONT font;
};

static FixtureState fixture;

static void PaintFixture(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT all = {0, 0, FixtureWidth, FixtureHeight};
  HBRUSH brush = CreateSolidBrush(FixtureCanvas);
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  HGDIOBJ oldFont = SelectObject(dc, fixture.font);
  RECT textRect = {10, 40, 310, 80};
  DrawReferenceText(dc, fixture.shownText, textRect, 0, FixtureSlate);
  SelectObject(dc, oldFont);
  EndPaint(window, &paint);
}

static void CopyFixtureText(HWND window) {
  if (!OpenClipboard(window)) return;
  size_t length = strlen(fixture.clipboardText) + 1;
  // SetClipboardData needs a moveable block, and the length counts the terminator that CF_TEXT
  // ends on.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, length);
  void* bytes = block != nullptr ? GlobalLock(block) : nullptr;
  if (bytes != nullptr) {
    memcpy(bytes, fixture.clipboardText, length);
    GlobalUnlock(block);
    // Emptied only once the new text is ready, so a failed allocation leaves the old contents in
    // place.
    EmptyClipboard();
    // On success the system owns the block; it is freed here only when the call fails.
    if (SetClipboardData(CF_TEXT, block) == nullptr) GlobalFree(block);
  } else if (block != nullptr) {
    GlobalFree(block);
  }
  CloseClipboard();
}

static LRESULT CALLBACK FixtureWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      PaintFixture(window);
      return 0;
    case WM_ERASEBKGND:
      // Painting fills the whole client area, so the erase is skipped to avoid flicker.
      return 1;
    case WM_LBUTTONDOWN:
      CopyFixtureText(window);
      fixture.shownText = fixture.secondText;
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(FixtureExitCode);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

int RunFixtureWindow(const char* title, const char* firstText, const char* secondText,
                     const char* clipboardText) {
  SetProcessDPIAware();
  fixture = {firstText, secondText, clipboardText, CreateNamedFont("body")};
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = FixtureWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.lpszClassName = "LumavaneProbeFixture";
  RegisterClassA(&windowClass);
  DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT outer = {0, 0, FixtureWidth, FixtureHeight};
  // Grows the rectangle by caption and borders so the client area stays 320 by 120; left and top
  // turn negative.
  AdjustWindowRect(&outer, style, FALSE);
  HWND window = CreateWindowExA(0, windowClass.lpszClassName, title, style, CW_USEDEFAULT, CW_USEDEFAULT,
                                outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
  if (window == nullptr) return 2;
  ShowWindow(window, SW_SHOW);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  // WM_QUIT carries the value given to PostQuitMessage: 3 after a normal close.
  return (int)message.wParam;
}
