// The five fonts of the interface, created once and kept for the process.
#include "app/main_window.h"
#include "session/app_state.h"

// A negative height asks for the character height in pixels, not the cell height.
static HFONT CreateInterfaceFont(const char* face, int pixelHeight, int weight) {
  return CreateFontA(-pixelHeight, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, face);
}

void CreateFonts() {
  appState.fonts[FontBody] = CreateInterfaceFont("Segoe UI", 17, 400);
  appState.fonts[FontBold] = CreateInterfaceFont("Segoe UI", 17, 650);
  appState.fonts[FontTitle] = CreateInterfaceFont("Segoe UI", 28, 650);
  appState.fonts[FontCode] = CreateInterfaceFont("Consolas", 26, 650);
  appState.fonts[FontEdit] = CreateInterfaceFont("Consolas", 17, 400);
}
