// Test support (Windows): a message-only window, the stand-in for the program's
// main window wherever a test only needs somewhere to post session messages to.
#pragma once

#include "session/win32.h"

// A STATIC window under HWND_MESSAGE: never shown, receives posted messages.
// Null on failure.
HWND CreateMessageWindow(const char* title = "");
