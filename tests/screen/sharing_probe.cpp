// One end of a real sharing session for the tests and the benchmark that run
// a host and a viewer through the relay, run under Wine: the real session
// thread with the real sharing stages behind a message-only main window. The
// host shows test pictures on its display on command; once the session thread
// has exited each end prints what it sent or received.
//
//   sharing_probe host PORT          mints an invitation and prints it
//   sharing_probe viewer PORT CODE   pastes CODE
//   sharing_probe host-loop PORT     one session after another in this process:
//   sharing_probe viewer-loop PORT   each starts on "begin" (host) or "join CODE"
//                                    (viewer); "quit" ends the process
//
// Output lines: "invitation CODE", "started", "session STATE TEXT",
// "frame N" (viewer, every 100th frame and the first), then "host ..." or
// "viewer ..." with the figures. Commands: "decide N", "stop", and on the
// host "show N" (a still picture N over the whole screen), "noise MS" (a new
// noise picture every 15 ms for MS ms), "move MS" (a picture scrolling and
// changing every 15 ms for MS ms), "photo" (a still desktop: a photograph-like
// wallpaper and a window), "window MS" (that window moving over the wallpaper
// every 15 ms for MS ms), "video MS" (the whole photograph-like screen changing
// every 15 ms for MS ms). The host's picture shows a marker block at the top
// left whose colour follows the pointer's x position (eight bands of 100 pixels).
// Viewer: "latency" moves the host's mouse from band to band, one move as soon
// as the last one's colour reached the frame buffer, and its figure line then
// carries the input-to-picture times. Both: "sample" prints the process's
// resources and the frames so far; "cut" shuts the session's socket down
// without a stop, as when the connection to the relay is lost. In the loop
// modes each session's end also prints "final ..." (what teardown left),
// "resources ..." and then "ready".
#include "app/app_state.h"
#include "app/painting.h"
#include "app/viewer_input.h"
#include "session/message_catalog.h"
#include "screen/host_sharing.h"
#include "session/relay_endpoint.h"
#include "session/secure_channel.h"
#include "session/session.h"
#include "tests/support/command_lines.h"
#include "tests/support/probe_setup.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT WM_PROBE_COMMAND = WM_APP + 20;
enum ProbeCommand {
  CommandDecide = 1, CommandStop, CommandShow, CommandNoise, CommandMove,
  CommandSample, CommandCut, CommandBegin, CommandJoin, CommandQuit,
  CommandPhoto, CommandWindow, CommandVideo, CommandLatency
};
constexpr UINT_PTR AnimationTimer = 1;
// Injected moves reach Wine's pointer but not always a window as WM_MOUSEMOVE:
// the marker follows the pointer's position, read every 5 ms.
constexpr UINT_PTR PointerTimer = 2;

DWORD mainThreadId;
HWND pictureWindow;
int pictureMode;     // CommandShow, CommandNoise, CommandMove, CommandPhoto, CommandWindow or CommandVideo
int pictureNumber;   // the still picture, or the step of an animation
ULONGLONG animationEnd;

struct ViewerCounts {
  int frames;
  int64_t paintTicks;
  HDC paintDc;
  HBITMAP paintBitmap;
  HGDIOBJ paintOld;
};
ViewerCounts viewer;
// Private bytes sampled every second while sharing or viewing: the sample 3
// seconds in, when every buffer of the stage exists, and the last one before
// the session ended. The session thread's CPU time is sampled alongside
// (Wine reports none for a thread that has exited).
size_t privateAtStart;
size_t privateAtEnd;
int samples;
int sessionOver;
HANDLE sessionThread;
double threadMilliseconds;

void PrintLine(const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(line, sizeof(line) - 2, format, arguments);
  va_end(arguments);
  strcat(line, "\n");
  fputs(line, stdout);
  fflush(stdout);
}

// FNV-1a over the picture's bytes.
unsigned long long HashPixels(const uint16_t* pixels, int count) {
  unsigned long long hash = 1469598103934665603ull;
  const unsigned char* bytes = (const unsigned char*)pixels;
  for (int i = 0; i < 2 * count; i++) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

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
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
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
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 1920;
  info.bmiHeader.biHeight = -1080;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  int w = width < 1920 ? width : 1920;
  int h = height < 1080 ? height : 1080;
  shift %= w;
  StretchDIBits(dc, 0, 0, w - shift, h, shift, 0, w - shift, h, pixels, &info, DIB_RGB_COLORS, SRCCOPY);
  if (shift > 0) StretchDIBits(dc, w - shift, 0, shift, h, 0, 0, shift, h, pixels, &info, DIB_RGB_COLORS, SRCCOPY);
}

