// Starting a session from the window, and the thread that runs it: the relay
// handshake and the approval (session/), then the sharing stages (screen/),
// and always the teardown last.
#pragma once

#include "session/win32.h"

// UI thread, Home only: role is RoleHost or RoleViewer.
void StartSession(int role);

// The session thread procedure started by StartSession.
DWORD WINAPI SessionThread(LPVOID);
