// Where the viewer's picture goes: scaled to fit below the 54-pixel bar,
// keeping its proportions, centred.
#include "app/main_window.h"
#include "app/painting.h"

int LayoutViewerPicture(int clientWidth, int clientHeight, int frameWidth, int frameHeight, RECT* image) {
  if (frameWidth <= 0 || frameHeight <= 0 || clientHeight <= BarHeight) return 0;
  int available = clientHeight - BarHeight;
  int width = clientWidth;
  int height = MulDiv(clientWidth, frameHeight, frameWidth);
  if (height > available) {
    width = MulDiv(available, frameWidth, frameHeight);
    height = available;
  }
  int x = (clientWidth - width) / 2;
  int y = BarHeight + (available - height) / 2;
  SetRect(image, x, y, x + width, y + height);
  return 1;
}
