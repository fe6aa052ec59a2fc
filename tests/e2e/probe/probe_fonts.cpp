// The program's five fonts and its one way of drawing a text, as the driver expects them.
#include "probe.h"

#include <cstring>

// Looks fonts up by name in a fixed table, and draws one line of text with whatever font the
// caller has selected into the device context.
struct NamedFont {
  const char* name;
  const char* face;
  int height;
  int weight;
};

static const NamedFont namedFonts[] = {
    {"body", "Segoe UI", 17, 400}, {"bold", "Segoe UI", 17, 650}, {"title", "Segoe UI", 28, 650},
    {"code", "Consolas", 26, 650}, {"edit", "Consolas", 17, 400},
};

HFONT CreateNamedFont(const char* name) {
  for (const NamedFont& f : namedFonts) {
    if (strcmp(f.name, name) != 0) continue;
    // A negative height asks for the character height, without internal leading; the caller owns
    // the new font.
    return CreateFontA(-f.height, 0, 0, 0, f.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, f.face);
  }
  return nullptr;
}

void DrawReferenceText(HDC dc, const char* text, RECT rect, int centred, COLORREF colour) {
  // DT_VCENTER works only together with DT_SINGLELINE; DT_NOPREFIX draws an ampersand as itself.
  UINT flags = DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | (centred ? DT_CENTER : 0);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  DrawTextA(dc, text, -1, &rect, flags);
}