// An application window: a title bar and a white page with lines of text.
void PaintWindow(HDC dc, int left, int top) {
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

// The latency marker: eight colours whose components are 0 or 255, the same
// in RGB565 on the viewer's side.
int markerBand;
constexpr int MarkerSize = 96;
constexpr int MarkerBandWidth = 100;
COLORREF MarkerColour(int band) { return RGB(band & 1 ? 255 : 0, band & 2 ? 255 : 0, band & 4 ? 255 : 0); }
uint16_t MarkerPixel(int band) {
  return (uint16_t)((band & 1 ? 0xF800 : 0) | (band & 2 ? 0x07E0 : 0) | (band & 4 ? 0x001F : 0));
}

void PaintMarker(HDC dc) {
  RECT marker = {0, 0, MarkerSize, MarkerSize};
  HBRUSH brush = CreateSolidBrush(MarkerColour(markerBand));
  FillRect(dc, &marker, brush);
  DeleteObject(brush);
}

void PaintPicture(HDC dc, int width, int height) {
  int n = pictureNumber;
  if (pictureMode == CommandNoise) PaintNoise(dc, width, height, n);
  else if (pictureMode == CommandMove) PaintMoving(dc, width, height, n);
  else if (pictureMode == CommandVideo) PaintPhoto(dc, width, height, n * 37);
  else if (pictureMode == CommandPhoto || pictureMode == CommandWindow) {
    PaintPhoto(dc, width, height, 0);
    PaintWindow(dc, 200 + (n * 6) % (width > 1100 ? width - 1100 : 1), 150 + (n * 4) % (height > 700 ? height - 700 : 1));
  } else {
    PaintStill(dc, width, height, n);
  }
  PaintMarker(dc);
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
    POINT pointer;
    int band = GetCursorPos(&pointer) ? pointer.x / MarkerBandWidth % 8 : markerBand;
    if (band != markerBand) {
      markerBand = band;
      RECT marker = {0, 0, MarkerSize, MarkerSize};
      InvalidateRect(window, &marker, FALSE);
    }
    return 0;
  }
  if (message == WM_TIMER) {
    if (GetTickCount64() >= animationEnd) {
      KillTimer(window, AnimationTimer);
      if (pictureMode == CommandWindow || pictureMode == CommandVideo) pictureMode = CommandPhoto;
      else pictureMode = CommandShow;
      PrintLine("still");
    } else {
      pictureNumber++;
    }
    InvalidateRect(window, nullptr, FALSE);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void ShowPicture(int mode, int value) {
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
  if (mode == CommandShow || mode == CommandPhoto) {
    pictureNumber = value;
    KillTimer(pictureWindow, AnimationTimer);
  } else {
    animationEnd = GetTickCount64() + (ULONGLONG)value;
    SetTimer(pictureWindow, AnimationTimer, 15, nullptr);
  }
  InvalidateRect(pictureWindow, nullptr, FALSE);
}

// The code of a "join" command, handed to the main thread on the heap.
void PostJoin(const char* code) {
  size_t length = strlen(code);
  char* copy = (char*)malloc(length + 1);
  if (copy == nullptr) return;
  memcpy(copy, code, length + 1);
  if (!PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandJoin, (LPARAM)copy)) free(copy);
}

DWORD WINAPI CommandReader(LPVOID) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char line[64];
  while (ReadCommandLine(input, line, sizeof(line))) {
    int value = 0;
    if (sscanf(line, "decide %d", &value) == 1) PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandDecide, value);
    else if (sscanf(line, "show %d", &value) == 1) PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandShow, value);
    else if (sscanf(line, "noise %d", &value) == 1) PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandNoise, value);
    else if (sscanf(line, "move %d", &value) == 1) PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandMove, value);
    else if (sscanf(line, "window %d", &value) == 1) PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandWindow, value);
    else if (sscanf(line, "video %d", &value) == 1) PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandVideo, value);
    else if (strcmp(line, "photo") == 0) PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandPhoto, 0);
    else if (strcmp(line, "latency") == 0) PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandLatency, 0);
    else if (strcmp(line, "stop") == 0) PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandStop, 0);
    else if (strcmp(line, "sample") == 0) PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandSample, 0);
    else if (strcmp(line, "cut") == 0) PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandCut, 0);
    else if (strcmp(line, "begin") == 0) PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandBegin, 0);
    else if (strcmp(line, "quit") == 0) PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandQuit, 0);
    else if (strncmp(line, "join ", 5) == 0) PostJoin(line + 5);
  }
  return 0;
}

