// The viewer's mouse and keyboard capture: what the window procedure hands on
// once no button took a message, turned into input events for the host.
#pragma once

#include "session/win32.h"

// Queues one input event for the receive loop. type is MsgMouse, MsgKey or
// MsgReleaseAll; each value is truncated to its field (8 bits for type and
// action, 16 for x, y and value). A move replaces a move at the tail; any
// other event on a full queue is dropped and stops the session. UI thread only.
void EnqueueInput(int type, int action, int x, int y, int value);

// A mouse message in client coordinates. 1 when it was taken as viewer input.
int CaptureViewerMouse(UINT message, POINT point, WPARAM wParam);

// WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP. 1 when taken as viewer input.
int CaptureViewerKey(UINT message, WPARAM wParam, LPARAM lParam);

// WM_KILLFOCUS: the host lets go of everything held.
void CaptureViewerFocusLoss();
