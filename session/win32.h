// Windows glue shared by app/, session/ and screen/: the one include order
// (winsock2 before windows), the private window messages and the screen states.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>

// Session progress, posted to mainWindow: wParam = ScreenState, lParam = constant status sentence.
#define WM_APP_SESSION (WM_APP + 1)
// A decoded picture is in frameBuffer; repaint.
#define WM_APP_FRAME (WM_APP + 2)

enum ScreenState {
  Connecting = 0,
  Home = 1,
  InvitationShown = 2,
  AwaitingApproval = 3,
  ConsentPrompt = 4,
  Sharing = 5,
  Viewing = 6,
  SessionEnded = 7,  // notification only, never stored in screenState
};
