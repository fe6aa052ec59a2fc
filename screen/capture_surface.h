// The host's capture bitmaps: RGB565 DIB sections the screen is scaled into,
// the capture itself and the mouse cursor drawn over it.
#pragma once

#include "session/win32.h"

#include <cstdint>

struct CaptureSurface {
  int width;   // always even, so a DIB row is exactly width pixels
  int height;
  HBITMAP bitmap;  // null when the DIB section could not be created
  uint16_t* bits;  // width x height pixels, top row first; null with bitmap
};

// A top-down RGB565 DIB section of width x height pixels compatible with dc.
CaptureSurface CreateCaptureSurface(HDC dc, int width, int height);

// Scales the whole cx x cy screen onto the whole surface selected into
// memoryDc, with SRCCOPY | CAPTUREBLT under the context's stretch mode. 1 on success.
int CaptureScreen(HDC memoryDc, HDC screenDc, int cx, int cy, const CaptureSurface* surface);

// Draws the cursor, when it is showing, at the pointer position less its hot
// spot and at the system's nominal cursor size, both scaled from the cx x cy
// screen to the surface. Draws nothing for a hidden or suppressed cursor.
void DrawCaptureCursor(HDC memoryDc, int cx, int cy, const CaptureSurface* surface);
