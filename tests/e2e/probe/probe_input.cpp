// The input probe: a window over the primary screen with known content,
// which records every key and mouse message it receives, one line each, and
// changes its colour at every left press; and a report of the keys and
// buttons the prefix holds down.
#include "probe.h"

#include <cstring>

// Colours that RGB565 carries exactly (red and blue multiples of 8 with the
// top bits repeated, green of 4), so the viewer shows them unchanged.
static const COLORREF inputProbeColours[] = {RGB(0, 0, 255),   RGB(255, 0, 0),   RGB(0, 255, 0),
                                             RGB(255, 255, 0), RGB(255, 0, 255), RGB(0, 255, 255)};
constexpr int InputProbeColourCount = (int)(sizeof(inputProbeColours) / sizeof(inputProbeColours[0]));
constexpr int InputProbeBarCount = 8;
static const COLORREF inputProbeBars[InputProbeBarCount] = {
    RGB(255, 255, 255), RGB(255, 255, 0), RGB(0, 255, 255), RGB(0, 255, 0),
    RGB(255, 0, 255),   RGB(255, 0, 0),   RGB(0, 0, 255),   RGB(0, 0, 0)};

// With moving on, a white square crosses the band below the top of the window
// and back, a step every timer tick, so the screen never stands still.
constexpr int MovingTop = 120, MovingSize = 96, MovingStep = 12, MovingTimerMs = 20;
constexpr UINT_PTR MovingTimer = 1;

struct InputProbeState {
  FILE* log;
  int colourIndex;
  unsigned sequence;
  bool moving;
  int movingX;
  int movingDirection;
};

static InputProbeState inputProbe;

static void FillColour(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
  RECT r = {left, top, right, bottom};
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// The whole window in the current colour, with a fixed test card in its lower
// third: eight colour bars and a black-and-white checkerboard of 64-pixel squares.
static void PaintInputProbe(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  int w = client.right, h = client.bottom;
  FillColour(dc, 0, 0, w, h, inputProbeColours[inputProbe.colourIndex]);
  int top = h * 2 / 3, middle = h * 5 / 6;
  for (int i = 0; i < InputProbeBarCount; i++)
    FillColour(dc, w * i / InputProbeBarCount, top, w * (i + 1) / InputProbeBarCount, middle,
               inputProbeBars[i]);
  for (int y = middle, row = 0; y < h; y += 64, row++)
    for (int x = 0, column = 0; x < w; x += 64, column++)
      FillColour(dc, x, y, x + 64, y + 64, (row + column) % 2 ? RGB(0, 0, 0) : RGB(255, 255, 255));
  if (inputProbe.moving)
    FillColour(dc, inputProbe.movingX, MovingTop, inputProbe.movingX + MovingSize, MovingTop + MovingSize,
               RGB(255, 255, 255));
  EndPaint(window, &paint);
}

// One step of the square; only the band it moves in is repainted.
static void MoveSquare(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  int next = inputProbe.movingX + inputProbe.movingDirection * MovingStep;
  if (next < 0 || next + MovingSize > client.right) {
    inputProbe.movingDirection = -inputProbe.movingDirection;
    next = inputProbe.movingX + inputProbe.movingDirection * MovingStep;
  }
  inputProbe.movingX = next;
  RECT band = {0, MovingTop, client.right, MovingTop + MovingSize};
  InvalidateRect(window, &band, FALSE);
}

static const char* InputMessageName(UINT message) {
  switch (message) {
    case WM_KEYDOWN:
      return "keydown";
    case WM_KEYUP:
      return "keyup";
    case WM_SYSKEYDOWN:
      return "syskeydown";
    case WM_SYSKEYUP:
      return "syskeyup";
    case WM_MOUSEMOVE:
      return "move";
    case WM_LBUTTONDOWN:
      return "leftdown";
    case WM_LBUTTONUP:
      return "leftup";
    case WM_RBUTTONDOWN:
      return "rightdown";
    case WM_RBUTTONUP:
      return "rightup";
    case WM_MOUSEWHEEL:
      return "wheel";
    case WM_SETFOCUS:
      return "focus";
    case WM_KILLFOCUS:
      return "unfocus";
  }
  return nullptr;
}

// One line: n=SEQ tick=MS msg=NAME, then vk and lparam for keys, or the screen
// point and the wheel delta for the mouse.
static void RecordInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const char* name = InputMessageName(message);
  if (name == nullptr || inputProbe.log == nullptr) return;
  fprintf(inputProbe.log, "n=%u tick=%llu msg=%s", ++inputProbe.sequence,
          (unsigned long long)GetTickCount64(), name);
  if (message >= WM_KEYFIRST && message <= WM_KEYLAST) {
    fprintf(inputProbe.log, " vk=%u lparam=0x%08lX", (unsigned)wParam, (unsigned long)lParam);
  } else if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) {
    POINT p = {(short)LOWORD(lParam), (short)HIWORD(lParam)};
    if (message != WM_MOUSEWHEEL) ClientToScreen(window, &p);
    fprintf(inputProbe.log, " x=%ld y=%ld", p.x, p.y);
    if (message == WM_MOUSEWHEEL) fprintf(inputProbe.log, " delta=%d", (int)(short)HIWORD(wParam));
  }
  fprintf(inputProbe.log, "\n");
  fflush(inputProbe.log);
}

