// Pasting into the invitation box. Chat programs wrap an invitation over
// several lines, and a single-line edit box keeps only the first line of a
// paste; the box takes the clipboard text here with its line breaks dropped.
#include "app/main_window.h"

// The clipboard text with carriage returns and line feeds left out, at most
// EditTextLimit characters of it; 0-terminated, and its length returned.
static int ReadPastedLines(HWND box, char kept[EditTextLimit + 1]) {
  int n = 0;
  if (OpenClipboard(box)) {
    HANDLE data = GetClipboardData(CF_TEXT);
    const char* text = data != nullptr ? (const char*)GlobalLock(data) : nullptr;
    if (text != nullptr) {
      // Another program's block need not hold its terminating zero.
      SIZE_T size = GlobalSize(data);
      for (SIZE_T i = 0; i < size && text[i] != 0 && n < EditTextLimit; i++)
        if (text[i] != '\r' && text[i] != '\n') kept[n++] = text[i];
      GlobalUnlock(data);
    }
    CloseClipboard();
  }
  kept[n] = 0;
  return n;
}

static void PasteIntoInvitationBox(HWND box) {
  char kept[EditTextLimit + 1];
  // EM_REPLACESEL keeps to the box's limit, counting the text left beside the selection.
  if (ReadPastedLines(box, kept) > 0) SendMessageA(box, EM_REPLACESEL, TRUE, (LPARAM)kept);
  SecureZeroMemory(kept, sizeof(kept));
}

LRESULT CALLBACK InvitationBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  // Ctrl+V, Shift+Insert and the context menu's Paste all arrive as WM_PASTE.
  if (message == WM_PASTE) {
    PasteIntoInvitationBox(box);
    return 0;
  }
  // The window's own procedure was replaced, its class's was not.
  WNDPROC editProc = (WNDPROC)GetClassLongPtrA(box, GCLP_WNDPROC);
  return CallWindowProcA(editProc, box, message, wParam, lParam);
}
