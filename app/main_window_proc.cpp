// The main window's procedure: one case per message, each handed to its part.
#include "app/application.h"
#include "app/main_window.h"
#include "app/painting.h"
#include "app/palette.h"
#include "app/viewer_input.h"
#include "session/app_state.h"

void HandleCloseRequest() {
  if (appState.screenState == Home) {
    DestroyWindow(appState.mainWindow);
    return;
  }
  // The window goes once the session thread has posted SessionEnded.
  appState.closeRequested = 1;
  RequestStop();
}

static LRESULT ColorEditBox(HDC dc) {
  SetBkColor(dc, ColorCanvas);
  SetTextColor(dc, ColorNavy);
  SetDCBrushColor(dc, ColorCanvas);
  return (LRESULT)GetStockObject(DC_BRUSH);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_APP_SESSION:
      HandleSessionNotification((int)wParam, (const char*)lParam);
      return 0;
    case WM_APP_FRAME:
      RequestPictureRepaint();
      return 0;
    case WM_PAINT:
      PaintWindow(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      KeepWindowShape(wParam);
      return 0;
    case WM_MOVE:
      KeepWindowShape(IsIconic(window) ? SIZE_MINIMIZED : IsZoomed(window) ? SIZE_MAXIMIZED : SIZE_RESTORED);
      return 0;
    case WM_CTLCOLOREDIT:
      return ColorEditBox((HDC)wParam);
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MOUSEWHEEL:
      return HandlePointerMessage(window, message, wParam, lParam);
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      if (CaptureViewerKey(message, wParam, lParam)) return 0;
      break;
    case WM_KILLFOCUS:
      CaptureViewerFocusLoss();
      return 0;
    case WM_HOTKEY:
      HandleStopHotKey(wParam);
      return 0;
    case WM_CLOSE:
      HandleCloseRequest();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}
