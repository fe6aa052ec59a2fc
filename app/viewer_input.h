// The viewer's mouse and keyboard capture: what the window procedure hands on
// once no button took a message.
#pragma once

#include "app/win32.h"

// A mouse message in client coordinates. 1 when it was taken as viewer input.
int CaptureViewerMouse(UINT message, POINT point, WPARAM wParam);

// WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP. 1 when taken as viewer input.
int CaptureViewerKey(UINT message, WPARAM wParam, LPARAM lParam);

// WM_KILLFOCUS.
void CaptureViewerFocusLoss();
