// Drives the real main window inside a test: opens it as the program does,
// runs its message loop step by step and walks it through the screens by
// posting the session thread's notifications.
#pragma once

#include "app/main_window.h"
#include "session/app_state.h"

#include <functional>

// A screenshot's coordinates and colours: client pixels, COLORREF values.
struct ProbePoint {
  const char* element;
  int x;  // negative: counted from the right edge (width + x)
  int y;  // negative: counted from the bottom edge (height + y)
  COLORREF colour;
};

// appState as at process start (fonts kept: they live for the process).
void ResetAppState();
// appState as at process start, then the window as RunApplication makes it, painted.
void OpenMainWindow();
// Destroys the window if it still exists and drains the queue.
void CloseMainWindow();

// Handles every waiting message through the program's loop step, WM_PAINT included.
void PumpMessages();
// Handles waiting messages up to, not including, the next WM_PAINT.
void PumpPostedMessages();
// Pumps until the condition holds; false if it never did within the time-out.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 30000);
// Pumps for a while, for window-manager round trips that have no condition to wait for.
void PumpFor(int milliseconds);
// Waits until the X window manager shows the main window's property holding
// the text (xprop), pumping meanwhile: Wine hands requests to the window
// manager, which carries them out in its own time.
bool WaitForWindowManager(const char* property, const char* text);
// A WM_QUIT has been taken off the queue since OpenMainWindow.
bool QuitSeen();

// What StartSession leaves behind, without its session thread: session fields
// reset for the role, the edit box hidden, Connecting on display.
void EnterConnecting(int role, const char* invitation = "ABCDEFGHJKLMNPQRSTUVWXYZ23");
// Posts WM_APP_SESSION as the session thread does, then pumps.
void Notify(int notification, const char* statusText);
// From Home through the notifications that lead to the state (host or viewer path).
void WalkTo(int state);

void PostMouse(UINT message, int x, int y);
// Mouse over the point, then the left button pressed and released there.
void ClickAt(int x, int y);
POINT ButtonCentre(int id);
