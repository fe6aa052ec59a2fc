// One end of a session for the rendezvous tests, run under Wine: the real
// session thread behind a message-only main window. It prints every
// WM_APP_SESSION it gets, stops at the hand-over to the sharing stages to print
// the channel's state there, and after the thread has exited prints what the
// teardown left behind. Commands on stdin play the UI's part.
//
//   session_probe host PORT          mints an invitation and prints it
//   session_probe viewer PORT CODE   pastes CODE
//   session_probe held VK            prints whether VK is down in this prefix
//
// Output lines: "invitation CODE", "started", "session STATE TEXT",
// "handover ...", "final ...", and on command "frames N" (the pictures the
// receive loop announced so far) and "held VK 0|1". Commands: "decide N",
// "decide-stop N", "stop", "key VK DOWN" (queued as the window's key handler
// queues it), "frames", "held VK", "change MS" (a band across the screen
// repainted in a new colour every 40 ms for MS ms).
#include "app/session_start.h"
#include "app/viewer_input.h"
#include "screen/sharing_stages.h"
#include "session/app_state.h"
#include "session/end_reasons.h"
#include "session/relay_endpoint.h"
#include "session/session.h"
#include "tests/support/command_lines.h"
#include "tests/support/probe_setup.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT WM_PROBE_COMMAND = WM_APP + 20;
enum ProbeCommand {
  CommandDecide = 1,
  CommandDecideAndStop = 2,
  CommandStop = 3,
  CommandKeyUp = 4,
  CommandKeyDown = 5,
  CommandFrames = 6,
  CommandHeld = 7,
  CommandChange = 8,
};
constexpr UINT_PTR ChangeTimer = 1;
constexpr UINT ChangeStepMilliseconds = 40;

DWORD mainThreadId;
int framesAnnounced;  // WM_APP_FRAME posts seen
HWND changingWindow;
int changeStep;
ULONGLONG changeEnd;

constexpr UINT WM_PROBE_HANDOVER = WM_APP + 21;
// Written by the session thread at the hand-over, printed by the main thread:
// posted behind the stage's own notification, so the lines keep their order.
char handoverLine[512];

void FormatLine(char* line, size_t size, const char* format, va_list arguments) {
  vsnprintf(line, size - 1, format, arguments);
  line[size - 2] = 0;
  strcat(line, "\n");
}

void PrintLine(const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  FormatLine(line, sizeof(line), format, arguments);
  va_end(arguments);
  fputs(line, stdout);
  fflush(stdout);
}

int AllZero(const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (bytes[i] != 0) return 0;
  return 1;
}

void FormatHex(const unsigned char* bytes, int count, char* text) {
  for (int i = 0; i < count; i++) snprintf(text + 2 * i, 3, "%02x", bytes[i]);
}

DWORD SocketTimeout(SOCKET socket, int option) {
  DWORD value = 0;
  int size = sizeof(value);
  if (getsockopt(socket, SOL_SOCKET, option, (char*)&value, &size) != 0) return 0;
  return value;
}

void PostHandoverLine(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  FormatLine(handoverLine, sizeof(handoverLine), format, arguments);
  va_end(arguments);
  PostMessageA(appState.mainWindow, WM_PROBE_HANDOVER, 0, 0);
}

void PostHandover(const char* role, int control) {
  const SecureChannel* channel = &appState.channel;
  char sendKey[65];
  char recvKey[65];
  FormatHex(channel->sendKey, 32, sendKey);
  FormatHex(channel->recvKey, 32, recvKey);
  PostHandoverLine(
      "handover %s control=%d send=%llu recv=%llu rcvtimeo=%lu sndtimeo=%lu invitationKey=%s sendkey=%s "
      "recvkey=%s",
      role, control, (unsigned long long)channel->sendCounter, (unsigned long long)channel->recvCounter,
      (unsigned long)SocketTimeout(channel->socket, SO_RCVTIMEO),
      (unsigned long)SocketTimeout(channel->socket, SO_SNDTIMEO),
      AllZero(appState.invitationKey, sizeof(appState.invitationKey)) ? "zero" : "set", sendKey, recvKey);
}

// Reads stdin line by line and hands each command to the main thread.
DWORD WINAPI CommandReader(LPVOID) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char line[64];
  while (ReadCommandLine(input, line, sizeof(line))) {
    int value = 0;
    int down = 0;
    if (sscanf(line, "key %d %d", &value, &down) == 2)
      PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, down ? CommandKeyDown : CommandKeyUp, value);
    else if (sscanf(line, "held %d", &value) == 1)
      PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandHeld, value);
    else if (sscanf(line, "change %d", &value) == 1)
      PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandChange, value);
    else if (strcmp(line, "frames") == 0)
      PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandFrames, 0);
    else if (sscanf(line, "decide-stop %d", &value) == 1)
      PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandDecideAndStop, value);
    else if (sscanf(line, "decide %d", &value) == 1)
      PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandDecide, value);
    else if (strcmp(line, "stop") == 0)
      PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandStop, 0);
  }
  return 0;
}

