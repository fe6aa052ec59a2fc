// Asking for the main window to be painted again, from any part of the window
// that changed what it shows; the paint itself comes with WM_PAINT.
#include "app/main_window.h"
#include "session/app_state.h"

void RequestRepaint() { InvalidateRect(appState.mainWindow, nullptr, FALSE); }
