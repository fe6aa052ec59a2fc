// WM_PAINT: the screen is drawn into an off-screen bitmap and copied to the
// window in one piece, so nothing half-drawn is ever visible.
#include "app/painting.h"
#include "session/app_state.h"

void PaintScreen(HDC dc, int width, int height) {
  int saved = SaveDC(dc);
  SetBkMode(dc, TRANSPARENT);
  appState.buttonCount = 0;
  if (appState.screenState == Sharing || appState.screenState == Viewing)
    PaintBarScreen(dc, width, height);
  else
    PaintCardScreen(dc, width, height);
  RestoreDC(dc, saved);
}

// A new picture's changed tiles are drawn straight to the window, clipped to
// the update region, in one call that the frame lock keeps whole. Any other
// update redraws the whole client area.
void PaintWindow(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  int width = client.right - client.left;
  int height = client.bottom - client.top;
  if (PaintPictureArea(dc, width, height, paint.rcPaint)) {
    EndPaint(window, &paint);
    return;
  }
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  PaintScreen(memory, width, height);
  BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  EndPaint(window, &paint);
}
