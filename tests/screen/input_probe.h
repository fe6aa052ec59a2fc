// A window of the test's own prefix that records the key and mouse messages
// Wine delivers to it. Injected input never reaches the X server, so what was
// injected is read here: the probe covers the primary screen, topmost and in
// the foreground, on a thread of its own that runs its message loop.
#pragma once

#include "session/win32.h"

#include <functional>
#include <vector>

struct ProbeMessage {
  UINT message;    // WM_KEYDOWN, WM_KEYUP, WM_SYSKEY..., WM_MOUSEMOVE, WM_[LR]BUTTON..., WM_MOUSEWHEEL
  int virtualKey;  // key messages: wParam
  int extended;    // key messages: bit 24 of lParam
  int wheelDelta;  // WM_MOUSEWHEEL
  POINT point;     // mouse messages: the pointer on the screen (the probe's client area is the screen)
  // The probe thread's own key state once the message is taken (GetKeyState):
  // what the application that has the focus believes is held.
  int rightControlHeld;
  int rightAltHeld;
  int leftButtonHeld;
};

// Opens the probe and waits until it is the foreground window. false if it never became one.
bool OpenInputProbe();
void CloseInputProbe();

// Forgets everything recorded so far.
void ClearProbeMessages();
std::vector<ProbeMessage> ProbeMessages();
// Waits until the condition holds on what was recorded; false after a hang guard.
bool WaitForProbe(const std::function<bool(const std::vector<ProbeMessage>&)>& condition);

// Key and button messages only: the pointer's own moves are left out.
std::vector<ProbeMessage> KeyAndButtonMessages(const std::vector<ProbeMessage>& messages);