// The command that starts the next session in the loop modes (CommandBegin,
// CommandJoin or CommandQuit, 0 while none came) and a join's code.
int loopCommand;
char* joinCode;

void PrintSample();

// What the session thread sees when the connection to the relay is lost: the
// socket ends under it, and no stop was asked for.
void CutConnection() {
  AcquireSRWLockExclusive(&appState.stateLock);
  SOCKET s = appState.channel.socket;
  if (s != INVALID_SOCKET) ShutDownSharedSocket(s);
  ReleaseSRWLockExclusive(&appState.stateLock);
}

// Input-to-picture times on the viewer: a move into the next band is queued
// as the window's mouse handler queues it, and the time runs until a decoded
// frame shows that band's marker colour.
constexpr int MaxLatencySamples = 20000;
double latencySamples[MaxLatencySamples];
int latencyCount;
int latencyOn;
int latencyBand;
int64_t latencyStart;

int64_t CounterNow();

void MoveToNextBand() {
  latencyBand = (latencyBand + 1) % 8;
  int x = MulDiv(latencyBand * MarkerBandWidth + MarkerBandWidth / 2, 65536, 1920);
  EnqueueInput(MsgMouse, MouseMove, x, 32768, 0);
  latencyStart = CounterNow();
}

void CheckLatencyMarker() {
  if (!latencyOn) return;
  AcquireSRWLockExclusive(&appState.frameLock);
  int w = appState.frameWidth;
  int h = appState.frameHeight;
  uint16_t pixel = w > 0 && h > 0 ? appState.frameBuffer[(h * MarkerSize / 2 / 1080) * w + w * MarkerSize / 2 / 1920] : 0;
  ReleaseSRWLockExclusive(&appState.frameLock);
  if (pixel != MarkerPixel(latencyBand)) return;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  if (latencyCount < MaxLatencySamples)
    latencySamples[latencyCount++] = 1000.0 * (double)(CounterNow() - latencyStart) / (double)frequency.QuadPart;
  MoveToNextBand();
}

int CompareDoubles(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

// The q-th quantile of the sorted samples (nearest rank); 0 without samples.
double Quantile(double q) {
  if (latencyCount == 0) return 0;
  int rank = (int)(q * latencyCount + 0.999999);
  if (rank < 1) rank = 1;
  return latencySamples[rank - 1];
}

void RunCommand(WPARAM command, LPARAM value) {
  if (command == CommandLatency) {
    latencyOn = 1;
    MoveToNextBand();
  } else if (command == CommandSample) {
    PrintSample();
  } else if (command == CommandCut) {
    CutConnection();
  } else if (command == CommandBegin || command == CommandJoin || command == CommandQuit) {
    free(joinCode);
    joinCode = (char*)value;
    loopCommand = (int)command;
  } else if (command == CommandDecide) {
    AcquireSRWLockExclusive(&appState.stateLock);
    appState.consentDecision = (int)value;
    ReleaseSRWLockExclusive(&appState.stateLock);
  } else if (command == CommandStop) {
    RequestStop();
  } else {
    ShowPicture((int)command, (int)value);
  }
}

int64_t CounterNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// The viewer's window repaints on every frame: painted here into a bitmap of
// a maximised window's size, as WM_PAINT paints into its back buffer.
void PaintViewerFrame() {
  if (viewer.paintDc == nullptr) {
    HDC screen = GetDC(nullptr);
    viewer.paintDc = CreateCompatibleDC(screen);
    viewer.paintBitmap = CreateCompatibleBitmap(screen, 1920, 1080);
    viewer.paintOld = SelectObject(viewer.paintDc, viewer.paintBitmap);
    ReleaseDC(nullptr, screen);
  }
  int64_t start = CounterNow();
  PaintScreen(viewer.paintDc, 1920, 1080);
  viewer.paintTicks += CounterNow() - start;
  viewer.frames++;
  if (viewer.frames == 1 || viewer.frames % 100 == 0) PrintLine("frame %d", viewer.frames);
}

size_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*)&counters, sizeof(counters))) return 0;
  // Wine leaves PrivateUsage at 0; PagefileUsage is the same figure on Windows.
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}
UINT_PTR sampleTimer;
double ThreadMilliseconds(HANDLE thread);

