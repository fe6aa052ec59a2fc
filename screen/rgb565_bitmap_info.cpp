// The one RGB565 bitmap description of the program.
#include "screen/rgb565_bitmap_info.h"

Rgb565BitmapInfo DescribeRgb565Bitmap(int width, int rows) {
  Rgb565BitmapInfo info = {};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = -rows;  // top-down
  info.header.biPlanes = 1;
  info.header.biBitCount = 16;
  info.header.biCompression = BI_BITFIELDS;
  info.masks[0] = 0xF800;
  info.masks[1] = 0x07E0;
  info.masks[2] = 0x001F;
  return info;
}
