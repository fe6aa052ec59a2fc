// WM_APP_SESSION: the session thread's progress becomes the screen on display,
// the window's shape and, at the end, the way back to the home screen.
#include "app/main_window.h"
#include "session/app_state.h"

#include <cstring>

static void ReturnHome() {
  if (appState.closeRequested) {
    // The process ends through WM_DESTROY; nothing is restored first.
    DestroyWindow(appState.mainWindow);
    return;
  }
  UnregisterStopHotKey();
  appState.screenState = Home;
  if (appState.windowRestyled) {
    appState.windowRestyled = 0;
    RestoreWindowShape();
  }
  // The session thread has finished with the buffer before it posts SessionEnded.
  memset(appState.frameBuffer, 0, sizeof(appState.frameBuffer));
  ShowWindow(appState.editWindow, SW_SHOW);
  RequestRepaint();
}

static void ShowConsentPrompt() {
  appState.screenState = ConsentPrompt;
  appState.consentShownTime = GetTickCount();
  // A host that minimised its window while waiting must still see the question.
  ShowWindow(appState.mainWindow, SW_RESTORE);
  SetForegroundWindow(appState.mainWindow);
}

static void StartSharingBar() {
  if (RegisterStopHotKey()) {
    appState.statusText =
        appState.consentDecision == ConsentAllowControl ? "Control  /  Ctrl+Alt+F12" : "Sharing  /  Ctrl+Alt+F12";
  }
  ShapeWindowAsSharingBar();
}

void HandleSessionNotification(int notification, const char* statusText) {
  appState.statusText = statusText;
  appState.buttonCount = 0;
  appState.hoverButton = 0;
  if (notification == ConsentPrompt || notification == SessionEnded) WipeInvitation();
  if (notification == SessionEnded) {
    ReturnHome();
    return;
  }
  if (notification == ConsentPrompt) {
    ShowConsentPrompt();
  } else {
    appState.screenState = notification;
    if (notification == Sharing || notification == Viewing) SaveWindowShape();
    if (notification == Sharing) StartSharingBar();
    if (notification == Viewing) ShapeWindowAsViewer();
  }
  RequestRepaint();
}