DWORD ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  DWORD count = 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) count++;
  CloseHandle(snapshot);
  return count;
}

// Wine answers GetProcessHandleCount and GetGuiResources with 0: the kernel
// objects are counted from the system's handle table instead, and the
// windows (the USER objects that can pile up here) one by one.
struct SystemHandleEntry {
  ULONG ownerPid;
  BYTE objectType;
  BYTE handleFlags;
  USHORT handleValue;
  PVOID objectPointer;
  ULONG accessMask;
};
struct SystemHandleTable {
  ULONG count;
  SystemHandleEntry entries[1];
};
constexpr int SystemHandleInformation = 16;
constexpr LONG StatusInfoLengthMismatch = (LONG)0xC0000004;

DWORD SystemTableHandles() {
  using QueryFunction = LONG(WINAPI*)(int, PVOID, ULONG, PULONG);
  QueryFunction query =
      (QueryFunction)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
  if (query == nullptr) return 0;
  ULONG size = 1 << 16;
  for (int attempt = 0; attempt < 8; attempt++) {
    SystemHandleTable* table = (SystemHandleTable*)malloc(size);
    if (table == nullptr) return 0;
    ULONG needed = 0;
    LONG status = query(SystemHandleInformation, table, size, &needed);
    DWORD count = 0;
    if (status == 0)
      for (ULONG i = 0; i < table->count; i++)
        if (table->entries[i].ownerPid == GetCurrentProcessId()) count++;
    free(table);
    if (status != StatusInfoLengthMismatch) return count;
    size = needed > size ? needed + 4096 : size * 2;
  }
  return 0;
}

// GDI objects from the GDI handle table the process environment block points
// to (at 0xF8 on x64): 65536 entries of 24 bytes, the owner's process id at
// byte 8 and the object type at byte 14, 0 for a free entry. Wine keeps the
// table per process and may leave the owner 0.
constexpr size_t GdiTableOffset = 0xF8;
constexpr int GdiTableEntries = 0x10000;
constexpr int GdiEntryBytes = 24;

struct ProcessBasics {
  LONG exitStatus;
  PVOID environmentBlock;
  ULONG_PTR affinityMask;
  LONG basePriority;
  ULONG_PTR processId;
  ULONG_PTR parentProcessId;
};

DWORD GdiTableObjects() {
  using QueryFunction = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  QueryFunction query =
      (QueryFunction)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess");
  ProcessBasics basics = {};
  if (query == nullptr || query(GetCurrentProcess(), 0, &basics, sizeof(basics), nullptr) != 0) return 0;
  const unsigned char* peb = (const unsigned char*)basics.environmentBlock;
  const unsigned char* table = *(const unsigned char* const*)(peb + GdiTableOffset);
  if (table == nullptr) return 0;
  USHORT pid = (USHORT)GetCurrentProcessId();
  DWORD count = 0;
  for (int i = 0; i < GdiTableEntries; i++) {
    const unsigned char* entry = table + (size_t)i * GdiEntryBytes;
    USHORT owner = (USHORT)(entry[8] | entry[9] << 8);
    if (entry[14] != 0 && (owner == pid || owner == 0)) count++;
  }
  return count;
}

BOOL CALLBACK CountOwnWindow(HWND window, LPARAM count) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == GetCurrentProcessId()) (*(DWORD*)count)++;
  return TRUE;
}

DWORD WindowCount() {
  DWORD count = 0;
  EnumWindows(CountOwnWindow, (LPARAM)&count);
  for (HWND window = FindWindowExA(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
       window = FindWindowExA(HWND_MESSAGE, window, nullptr, nullptr))
    CountOwnWindow(window, (LPARAM)&count);
  return count;
}

void PrintResources(const char* label) {
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  PrintLine("%s handles=%lu table_handles=%lu gdi=%lu gdi_table=%lu user=%lu windows=%lu threads=%lu private=%zu",
            label, (unsigned long)handles, (unsigned long)SystemTableHandles(),
            (unsigned long)GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), (unsigned long)GdiTableObjects(),
            (unsigned long)GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS), (unsigned long)WindowCount(),
            (unsigned long)ThreadCount(), PrivateBytes());
}

