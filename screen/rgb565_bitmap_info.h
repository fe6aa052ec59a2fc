// The description of a top-down RGB565 bitmap that GDI takes for both ends of
// a picture: the host's capture DIB sections and the viewer's StretchDIBits.
#pragma once

#include "session/win32.h"

// A BITMAPINFO with room for the three colour masks of BI_BITFIELDS.
struct Rgb565BitmapInfo {
  BITMAPINFOHEADER header;
  DWORD masks[3];
};

// width x rows pixels, rows top-down, 16 bits as red 0xF800, green 0x07E0,
// blue 0x001F; every other field 0.
Rgb565BitmapInfo DescribeRgb565Bitmap(int width, int rows);
