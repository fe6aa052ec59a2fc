// The host's stop hot key, Ctrl+Alt+F12, held only while the screen is shared.
#include "app/main_window.h"
#include "session/app_state.h"

int RegisterStopHotKey() {
  return RegisterHotKey(appState.mainWindow, StopHotKeyId, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, VK_F12) != 0;
}

void UnregisterStopHotKey() { UnregisterHotKey(appState.mainWindow, StopHotKeyId); }

void HandleStopHotKey(WPARAM id) {
  if (id == StopHotKeyId && appState.screenState == Sharing) RequestStop();
}