// Mid-session: the host's count is read while its session thread writes it,
// a figure for the log that may be one behind.
void PrintSample() {
  int frames = appState.role == RoleHost ? *(volatile int*)&hostSharingFigures.frames : viewer.frames;
  PrintLine("sample frames=%d private=%zu", frames, PrivateBytes());
}

void TakeSamples() {
  samples++;
  privateAtEnd = PrivateBytes();
  if (samples == 3) privateAtStart = privateAtEnd;
  double now = ThreadMilliseconds(sessionThread);
  if (now > threadMilliseconds) threadMilliseconds = now;
}

int AllZero(const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (bytes[i] != 0) return 0;
  return 1;
}

// The session's channel keys, kept masked so that the probe itself holds no
// copy, to look for in the whole address space once the session has ended:
// wherever a copy was left (a record on a dead stack, a freed buffer), the
// scan finds it.
constexpr int ChannelKeyBytes = 32;
unsigned char maskedKeys[2][ChannelKeyBytes];
int keysKnown;
size_t scannedBytes;  // of the last scan: 0 when the keys were never set

unsigned char KeyMask(int i) { return (unsigned char)(0xA5 + 37 * i); }

void RememberKeys() {
  for (int i = 0; i < ChannelKeyBytes; i++) {
    maskedKeys[0][i] = appState.channel.sendKey[i] ^ KeyMask(i);
    maskedKeys[1][i] = appState.channel.recvKey[i] ^ KeyMask(i);
  }
  keysKnown = 1;
}

int Readable(const MEMORY_BASIC_INFORMATION* region) {
  DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                   PAGE_EXECUTE_WRITECOPY;
  return region->State == MEM_COMMIT && (region->Protect & readable) != 0 && (region->Protect & PAGE_GUARD) == 0;
}

int CountInRegion(const unsigned char* base, size_t size, const unsigned char* key, const unsigned char* skip) {
  int found = 0;
  const unsigned char* end = base + size;
  for (const unsigned char* at = base; at + ChannelKeyBytes <= end; at++) {
    at = (const unsigned char*)memchr(at, key[0], (size_t)(end - at) - ChannelKeyBytes + 1);
    if (at == nullptr) break;
    if (at != skip && memcmp(at, key, ChannelKeyBytes) == 0 && found++ < 4)
      PrintLine("key_copy at=%p region=%p", (const void*)at, (const void*)base);
  }
  return found;
}

// Copies of either key anywhere in committed readable memory, but the one
// being compared against.
int CountKeyCopies() {
  scannedBytes = 0;
  if (!keysKnown) return -1;
  unsigned char key[ChannelKeyBytes];
  int found = 0;
  for (int k = 0; k < 2; k++) {
    for (int i = 0; i < ChannelKeyBytes; i++) key[i] = maskedKeys[k][i] ^ KeyMask(i);
    if (AllZero(key, sizeof(key))) continue;
    scannedBytes = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const unsigned char* at = nullptr; VirtualQuery(at, &region, sizeof(region)) == sizeof(region);
         at = (const unsigned char*)region.BaseAddress + region.RegionSize) {
      if (Readable(&region)) scannedBytes += region.RegionSize;
      if (Readable(&region)) found += CountInRegion((const unsigned char*)region.BaseAddress, region.RegionSize, key, key);
      if ((const unsigned char*)region.BaseAddress + region.RegionSize <= at) break;
    }
  }
  SecureZeroMemory(key, sizeof(key));
  SecureZeroMemory(maskedKeys, sizeof(maskedKeys));
  keysKnown = 0;
  return found;
}

void HandleMessage(const MSG* message) {
  if (message->message == WM_TIMER && message->hwnd == nullptr && message->wParam == sampleTimer) {
    if (!sessionOver) TakeSamples();
  } else if (message->message == WM_PROBE_COMMAND) {
    RunCommand(message->wParam, message->lParam);
  } else if (message->message == WM_APP_SESSION) {
    if (message->wParam != SessionEnded) appState.screenState = (int)message->wParam;
    if (message->wParam == Sharing || message->wParam == Viewing) {
      sampleTimer = SetTimer(nullptr, 0, 1000, nullptr);
      RememberKeys();
    }
    if (message->wParam == SessionEnded) sessionOver = 1;
    PrintLine("session %d %s", (int)message->wParam, (const char*)message->lParam);
  } else if (message->message == WM_APP_FRAME) {
    PaintViewerFrame();
    CheckLatencyMarker();
    double now = ThreadMilliseconds(sessionThread);
    if (now > threadMilliseconds) threadMilliseconds = now;
  } else {
    DispatchMessageA(message);
  }
}

