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

// A band of whole screen rows, read with one BitBlt into a 32-bit DIB
// section of its own device context before it is scaled down.
struct CaptureStrip {
  int width;  // the screen's width
  int rows;   // rows per band: an eighth of the screen, rounded up
  HDC dc;
  HBITMAP bitmap;  // null when the DIB section could not be created
  HGDIOBJ initialBitmap;
  uint32_t* bits;  // width x rows pixels 0x00RRGGBB, top row first; null with bitmap
};

// A top-down RGB565 DIB section of width x height pixels compatible with dc.
CaptureSurface CreateCaptureSurface(HDC dc, int width, int height);

// The band for a cx x cy screen; without pixel memory when it could not be made.
CaptureStrip CreateCaptureStrip(HDC screenDc, int cx, int cy);
// Releases what CreateCaptureStrip made and zeroes the record.
void DeleteCaptureStrip(CaptureStrip* strip);

// The whole cx x cy screen into the whole surface selected into memoryDc:
// read band by band with SRCCOPY | CAPTUREBLT and scaled down here, keeping
// the screen pixel nearest each picture pixel's centre (reading the screen
// costs far less this way under Wine than one scaling blit). Without a band's
// pixel memory, one StretchBlt under the context's stretch mode does it. 1 on success.
int CaptureScreen(HDC memoryDc, HDC screenDc, int cx, int cy, const CaptureStrip* strip,
                  const CaptureSurface* surface);

// Draws the cursor, when it is showing, at the pointer position less its hot
// spot and at the system's nominal cursor size, both scaled from the cx x cy
// screen to the surface. Draws nothing for a hidden or suppressed cursor.
void DrawCaptureCursor(HDC memoryDc, int cx, int cy, const CaptureSurface* surface);
