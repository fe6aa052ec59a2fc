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
// every 15 ms for MS ms), "text" (a still desktop of text lines). The host's picture shows a marker block at
// the top left whose colour follows the pointer's x position (eight bands of 100 pixels). Viewer: "latency"
// moves the host's mouse from band to band, one move as soon as the last one's colour reached the frame
// buffer, and its figure line then carries the input-to-picture times; "keys MS" sends a key that changes
// nothing (F24 down, then up) every 33 ms for MS ms; host: "trace MS" prints
// "sent ..." with the host's frame figures whenever a frame left or a capture was made, for MS ms; "picture WxH" is printed
// whenever the decoded picture's size changes. Both: "sample" prints the process's
// resources and the frames so far; "cut" shuts the session's socket down
// without a stop, as when the connection to the relay is lost. In the loop
// modes each session's end also prints "final ..." (what teardown left),
// "resources ..." and then "ready".
#include "app/painting.h"
#include "app/session_start.h"
#include "app/viewer_input.h"
#include "screen/host_sharing.h"
#include "session/app_state.h"
#include "session/message_catalog.h"
#include "session/relay_endpoint.h"
#include "session/secure_channel.h"
#include "session/session.h"
#include "tests/screen/sharing_probe.h"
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
  CommandStop,
  CommandShow,
  CommandNoise,
  CommandMove,
  CommandSample,
  CommandCut,
  CommandBegin,
  CommandJoin,
  CommandQuit,
  CommandPhoto,
  CommandWindow,
  CommandVideo,
  CommandLatency,
  CommandText,
  CommandKeys,
  CommandTrace
};

DWORD mainThreadId;
// The viewer's stand-in for its window's back buffer.
HDC viewerPaintDc;
HBITMAP viewerPaintBitmap;
HGDIOBJ viewerPaintOld;
int samples;
int sessionOver;
int shownWidth;  // the viewer's picture width last printed
HANDLE sessionThread;

}  // namespace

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

namespace {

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
    else if (sscanf(line, "keys %d", &value) == 1)
      PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandKeys, value);
    else if (sscanf(line, "trace %d", &value) == 1)
      PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandTrace, value);
    else if (strcmp(line, "photo") == 0) PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandPhoto, 0);
    else if (strcmp(line, "text") == 0)
      PostThreadMessageA(mainThreadId, WM_PROBE_COMMAND, CommandText, 0);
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

int PictureKindOf(WPARAM command) {
  switch (command) {
    case CommandNoise: return PictureNoise;
    case CommandMove: return PictureMoving;
    case CommandPhoto: return PicturePhoto;
    case CommandWindow: return PictureWindow;
    case CommandVideo: return PictureVideo;
    case CommandText:
      return PictureText;
    default: return PictureStill;
  }
}

// Viewer: key events that change nothing on the host's screen (F24 down and
// up in turn), one every 33 ms until keysEnd.
UINT_PTR keysTimer;
ULONGLONG keysEnd;
int keysSent;

void SendIdleKey() {
  if (GetTickCount64() >= keysEnd) {
    KillTimer(nullptr, keysTimer);
    keysTimer = 0;
    return;
  }
  EnqueueInput(MsgKey, (keysSent++ & 1) == 0, 0, 0, VK_F24);
}

// Host: a "sent" line whenever the frame or capture count moved, read every
// 20 ms until traceEnd, so that a bench can tell when frames left and whether
// the host was capturing meanwhile. The session thread writes the figures
// meanwhile: a line may be one behind.
UINT_PTR traceTimer;
ULONGLONG traceEnd;
int tracedFrames;
int tracedCaptures;

void TraceSentFrames() {
  if (GetTickCount64() >= traceEnd) {
    KillTimer(nullptr, traceTimer);
    traceTimer = 0;
    return;
  }
  const volatile HostSharingFigures* f = &hostSharingFigures;
  int frames = f->frames, captures = f->captures;
  if (frames == tracedFrames && captures == tracedCaptures) return;
  tracedFrames = frames;
  tracedCaptures = captures;
  PrintLine("sent frames=%d bytes=%lld width=%d half=%d captures=%d", frames, (long long)f->frameBytes,
            f->lastFrameWidth, f->halfFrames, captures);
}

void RunCommand(WPARAM command, LPARAM value) {
  if (command == CommandTrace) {
    traceEnd = GetTickCount64() + (ULONGLONG)value;
    traceTimer = SetTimer(nullptr, 0, 20, nullptr);
  } else if (command == CommandKeys) {
    keysEnd = GetTickCount64() + (ULONGLONG)value;
    keysTimer = SetTimer(nullptr, 0, 33, nullptr);
  } else if (command == CommandLatency) {
    StartLatencyRun();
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
    ShowTestPicture(PictureKindOf(command), (int)value);
  }
}

