// Program entry and the main window's procedure.
#pragma once

#include "session/win32.h"

// The UI thread's body: exit code 0, 1 (no Winsock) or 2 (no main window).
int RunApplication(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
