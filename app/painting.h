// Painting the main window with GDI: the two drawing primitives, the card and
// bar screens, the viewer's picture and its layout.
#pragma once

#include "session/win32.h"

constexpr UINT TextLeft = DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;
constexpr UINT TextCentred = TextLeft | DT_CENTER;

// A rounded rectangle of width x height pixels, solid colour, no outline;
// corner is the rounding ellipse's size, 0 for square corners.
void FillRoundedRect(HDC dc, int x, int y, int width, int height, int corner, COLORREF colour);

// Draws one button (in the hover colour when it is hoverButton) and appends it to the hit list.
void DrawButton(HDC dc, int id, int x, int y, int width, int height, const char* label, COLORREF colour);

// One line of text in the rectangle, transparent, with the given font slot and TextLeft or TextCentred.
void DrawLabel(HDC dc, int left, int top, int right, int bottom, int font, COLORREF colour, const char* text,
               UINT format);

void PaintCardScreen(HDC dc, int width, int height);
void PaintBarScreen(HDC dc, int width, int height);

// Where a frameWidth x frameHeight picture goes in a client area below the
// 54-pixel bar: 1 with the rectangle, 0 when there is nothing to show.
int LayoutViewerPicture(int clientWidth, int clientHeight, int frameWidth, int frameHeight, RECT* image);

// Paints the screen of appState.screenState into any device context whose
// drawing area is width x height, as WM_PAINT does into its back buffer. Like
// every paint it rebuilds the hit list and, on Viewing, moves imageRect; the
// edit box paints itself and is not part of the picture. The DC comes back
// with its font, colours and modes as they were.
void PaintScreen(HDC dc, int width, int height);

// The client pixels that show the picture pixels of changed when the picture
// is drawn at image from a frameWidth x frameHeight frame: every pixel the
// scaling may take from them, a pixel more on each side, within image.
RECT ScalePictureArea(const RECT& image, int frameWidth, int frameHeight, const RECT& changed);

// Draws only the picture, straight into dc (a paint DC clipped to its update
// region), when area lies within the picture as the last paint placed it and
// the picture still goes there. 0 when the whole screen must be painted.
int PaintPictureArea(HDC dc, int width, int height, const RECT& area);

// WM_APP_FRAME: asks for the repaint of the picture pixels decoded since the
// last request, or of the whole client area when the picture's place changed.
void RequestPictureRepaint();

// WM_PAINT: an update inside the picture is drawn straight to the window;
// anything else repaints the whole client area through one off-screen bitmap.
void PaintWindow(HWND window);