// The part of the picture the window repaints for a frame: the scaled
// rectangle of what was decoded since the last one, as WM_APP_FRAME asks for
// it; the whole 1920 x 1080 client area until the picture has been placed.
RECT ViewerRepaintArea() {
  RECT whole = {0, 0, 1920, 1080};
  AcquireSRWLockExclusive(&appState.frameLock);
  RECT changed = appState.frameChanged;
  SetRectEmpty(&appState.frameChanged);
  int width = appState.frameWidth, height = appState.frameHeight;
  ReleaseSRWLockExclusive(&appState.frameLock);
  RECT placed;
  if (IsRectEmpty(&appState.imageRect) || !LayoutViewerPicture(1920, 1080, width, height, &placed) ||
      !EqualRect(&placed, &appState.imageRect))
    return whole;
  return ScalePictureArea(appState.imageRect, width, height, changed);
}

// The viewer's window repaints on every frame: painted here into a bitmap of
// a maximised window's size, as WM_PAINT paints the window: the changed part
// of the picture clipped to its rectangle, or everything through PaintScreen.
void PaintViewerFrame() {
  if (viewerPaintDc == nullptr) {
    HDC screen = GetDC(nullptr);
    viewerPaintDc = CreateCompatibleDC(screen);
    viewerPaintBitmap = CreateCompatibleBitmap(screen, 1920, 1080);
    viewerPaintOld = SelectObject(viewerPaintDc, viewerPaintBitmap);
    ReleaseDC(nullptr, screen);
  }
  int64_t start = CounterNow();
  RECT area = ViewerRepaintArea();
  HRGN clip = CreateRectRgnIndirect(&area);
  SelectClipRgn(viewerPaintDc, clip);
  if (!IsRectEmpty(&area) && !PaintPictureArea(viewerPaintDc, 1920, 1080, area))
    PaintScreen(viewerPaintDc, 1920, 1080);
  SelectClipRgn(viewerPaintDc, nullptr);
  DeleteObject(clip);
  probeCounts.viewerPaintTicks += CounterNow() - start;
  probeCounts.viewerFrames++;
  AcquireSRWLockExclusive(&appState.frameLock);
  int width = appState.frameWidth, height = appState.frameHeight;
  ReleaseSRWLockExclusive(&appState.frameLock);
  if (width != shownWidth) PrintLine("picture %dx%d", width, height);
  shownWidth = width;
  if (probeCounts.viewerFrames == 1 || probeCounts.viewerFrames % 100 == 0)
    PrintLine("frame %d", probeCounts.viewerFrames);
}

UINT_PTR sampleTimer;

// Mid-session: the host's count is read while its session thread writes it,
// a figure for the log that may be one behind.
void PrintSample() {
  int frames = appState.role == RoleHost ? *(volatile int*)&hostSharingFigures.frames : probeCounts.viewerFrames;
  PrintLine("sample frames=%d private=%zu", frames, PrivateBytes());
}

void TakeSamples() {
  samples++;
  probeCounts.privateAtEnd = PrivateBytes();
  if (samples == 3) probeCounts.privateAtStart = probeCounts.privateAtEnd;
  double now = ThreadMilliseconds(sessionThread);
  if (now > probeCounts.threadMilliseconds) probeCounts.threadMilliseconds = now;
}

void HandleMessage(const MSG* message) {
  if (message->message == WM_TIMER && message->hwnd == nullptr && keysTimer != 0 &&
      message->wParam == keysTimer) {
    SendIdleKey();
  } else if (message->message == WM_TIMER && message->hwnd == nullptr && traceTimer != 0 &&
             message->wParam == traceTimer) {
    TraceSentFrames();
  } else if (message->message == WM_TIMER && message->hwnd == nullptr && message->wParam == sampleTimer) {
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
    if (now > probeCounts.threadMilliseconds) probeCounts.threadMilliseconds = now;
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

void PrintWhatTeardownLeft() {
  const SecureChannel* channel = &appState.channel;
  int keysZero = AllZero(channel->sendKey, 32) && AllZero(channel->recvKey, 32);
  int buffersNull = channel->plainBuffer == nullptr && channel->wireBuffer == nullptr;
  int countersZero = channel->sendCounter == 0 && channel->recvCounter == 0;
  size_t scannedBytes = 0;
  int copies = CountKeyCopies(&scannedBytes);
  PrintLine("final socket=%s keys=%s buffers=%s counters=%s invitationKey=%s key_copies=%d scanned=%zu",
            channel->socket == INVALID_SOCKET ? "-1" : "open", keysZero ? "zero" : "set",
            buffersNull ? "null" : "set", countersZero ? "zero" : "set",
            AllZero(appState.invitationKey, sizeof(appState.invitationKey)) ? "zero" : "set", copies, scannedBytes);
}

// What one session counts starts from nothing; the viewer's paint bitmap stays.
void ResetProbeCounts() {
  probeCounts = {};
  ResetLatency();
  samples = 0;
  sessionOver = 0;
  shownWidth = 0;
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
