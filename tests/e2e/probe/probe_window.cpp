// Where a window of this prefix lies on the screen, in the coordinates that
// the X server uses too (one Xvfb screen is Wine's whole virtual screen).
#include "probe.h"

int ReportWindow(const char* className) {
  HWND window = FindWindowA(className, nullptr);
  if (window == nullptr) {
    printf("found=0\n");
    return 0;
  }
  RECT outer = {};
  RECT client = {};
  POINT origin = {0, 0};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  ClientToScreen(window, &origin);
  LONG style = GetWindowLongA(window, GWL_STYLE);
  LONG exStyle = GetWindowLongA(window, GWL_EXSTYLE);
  printf(
      "found=1 visible=%d iconic=%d zoomed=%d topmost=%d foreground=%d style=0x%08lX "
      "window=%ld,%ld,%ld,%ld client=%ld,%ld,%ld,%ld\n",
      IsWindowVisible(window) ? 1 : 0, IsIconic(window) ? 1 : 0, IsZoomed(window) ? 1 : 0,
      (exStyle & WS_EX_TOPMOST) ? 1 : 0, GetForegroundWindow() == window ? 1 : 0, (unsigned long)style,
      outer.left, outer.top, outer.right, outer.bottom, origin.x, origin.y, client.right, client.bottom);
  return 0;
}