static void ChangeInputProbeColour(HWND window) {
  inputProbe.colourIndex = (inputProbe.colourIndex + 1) % InputProbeColourCount;
  COLORREF c = inputProbeColours[inputProbe.colourIndex];
  if (inputProbe.log != nullptr) {
    fprintf(inputProbe.log, "n=%u tick=%llu msg=colour index=%d rgb=%02X%02X%02X\n", ++inputProbe.sequence,
            (unsigned long long)GetTickCount64(), inputProbe.colourIndex, GetRValue(c), GetGValue(c),
            GetBValue(c));
    fflush(inputProbe.log);
  }
  InvalidateRect(window, nullptr, FALSE);
  // Painted now rather than when the queue runs dry, so that the screen changes as soon as possible.
  UpdateWindow(window);
}

static LRESULT CALLBACK InputProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  RecordInput(window, message, wParam, lParam);
  switch (message) {
    case WM_PAINT:
      PaintInputProbe(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN:
      ChangeInputProbeColour(window);
      return 0;
    case WM_TIMER:
      MoveSquare(window);
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      // Recorded only: F10 and Alt open no menu, Alt+F4 closes nothing.
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

int RunInputProbe(const char* logPath, bool moving) {
  SetProcessDPIAware();
  inputProbe = {fopen(logPath, "w"), 0, 0, moving, 0, 1};
  if (inputProbe.log == nullptr) return 2;
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = InputProbeWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.lpszClassName = InputProbeClass;
  RegisterClassA(&windowClass);
  // One row short of the screen: Wine marks a window that covers the whole screen as full-screen,
  // and the window manager then lifts it over the topmost windows (the sharing bar), which
  // Windows never does.
  HWND window = CreateWindowExA(0, InputProbeClass, "Lumavane input probe", WS_POPUP, 0, 0,
                                GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN) - 1, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return 2;
  ShowWindow(window, SW_SHOW);
  if (moving) SetTimer(window, MovingTimer, MovingTimerMs, nullptr);
  SetForegroundWindow(window);
  SetFocus(window);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  fclose(inputProbe.log);
  return (int)message.wParam;
}

int ReportHeldInput() {
  // Virtual keys 1 and 2 are the left and right mouse buttons.
  printf("held=");
  int first = 1;
  for (int vk = 1; vk <= 254; vk++) {
    if ((GetAsyncKeyState(vk) & 0x8000) == 0) continue;
    printf(first ? "%d" : ",%d", vk);
    first = 0;
  }
  POINT cursor = {};
  GetCursorPos(&cursor);
  // What a screen capture sees of the cursor: whether it shows, and whether it has a shape.
  CURSORINFO info = {};
  info.cbSize = sizeof(info);
  BOOL known = GetCursorInfo(&info);
  printf(" cursor=%ld,%ld showing=%d shape=%d\n", cursor.x, cursor.y,
         known && info.flags == CURSOR_SHOWING ? 1 : 0, known && info.hCursor != nullptr ? 1 : 0);
  return 0;
}
