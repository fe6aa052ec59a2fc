// Turning an accepted input message into the record to inject, and keeping
// the table of what remote input holds down. Portable (platform-free).
#include "screen/input_translation.h"

#include "session/message_catalog.h"

#include <cstring>

int IsExtendedKey(int virtualKey) {
  return (virtualKey >= 33 && virtualKey <= 40) || virtualKey == 45 || virtualKey == 46 ||
         virtualKey == 163 || virtualKey == 165;
}

uint32_t MouseActionFlag(int action) {
  static const uint32_t flags[] = {
      0, MouseFlagLeftDown, MouseFlagLeftUp, MouseFlagRightDown, MouseFlagRightUp, MouseFlagWheel};
  if (action < MouseMove || action > MouseWheel) return 0;
  return flags[action];
}

// The key's state goes into the table before it is injected. 0 for a code or
// state out of range, so that the table is never written outside 8..254.
static int TranslateKey(const unsigned char* message, HeldInput* held, InjectedInput* injection) {
  int code = (int16_t)InputEventKeyCode(message);
  int down = InputEventAction(message);
  if (code < MinKeyCode || code > MaxKeyCode || down > 1) return 0;
  held->entries[code] = (unsigned char)down;
  *injection = {};
  injection->kind = InjectedKeyboard;
  injection->wVk = (uint16_t)code;
  injection->dwFlags = (down ? 0 : KeyFlagUp) | (IsExtendedKey(code) ? KeyFlagExtended : 0);
  return 1;
}

// Every mouse event moves the pointer to its coordinates first, a button or
// wheel event included.
static int TranslateMouse(const unsigned char* message, HeldInput* held, InjectedInput* injection) {
  int action = InputEventAction(message);
  if (action > MouseWheel) return 0;
  if (action == MouseLeftDown || action == MouseLeftUp)
    held->entries[HeldLeftButton] = action == MouseLeftDown;
  if (action == MouseRightDown || action == MouseRightUp)
    held->entries[HeldRightButton] = action == MouseRightDown;
  *injection = {};
  injection->kind = InjectedMouse;
  injection->dx = InputEventX(message);
  injection->dy = InputEventY(message);
  // A signed 16-bit delta widened to 32 bits: -120 is one notch towards the user.
  if (action == MouseWheel) injection->mouseData = (uint32_t)(int32_t)InputEventWheelDelta(message);
  injection->dwFlags = MouseActionFlag(action) | MouseFlagMove | MouseFlagAbsolute;
  return 1;
}

ReceiverStep DecideViewerMessage(const unsigned char* message, uint32_t length, int controlAllowed,
                                 HeldInput* held, InjectedInput* injection) {
  switch (ClassifyMessageToHost(message, length, controlAllowed)) {
    case HostGetsKeepAlive:
      return ReceiverTakesKeepAlive;
    case HostGetsFrameAck:
      return ReceiverTakesFrameAck;
    case HostGetsMouse:
      return TranslateMouse(message, held, injection) ? ReceiverInjects : ReceiverEnds;
    case HostGetsKey:
      return TranslateKey(message, held, injection) ? ReceiverInjects : ReceiverEnds;
    case HostGetsReleaseAll:
      return ReceiverReleasesAll;
    default:
      return ReceiverEnds;
  }
}

// A key is released with the extended flag it was pressed with: without it,
// the release of right Ctrl or right Alt reaches the focused application as a
// release of the left key, and the right one stays down there.
int PlanHeldInputRelease(HeldInput* held, HeldRelease releases[MaxHeldReleases]) {
  int count = 0;
  for (int code = MinKeyCode; code <= MaxKeyCode; code++) {
    if (!held->entries[code]) continue;
    releases[count++] = {InjectedKeyboard, (uint16_t)code,
                         KeyFlagUp | (IsExtendedKey(code) ? KeyFlagExtended : 0)};
  }
  if (held->entries[HeldLeftButton]) releases[count++] = {InjectedMouse, 0, MouseFlagLeftUp};
  if (held->entries[HeldRightButton]) releases[count++] = {InjectedMouse, 0, MouseFlagRightUp};
  memset(held->entries, 0, sizeof(held->entries));
  return count;
}
