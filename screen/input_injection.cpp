// The host's injection of remote input: the portable records of
// screen/input_translation.h turned into the platform's calls.
#include "screen/input_injection.h"

#include "session/win32.h"

static_assert(KeyFlagExtended == KEYEVENTF_EXTENDEDKEY && KeyFlagUp == KEYEVENTF_KEYUP);
static_assert(MouseFlagMove == MOUSEEVENTF_MOVE && MouseFlagAbsolute == MOUSEEVENTF_ABSOLUTE);
static_assert(MouseFlagLeftDown == MOUSEEVENTF_LEFTDOWN && MouseFlagLeftUp == MOUSEEVENTF_LEFTUP);
static_assert(MouseFlagRightDown == MOUSEEVENTF_RIGHTDOWN && MouseFlagRightUp == MOUSEEVENTF_RIGHTUP);
static_assert(MouseFlagWheel == MOUSEEVENTF_WHEEL);

void InjectInput(const InjectedInput* input) {
  INPUT record = {};
  if (input->kind == InjectedKeyboard) {
    record.type = INPUT_KEYBOARD;
    record.ki.wVk = input->wVk;
    record.ki.wScan = input->wScan;
    record.ki.dwFlags = input->dwFlags;
  } else {
    record.type = INPUT_MOUSE;
    record.mi.dx = input->dx;
    record.mi.dy = input->dy;
    record.mi.mouseData = input->mouseData;
    record.mi.dwFlags = input->dwFlags;
  }
  SendInput(1, &record, sizeof(INPUT));
}

void ReleaseHeldInput(HeldInput* held) {
  HeldRelease releases[MaxHeldReleases];
  int count = PlanHeldInputRelease(held, releases);
  for (int i = 0; i < count; i++) {
    if (releases[i].kind == InjectedKeyboard)
      keybd_event((BYTE)releases[i].wVk, 0, releases[i].dwFlags, 0);
    else
      mouse_event(releases[i].dwFlags, 0, 0, 0, 0);
  }
}
