// Hover and click on the painted buttons of the hit list.
#include "app/main_window.h"
#include "app/session_start.h"
#include "app/viewer_input.h"
#include "session/app_state.h"
#include "session/session.h"

int HitTestButtons(POINT point) {
  int count = appState.buttonCount;
  if (count > HitListSize) count = HitListSize;
  for (int i = 0; i < count; i++)
    if (PtInRect(&appState.buttons[i].rect, point)) return appState.buttons[i].id;
  return 0;
}

// The prompt comes to the front by itself, maybe under a click meant for
// another program: a press on its consent buttons counts only once the prompt
// has been shown this long. The press's own time is what is compared, so a
// press that began before the prompt appeared never counts, however late it
// is handled.
constexpr LONG ConsentArmingMilliseconds = 700;

static int ConsentArmed() {
  return (LONG)((DWORD)GetMessageTime() - appState.consentShownTime) >= ConsentArmingMilliseconds;
}

static void DecideConsent(int decision) {
  if (!ConsentArmed()) return;
  AcquireSRWLockExclusive(&appState.stateLock);
  appState.consentDecision = decision;
  ReleaseSRWLockExclusive(&appState.stateLock);
  // A second click waits for the next paint: the decision is taken once.
  appState.buttonCount = 0;
}

void ClickButton(int id) {
  int state = appState.screenState;
  switch (id) {
    case BtnCreateInvitation:
      if (state == Home) StartSession(RoleHost);
      break;
    case BtnConnect:
      if (state == Home) StartSession(RoleViewer);
      break;
    case BtnCopyInvitation:
      if (state == InvitationShown) CopyInvitation();
      break;
    case BtnCancel:
      if (state != Home) RequestStop();
      break;
    case BtnViewOnly:
      if (state == ConsentPrompt) DecideConsent(ConsentViewOnly);
      break;
    case BtnAllowControl:
      if (state == ConsentPrompt) DecideConsent(ConsentAllowControl);
      break;
  }
}

LRESULT HandlePointerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  POINT point = {(short)LOWORD(lParam), (short)HIWORD(lParam)};
  if (message == WM_MOUSEWHEEL) ScreenToClient(window, &point);
  int hit = HitTestButtons(point);
  if (hit != appState.hoverButton) {
    appState.hoverButton = hit;
    RequestRepaint();
  }
  // A click is the press of the left button; release, right button and wheel never click.
  if (hit != 0 && message == WM_LBUTTONDOWN) {
    ClickButton(hit);
    return 0;
  }
  if (CaptureViewerMouse(message, point, wParam)) return 0;
  return DefWindowProcA(window, message, wParam, lParam);
}
