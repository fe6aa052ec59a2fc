// Which part of the viewer's window a decoded picture repaints: the scaled
// rectangle of the tiles decoded since the last request, or everything when
// the picture moved, changed size or has not been drawn yet.
#include "session/app_state.h"
#include "app/main_window.h"
#include "app/painting.h"

// The first destination pixel at or after source position source of extent
// sourceExtent scaled to destinationExtent, rounded down or up.
static int ScaleDown(int source, int destinationExtent, int sourceExtent) {
  return (int)((int64_t)source * destinationExtent / sourceExtent);
}

static int ScaleUp(int source, int destinationExtent, int sourceExtent) {
  return (int)(((int64_t)source * destinationExtent + sourceExtent - 1) / sourceExtent);
}

RECT ScalePictureArea(const RECT& image, int frameWidth, int frameHeight, const RECT& changed) {
  int w = image.right - image.left, h = image.bottom - image.top;
  RECT area = {image.left + ScaleDown(changed.left, w, frameWidth) - 1,
               image.top + ScaleDown(changed.top, h, frameHeight) - 1,
               image.left + ScaleUp(changed.right, w, frameWidth) + 1,
               image.top + ScaleUp(changed.bottom, h, frameHeight) + 1};
  IntersectRect(&area, &area, &image);
  return area;
}

void RequestPictureRepaint() {
  HWND window = appState.mainWindow;
  RECT client;
  GetClientRect(window, &client);
  AcquireSRWLockExclusive(&appState.frameLock);
  RECT changed = appState.frameChanged;
  SetRectEmpty(&appState.frameChanged);
  int frameWidth = appState.frameWidth, frameHeight = appState.frameHeight;
  ReleaseSRWLockExclusive(&appState.frameLock);
  RECT image = appState.imageRect, placed;
  int samePlace = appState.screenState == Viewing && !IsRectEmpty(&image) &&
                  LayoutViewerPicture(client.right, client.bottom, frameWidth, frameHeight, &placed) &&
                  EqualRect(&placed, &image);
  if (!samePlace) {
    RequestRepaint();
    return;
  }
  if (IsRectEmpty(&changed)) return;
  RECT area = ScalePictureArea(image, frameWidth, frameHeight, changed);
  InvalidateRect(window, &area, FALSE);
}
