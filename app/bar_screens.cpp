// The two bar screens: the host's 400 x 54 sharing bar and the viewer's bar
// with the remote picture below it.
#include "app/main_window.h"
#include "app/painting.h"
#include "app/palette.h"
#include "screen/rgb565_bitmap_info.h"
#include "session/app_state.h"

// A 16-bit bitmap's rows start on 32-bit boundaries, but frameBuffer's rows
// are exactly the picture's width apart: an odd-width picture is handed over
// one row at a time so that it is not sheared. Even widths take one call.
static void DrawOddWidthPicture(HDC dc, const RECT& image, int frameWidth, int frameHeight) {
  Rgb565BitmapInfo info = DescribeRgb565Bitmap(frameWidth, 1);
  int height = image.bottom - image.top;
  for (int row = 0; row < frameHeight; row++) {
    int top = image.top + MulDiv(row, height, frameHeight);
    int bottom = image.top + MulDiv(row + 1, height, frameHeight);
    if (bottom <= top) continue;
    StretchDIBits(dc, image.left, top, image.right - image.left, bottom - top, 0, 0, frameWidth, 1,
                  appState.frameBuffer + row * frameWidth, (BITMAPINFO*)&info, DIB_RGB_COLORS, SRCCOPY);
  }
}

static void DrawPicture(HDC dc, const RECT& image, int frameWidth, int frameHeight) {
  if (frameWidth % 2 != 0) {
    DrawOddWidthPicture(dc, image, frameWidth, frameHeight);
    return;
  }
  Rgb565BitmapInfo info = DescribeRgb565Bitmap(frameWidth, frameHeight);
  StretchDIBits(dc, image.left, image.top, image.right - image.left, image.bottom - image.top, 0, 0,
                frameWidth, frameHeight, appState.frameBuffer, (BITMAPINFO*)&info, DIB_RGB_COLORS, SRCCOPY);
}

// Holds frameLock from reading the picture's size until it is drawn, so a
// paint never shows a half-decoded frame.
static void DrawViewerPicture(HDC dc, int width, int height) {
  AcquireSRWLockExclusive(&appState.frameLock);
  RECT image;
  if (LayoutViewerPicture(width, height, appState.frameWidth, appState.frameHeight, &image)) {
    appState.imageRect = image;
    DrawPicture(dc, image, appState.frameWidth, appState.frameHeight);
  } else {
    DrawLabel(dc, 0, BarHeight, width, height, FontTitle, ColorMint, "Receiving screen...", TextCentred);
  }
  ReleaseSRWLockExclusive(&appState.frameLock);
}

int PaintPictureArea(HDC dc, int width, int height, const RECT& area) {
  if (appState.screenState != Viewing) return 0;
  RECT image = appState.imageRect, inside;
  if (IsRectEmpty(&image) || !IntersectRect(&inside, &area, &image) || !EqualRect(&inside, &area)) return 0;
  AcquireSRWLockExclusive(&appState.frameLock);
  RECT placed;
  int shown = LayoutViewerPicture(width, height, appState.frameWidth, appState.frameHeight, &placed) &&
              EqualRect(&placed, &image);
  if (shown) DrawPicture(dc, image, appState.frameWidth, appState.frameHeight);
  ReleaseSRWLockExclusive(&appState.frameLock);
  return shown;
}

void PaintBarScreen(HDC dc, int width, int height) {
  int viewing = appState.screenState == Viewing;
  FillRoundedRect(dc, 0, 0, width, height, 0, ColorNavy);
  FillRoundedRect(dc, 18, 22, 10, 10, 10, viewing ? ColorMint : ColorAlert);
  DrawLabel(dc, 40, 0, width - 135, BarHeight, FontBold, ColorWhite, appState.statusText, TextLeft);
  DrawButton(dc, BtnCancel, width - 126, 9, 112, 36, "Stop", ColorRed);
  if (viewing) DrawViewerPicture(dc, width, height);
}