LRESULT CALLBACK ChangingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    HBRUSH brush = CreateSolidBrush(RGB(changeStep * 37 & 0xFF, changeStep * 91 & 0xFF, changeStep * 53 & 0xFF));
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_TIMER) {
    if (GetTickCount64() >= changeEnd) KillTimer(window, ChangeTimer);
    changeStep++;
    InvalidateRect(window, nullptr, FALSE);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void StartChanging(int milliseconds) {
  if (changingWindow == nullptr) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = ChangingWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "SessionProbeChanging";
    RegisterClassA(&windowClass);
    int width = GetSystemMetrics(SM_CXSCREEN);
    int height = GetSystemMetrics(SM_CYSCREEN);
    changingWindow = CreateWindowExA(WS_EX_TOPMOST | WS_EX_NOACTIVATE, "SessionProbeChanging", "",
                                     WS_POPUP | WS_VISIBLE, 0, height / 3, width, height / 3, nullptr, nullptr,
                                     windowClass.hInstance, nullptr);
  }
  changeEnd = GetTickCount64() + (ULONGLONG)milliseconds;
  SetTimer(changingWindow, ChangeTimer, ChangeStepMilliseconds, nullptr);
}

int KeyHeld(int virtualKey) { return (GetAsyncKeyState(virtualKey) & 0x8000) != 0; }

// What the consent buttons, RequestStop's callers and the key handler do on the UI thread.
void RunCommand(WPARAM command, LPARAM value) {
  if (command == CommandKeyDown || command == CommandKeyUp)
    EnqueueInput(MsgKey, command == CommandKeyDown, 0, 0, (int)value);
  if (command == CommandChange) StartChanging((int)value);
  if (command == CommandFrames) PrintLine("frames %d", framesAnnounced);
  if (command == CommandHeld) PrintLine("held %d %d", (int)value, KeyHeld((int)value));
  if (command == CommandDecide || command == CommandDecideAndStop) {
    AcquireSRWLockExclusive(&appState.stateLock);
    appState.consentDecision = (int)value;
    ReleaseSRWLockExclusive(&appState.stateLock);
  }
  if (command == CommandStop || command == CommandDecideAndStop) RequestStop();
}

struct Notifications {
  int ended;
  int endedLast;  // no WM_APP_SESSION came after the first SessionEnded
};

void HandleMessage(const MSG* message, Notifications* seen) {
  if (message->message == WM_PROBE_COMMAND) {
    RunCommand(message->wParam, message->lParam);
  } else if (message->message == WM_PROBE_HANDOVER) {
    fputs(handoverLine, stdout);
    fflush(stdout);
  } else if (message->message == WM_APP_FRAME) {
    framesAnnounced++;
  } else if (message->message == WM_APP_SESSION) {
    PrintLine("session %d %s", (int)message->wParam, (const char*)message->lParam);
    if (seen->ended > 0) seen->endedLast = 0;
    if (message->wParam == SessionEnded && seen->ended++ == 0) seen->endedLast = 1;
  } else {
    DispatchMessageA(message);
  }
}

// Once the thread has exited, everything it posted is in the queue.
void RunUntilThreadExits(HANDLE thread, Notifications* seen) {
  for (;;) {
    DWORD woken = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) HandleMessage(&message, seen);
    if (woken == WAIT_OBJECT_0) break;
  }
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) HandleMessage(&message, seen);
}

void PrintWhatTeardownLeft(const Notifications* seen) {
  const SecureChannel* channel = &appState.channel;
  int keysZero = AllZero(channel->sendKey, 32) && AllZero(channel->recvKey, 32);
  int buffersNull = channel->plainBuffer == nullptr && channel->wireBuffer == nullptr;
  int countersZero = channel->sendCounter == 0 && channel->recvCounter == 0;
  PrintLine("final ended=%d last=%d socket=%s keys=%s buffers=%s counters=%s invitationKey=%s", seen->ended,
            seen->endedLast, channel->socket == INVALID_SOCKET ? "-1" : "open", keysZero ? "zero" : "set",
            buffersNull ? "null" : "set", countersZero ? "zero" : "set",
            AllZero(appState.invitationKey, sizeof(appState.invitationKey)) ? "zero" : "set");
}

}  // namespace

// The probe stops at the hand-over: these take the place of the sharing stages.
const char* RunHostSharingStage(int controlAllowed) {
  PostHandover("host", controlAllowed);
  return EndSharingStopped;
}

const char* RunViewerReceiveStage() {
  PostHandover("viewer", appState.controlGranted);
  return EndViewerSessionEnded;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "held") == 0) {
    PrintLine("held %d %d", atoi(argv[2]), KeyHeld(atoi(argv[2])));
    return 0;
  }
  int role = argc >= 3 && strcmp(argv[1], "host") == 0 ? 1 : 0;
  if (argc < 3 || (role == 0 && (argc < 4 || strcmp(argv[1], "viewer") != 0))) {
    fprintf(stderr, "usage: session_probe host PORT | viewer PORT CODE | held VK\n");
    return 2;
  }
  RelayPort = argv[2];
  WSADATA winsock;
  if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 3;
  mainThreadId = GetCurrentThreadId();
  if (!CreateProbeWindows()) return 4;
  if (!PrepareInvitation(role, role == 1 ? nullptr : argv[3])) return 5;
  // The reset StartSession does, keeping the thread handle so that its exit can be waited for.
  ResetSessionState(role);
  if (role == 0) SecureZeroMemory(appState.invitationText, sizeof(appState.invitationText));
  HANDLE reader = CreateThread(nullptr, 0, CommandReader, nullptr, 0, nullptr);
  if (reader != nullptr) CloseHandle(reader);
  HANDLE thread = CreateThread(nullptr, 0, SessionThread, nullptr, 0, nullptr);
  if (thread == nullptr) return 6;
  PrintLine("started");
  Notifications seen = {};
  RunUntilThreadExits(thread, &seen);
  CloseHandle(thread);
  PrintWhatTeardownLeft(&seen);
  return 0;
}
