// The probe window: created on its own thread, which records what arrives and
// hands it to the test under a lock.
#include "tests/screen/input_probe.h"

namespace {

constexpr DWORD ProbeGuardMilliseconds = 15000;
const char ProbeClassName[] = "LumavaneInputProbe";

struct ProbeState {
  SRWLOCK lock;
  std::vector<ProbeMessage> messages;
  HWND window;
  HANDLE thread;
  HANDLE ready;
};

ProbeState probe = {SRWLOCK_INIT, {}, nullptr, nullptr, nullptr};

bool IsRecorded(UINT message) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MOUSEWHEEL:
      return true;
    default:
      return false;
  }
}

ProbeMessage Describe(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ProbeMessage m = {message,
                    0,
                    0,
                    0,
                    {0, 0},
                    GetKeyState(VK_RCONTROL) < 0,
                    GetKeyState(VK_RMENU) < 0,
                    GetKeyState(VK_LBUTTON) < 0};
  if (message >= WM_KEYFIRST && message <= WM_KEYLAST) {
    m.virtualKey = (int)wParam;
    m.extended = (lParam >> 24) & 1;
    return m;
  }
  m.point = {(short)LOWORD(lParam), (short)HIWORD(lParam)};
  // The wheel message carries screen coordinates, the others client ones.
  if (message == WM_MOUSEWHEEL)
    m.wheelDelta = GET_WHEEL_DELTA_WPARAM(wParam);
  else
    ClientToScreen(window, &m.point);
  return m;
}

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsRecorded(message)) {
    ProbeMessage m = Describe(window, message, wParam, lParam);
    AcquireSRWLockExclusive(&probe.lock);
    probe.messages.push_back(m);
    ReleaseSRWLockExclusive(&probe.lock);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

DWORD WINAPI RunProbeWindow(LPVOID) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = ProbeWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.lpszClassName = ProbeClassName;
  RegisterClassA(&windowClass);
  probe.window = CreateWindowExA(WS_EX_TOPMOST, ProbeClassName, "input probe", WS_POPUP | WS_VISIBLE, 0, 0,
                                 GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr,
                                 nullptr, windowClass.hInstance, nullptr);
  if (probe.window != nullptr) {
    SetForegroundWindow(probe.window);
    SetFocus(probe.window);
  }
  SetEvent(probe.ready);
  if (probe.window == nullptr) return 0;
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}

bool WaitUntil(const std::function<bool()>& condition) {
  ULONGLONG start = GetTickCount64();
  while (!condition()) {
    if (GetTickCount64() - start > ProbeGuardMilliseconds) return false;
    Sleep(10);
  }
  return true;
}

}  // namespace

bool OpenInputProbe() {
  ClearProbeMessages();
  probe.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  probe.thread = CreateThread(nullptr, 0, RunProbeWindow, nullptr, 0, nullptr);
  if (probe.thread == nullptr) return false;
  WaitForSingleObject(probe.ready, INFINITE);
  if (probe.window == nullptr) return false;
  return WaitUntil([] { return GetForegroundWindow() == probe.window; });
}

void CloseInputProbe() {
  if (probe.thread != nullptr) {
    if (probe.window != nullptr) PostMessageA(probe.window, WM_CLOSE, 0, 0);
    // WM_CLOSE destroys the window; the loop ends at the WM_QUIT posted below.
    PostThreadMessageA(GetThreadId(probe.thread), WM_QUIT, 0, 0);
    WaitForSingleObject(probe.thread, INFINITE);
    CloseHandle(probe.thread);
  }
  if (probe.ready != nullptr) CloseHandle(probe.ready);
  UnregisterClassA(ProbeClassName, GetModuleHandleA(nullptr));
  probe.thread = nullptr;
  probe.ready = nullptr;
  probe.window = nullptr;
}

void ClearProbeMessages() {
  AcquireSRWLockExclusive(&probe.lock);
  probe.messages.clear();
  ReleaseSRWLockExclusive(&probe.lock);
}

std::vector<ProbeMessage> ProbeMessages() {
  AcquireSRWLockShared(&probe.lock);
  std::vector<ProbeMessage> copy = probe.messages;
  ReleaseSRWLockShared(&probe.lock);
  return copy;
}

bool WaitForProbe(const std::function<bool(const std::vector<ProbeMessage>&)>& condition) {
  return WaitUntil([&condition] { return condition(ProbeMessages()); });
}

std::vector<ProbeMessage> KeyAndButtonMessages(const std::vector<ProbeMessage>& messages) {
  std::vector<ProbeMessage> kept;
  for (const ProbeMessage& m : messages)
    if (m.message != WM_MOUSEMOVE) kept.push_back(m);
  return kept;
}
