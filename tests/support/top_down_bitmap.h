// Test support (Windows): the header of a 32-bit top-down bitmap, the layout in
// which the tests read pictures back (GetDIBits, DIB sections) and draw them
// (StretchDIBits): rows from the top, 0x00RRGGBB pixels, stride the width.
#pragma once

#include <windows.h>

inline BITMAPINFO TopDown32BitInfo(int width, int height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}
