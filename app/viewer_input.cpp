// The viewer's mouse and keyboard capture: while control is granted, mouse
// actions over the picture and every key of the window become input events
// in the queue that the receive loop sends to the host.
#include "app/viewer_input.h"

#include "session/app_state.h"
#include "session/message_catalog.h"

// The event in the catalogue's layout, each value truncated to its field.
static InputEvent InputEventOf(int type, int action, int x, int y, int value) {
  if (type == MsgMouse) return MakeMouseEvent(action, (uint16_t)x, (uint16_t)y, (int16_t)value);
  if (type == MsgKey) return MakeKeyEvent(action, (uint16_t)value);
  return MakeReleaseAllEvent();
}

static int IsQueuedMove(const InputEvent* slot) {
  return slot->bytes[InputTypeOffset] == MsgMouse && slot->bytes[InputActionOffset] == MouseMove;
}

// A full queue stops the session, except for an event the host can do
// without: a held key's auto-repeat on a link that is behind drops the repeat.
static void QueueInput(int type, int action, int x, int y, int value, int droppedWhenFull) {
  AcquireSRWLockExclusive(&appState.stateLock);
  int tail = (appState.queueHead + appState.queueCount) % InputQueueSize;
  // Before the full-queue test: a moving mouse never fills the queue by itself.
  if (type == MsgMouse && action == MouseMove && appState.queueCount != 0) {
    InputEvent* newest = &appState.inputQueue[(tail + InputQueueSize - 1) % InputQueueSize];
    if (IsQueuedMove(newest)) {
      *newest = InputEventOf(type, action, x, y, value);
      if (appState.inputEvent != nullptr) SetEvent(appState.inputEvent);
      ReleaseSRWLockExclusive(&appState.stateLock);
      return;
    }
  }
  if (appState.queueCount == InputQueueSize) {
    // RequestStop takes the lock itself, and the lock is not re-entrant.
    ReleaseSRWLockExclusive(&appState.stateLock);
    if (!droppedWhenFull) RequestStop();
    return;
  }
  appState.inputQueue[tail] = InputEventOf(type, action, x, y, value);
  appState.queueCount++;
  if (appState.inputEvent != nullptr) SetEvent(appState.inputEvent);
  ReleaseSRWLockExclusive(&appState.stateLock);
}

void EnqueueInput(int type, int action, int x, int y, int value) { QueueInput(type, action, x, y, value, 0); }

static int ViewerInputCaptured() { return appState.screenState == Viewing && appState.controlGranted != 0; }

// The mouse action of a message, with its capture change: 1 take, -1 let go, 0 none.
static int MouseActionOf(UINT message, int* captureChange) {
  *captureChange = 0;
  switch (message) {
    case WM_LBUTTONDOWN:
      *captureChange = 1;
      return MouseLeftDown;
    case WM_LBUTTONUP:
      *captureChange = -1;
      return MouseLeftUp;
    case WM_RBUTTONDOWN:
      *captureChange = 1;
      return MouseRightDown;
    case WM_RBUTTONUP:
      *captureChange = -1;
      return MouseRightUp;
    case WM_MOUSEWHEEL:
      return MouseWheel;
  }
  return MouseMove;
}

constexpr int ButtonLeft = 1, ButtonRight = 2;

static int ButtonOf(int action) {
  if (action == MouseLeftDown || action == MouseLeftUp) return ButtonLeft;
  if (action == MouseRightDown || action == MouseRightUp) return ButtonRight;
  return 0;
}

// A release goes to the host only for a press that went there: a button
// pressed outside the picture and let go while the capture of the other one
// holds would otherwise release on the host what it never pressed.
static int ReleaseWithoutPress(int action) {
  int button = ButtonOf(action);
  if (button == 0) return 0;
  if (action == MouseLeftDown || action == MouseRightDown) {
    appState.buttonsSent |= button;
    return 0;
  }
  if ((appState.buttonsSent & button) == 0) return 1;
  appState.buttonsSent &= ~button;
  return 0;
}

// 0 at the picture's left or top edge, 65535 at its right or bottom edge;
// points beyond it (held capture) are clamped.
static int MapOntoPicture(int offset, int extent) {
  int mapped = MulDiv(offset, 65535, extent);
  if (mapped < 0) return 0;
  if (mapped > 65535) return 65535;
  return mapped;
}

int CaptureViewerMouse(UINT message, POINT point, WPARAM wParam) {
  HWND window = appState.mainWindow;
  if (!ViewerInputCaptured()) {
    // A capture taken during a session that has since ended is let go with the
    // next button release, so the card screens get their mouse back.
    if ((message == WM_LBUTTONUP || message == WM_RBUTTONUP) && GetCapture() == window) ReleaseCapture();
    return 0;
  }
  const RECT& image = appState.imageRect;
  if (IsRectEmpty(&image)) return 0;
  if (!PtInRect(&image, point) && GetCapture() != window) return 0;
  int captureChange = 0;
  int action = MouseActionOf(message, &captureChange);
  if (captureChange > 0) SetCapture(window);
  // The capture stays while the other button is still down, so that its
  // release is sent wherever the pointer is by then.
  if (captureChange < 0 && (wParam & (MK_LBUTTON | MK_RBUTTON)) == 0) ReleaseCapture();
  int x = MapOntoPicture(point.x - image.left, image.right - image.left);
  int y = MapOntoPicture(point.y - image.top, image.bottom - image.top);
  int value = message == WM_MOUSEWHEEL ? (short)HIWORD(wParam) : 0;
  if (!ReleaseWithoutPress(action)) EnqueueInput(MsgMouse, action, x, y, value);
  return 1;
}

int CaptureViewerKey(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!ViewerInputCaptured()) return 0;
  // Alt+F4, down and up alike, closes the viewer window here and never reaches the host.
  const LPARAM altContext = (LPARAM)1 << 29;
  if (wParam == VK_F4 && (lParam & altContext) != 0) return 0;
  // Windows reports some unmapped keys as 0xFF; the host ends the session on
  // any code outside the range it injects, so such keys stay here.
  if (wParam < (WPARAM)MinKeyCode || wParam > (WPARAM)MaxKeyCode) return 0;
  int down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
  // The previous-state bit is set on every key-up too: only a down with it is a repeat.
  const LPARAM wasDown = (LPARAM)1 << 30;
  int autoRepeat = down && (lParam & wasDown) != 0;
  QueueInput(MsgKey, down, 0, 0, (int)wParam, autoRepeat);
  return 1;
}

// The host lets go of everything, so no release is owed after it.
void CaptureViewerFocusLoss() {
  if (!ViewerInputCaptured()) return;
  EnqueueInput(MsgReleaseAll, 0, 0, 0, 0);
  appState.buttonsSent = 0;
}
