// The two drawing primitives of every screen, and one line of text.
#include "app/main_window.h"
#include "app/painting.h"
#include "app/palette.h"
#include "session/app_state.h"

void FillRoundedRect(HDC dc, int x, int y, int width, int height, int corner, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  HGDIOBJ previousBrush = SelectObject(dc, brush);
  HGDIOBJ previousPen = SelectObject(dc, GetStockObject(NULL_PEN));
  // Without an outline RoundRect stops one pixel short on the right and bottom.
  RoundRect(dc, x, y, x + width + 1, y + height + 1, corner, corner);
  SelectObject(dc, previousPen);
  SelectObject(dc, previousBrush);
  DeleteObject(brush);
}

void DrawLabel(HDC dc, int left, int top, int right, int bottom, int font, COLORREF colour, const char* text,
               UINT format) {
  RECT box = {left, top, right, bottom};
  SelectObject(dc, appState.fonts[font]);
  SetTextColor(dc, colour);
  DrawTextA(dc, text, -1, &box, format);
}

static COLORREF ButtonFill(int id, COLORREF colour) {
  if (id != appState.hoverButton) return colour;
  return colour == ColorRed ? ColorRedHover : ColorHover;
}

void DrawButton(HDC dc, int id, int x, int y, int width, int height, const char* label, COLORREF colour) {
  if (appState.buttonCount < HitListSize) {
    HitButton& entry = appState.buttons[appState.buttonCount];
    SetRect(&entry.rect, x, y, x + width, y + height);
    entry.id = id;
    appState.buttonCount++;
  }
  FillRoundedRect(dc, x, y, width, height, 14, ButtonFill(id, colour));
  DrawLabel(dc, x, y, x + width, y + height, FontBold, ColorWhite, label, TextCentred);
}