void RunUntilThreadExits(HANDLE thread) {
  for (;;) {
    DWORD woken = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) HandleMessage(&message);
    if (woken == WAIT_OBJECT_0) break;
  }
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) HandleMessage(&message);
}

double Milliseconds(int64_t ticks, int count, int64_t frequency) {
  return count > 0 ? 1000.0 * (double)ticks / (double)count / (double)frequency : 0;
}

// CPU time of the session thread.
double ThreadMilliseconds(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
  ULARGE_INTEGER k = {{kernel.dwLowDateTime, kernel.dwHighDateTime}};
  ULARGE_INTEGER u = {{user.dwLowDateTime, user.dwHighDateTime}};
  return (double)(k.QuadPart + u.QuadPart) / 10000.0;
}


// Sealing and opening one message of the given length with CNG's AES-GCM, in
// ms each: the share of the channel in a frame's send and receive.
void TimeAesGcm(int length, double* sealMs, double* openMs) {
  *sealMs = *openMs = 0;
  if (length <= 0) return;
  unsigned char key[32] = {1};
  unsigned char nonce[12] = {2};
  unsigned char* plain = (unsigned char*)calloc((size_t)length + 16, 1);
  unsigned char* sealed = (unsigned char*)calloc((size_t)length + 16, 1);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  constexpr int Rounds = 20;
  int64_t start = CounterNow();
  for (int i = 0; i < Rounds; i++) AesGcmTransform(1, key, nonce, plain, length, sealed);
  int64_t sealed_at = CounterNow();
  for (int i = 0; i < Rounds; i++) AesGcmTransform(0, key, nonce, sealed, length, plain);
  int64_t opened_at = CounterNow();
  *sealMs = Milliseconds(sealed_at - start, Rounds, frequency.QuadPart);
  *openMs = Milliseconds(opened_at - sealed_at, Rounds, frequency.QuadPart);
  free(plain);
  free(sealed);
}

void PrintHostFigures() {
  const HostSharingFigures* f = &hostSharingFigures;
  int w = f->lastFrameWidth;
  int h = f->lastFrameHeight;
  int64_t q = f->counterFrequency;
  PrintLine(
      "host frames=%d keyframes=%d half=%d refused=%d window1=%d fullwaits=%d keepalives=%d captures=%d unacked=%d "
      "width=%d height=%d hash=%016llx bytes=%lld capture_ms=%.3f cursor_ms=%.3f encode_ms=%.3f send_ms=%.3f "
      "copy_ms=%.3f thread_ms=%.1f private_start=%zu private_end=%zu",
      f->frames, f->keyFrames, f->halfFrames, f->refusedFrames, f->windowOfOneFrames, f->fullWindowWaits, f->keepAlives,
      f->captures, f->unacknowledgedAtEnd, w, h, HashPixels(appState.frameBuffer, w * h), (long long)f->frameBytes,
      Milliseconds(f->captureTicks, f->captures, q), Milliseconds(f->cursorTicks, f->captures, q),
      Milliseconds(f->encodeTicks, f->captures, q), Milliseconds(f->sendTicks, f->frames, q),
      Milliseconds(f->copyTicks, f->frames, q), threadMilliseconds, privateAtStart, privateAtEnd);
  double sealMs, openMs;
  TimeAesGcm(f->frames > 0 ? (int)(f->frameBytes / f->frames) : 0, &sealMs, &openMs);
  PrintLine("aes average_frame=%lld seal_ms=%.3f open_ms=%.3f", f->frames > 0 ? (long long)(f->frameBytes / f->frames) : 0LL,
            sealMs, openMs);
}

void PrintViewerFigures() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  int w = appState.frameWidth;
  int h = appState.frameHeight;
  qsort(latencySamples, (size_t)latencyCount, sizeof(double), CompareDoubles);
  PrintLine("viewer frames=%d width=%d height=%d hash=%016llx paint_ms=%.3f thread_ms=%.1f private_start=%zu "
            "private_end=%zu latency_n=%d latency_p50=%.1f latency_p99=%.1f latency_max=%.1f",
            viewer.frames, w, h, HashPixels(appState.frameBuffer, w * h),
            Milliseconds(viewer.paintTicks, viewer.frames, frequency.QuadPart), threadMilliseconds, privateAtStart,
            privateAtEnd, latencyCount, Quantile(0.5), Quantile(0.99), latencyCount > 0 ? latencySamples[latencyCount - 1] : 0.0);
}

void PrintWhatTeardownLeft() {
  const SecureChannel* channel = &appState.channel;
  int keysZero = AllZero(channel->sendKey, 32) && AllZero(channel->recvKey, 32);
  int buffersNull = channel->plainBuffer == nullptr && channel->wireBuffer == nullptr;
  int countersZero = channel->sendCounter == 0 && channel->recvCounter == 0;
  int copies = CountKeyCopies();
  PrintLine("final socket=%s keys=%s buffers=%s counters=%s invitationKey=%s key_copies=%d scanned=%zu",
            channel->socket == INVALID_SOCKET ? "-1" : "open", keysZero ? "zero" : "set",
            buffersNull ? "null" : "set", countersZero ? "zero" : "set",
            AllZero(appState.invitationKey, sizeof(appState.invitationKey)) ? "zero" : "set", copies, scannedBytes);
}

// What one session counts starts from nothing; the viewer's paint bitmap stays.
void ResetProbeCounts() {
  latencyOn = 0;
  latencyCount = 0;
  viewer.frames = 0;
  viewer.paintTicks = 0;
  privateAtStart = privateAtEnd = 0;
  samples = 0;
  sessionOver = 0;
  threadMilliseconds = 0;
}

int RunOneSession(int role) {
  ResetProbeCounts();
  ResetSessionState(role);
  if (role == RoleViewer) SecureZeroMemory(appState.invitationText, sizeof(appState.invitationText));
  HANDLE thread = CreateThread(nullptr, 0, SessionThread, nullptr, 0, nullptr);
  if (thread == nullptr) return 0;
  sessionThread = thread;
  PrintLine("started");
  RunUntilThreadExits(thread);
  if (sampleTimer != 0) KillTimer(nullptr, sampleTimer);
  sampleTimer = 0;
  if (role == RoleHost) PrintHostFigures();
  else PrintViewerFigures();
  CloseHandle(thread);
  sessionThread = nullptr;
  return 1;
}

// Handles messages until a command starts the next session or ends the process.
int WaitForLoopCommand() {
  loopCommand = 0;
  MSG message;
  while (loopCommand == 0 && GetMessageA(&message, nullptr, 0, 0) > 0) HandleMessage(&message);
  return loopCommand;
}

void RunSessionLoop(int role) {
  for (;;) {
    PrintResources("resources");
    PrintLine("ready");
    int command = WaitForLoopCommand();
    if (command == CommandQuit || command == 0) return;
    if ((role == RoleHost) != (command == CommandBegin)) continue;
    int prepared = PrepareInvitation(role, joinCode);
    free(joinCode);
    joinCode = nullptr;
    if (!prepared) {
      PrintLine("refused");
      continue;
    }
    if (!RunOneSession(role)) return;
    PrintWhatTeardownLeft();
  }
}

}  // namespace

int main(int argc, char** argv) {
  int loop = argc >= 3 && (strcmp(argv[1], "host-loop") == 0 || strcmp(argv[1], "viewer-loop") == 0);
  int role = argc >= 3 && (strcmp(argv[1], "host") == 0 || strcmp(argv[1], "host-loop") == 0) ? RoleHost : RoleViewer;
  if (argc < 3 || (role == RoleViewer && !loop && (argc < 4 || strcmp(argv[1], "viewer") != 0))) {
    fprintf(stderr, "usage: sharing_probe host PORT | viewer PORT CODE | host-loop PORT | viewer-loop PORT\n");
    return 2;
  }
  SetProcessDPIAware();
  RelayPort = argv[2];
  WSADATA winsock;
  if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 3;
  mainThreadId = GetCurrentThreadId();
  if (!CreateProbeWindows()) return 4;
  // The main thread's queue exists before the reader posts to it.
  MSG peek;
  PeekMessageA(&peek, nullptr, 0, 0, PM_NOREMOVE);
  HANDLE reader = CreateThread(nullptr, 0, CommandReader, nullptr, 0, nullptr);
  if (reader != nullptr) CloseHandle(reader);
  if (loop) {
    RunSessionLoop(role);
    return 0;
  }
  if (!PrepareInvitation(role, role == RoleHost ? nullptr : argv[3])) return 5;
  return RunOneSession(role) ? 0 : 6;
}
