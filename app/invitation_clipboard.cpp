// The invitation on the clipboard: copied with the format that keeps it out of
// clipboard history and monitors, and emptied again only while it is our copy.
#include "app/main_window.h"
#include "session/app_state.h"

#include <cstring>

static void SetExclusionFormat() {
  UINT format = RegisterClipboardFormatA("ExcludeClipboardContentFromMonitorProcessing");
  if (format == 0) return;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4);
  // A block the clipboard refused stays ours to free; one it took is never freed here.
  if (block != nullptr && SetClipboardData(format, block) == nullptr) GlobalFree(block);
}

static HGLOBAL CopyInvitationToBlock() {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(appState.invitationText));
  if (block == nullptr) return nullptr;
  void* bytes = GlobalLock(block);
  if (bytes == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  memcpy(bytes, appState.invitationText, sizeof(appState.invitationText));
  GlobalUnlock(block);
  return block;
}

static void ReplaceClipboardContent(HGLOBAL text) {
  EmptyClipboard();
  SetExclusionFormat();
  if (SetClipboardData(CF_TEXT, text) == nullptr) {
    GlobalFree(text);
    return;
  }
  appState.statusText = "Invitation copied";
}

void CopyInvitation() {
  if (!OpenClipboard(appState.mainWindow)) return;
  HGLOBAL text = CopyInvitationToBlock();
  if (text != nullptr) ReplaceClipboardContent(text);
  CloseClipboard();
  // Taken after closing, so that it already counts this copy.
  if (GetClipboardOwner() == appState.mainWindow) appState.clipboardSeq = GetClipboardSequenceNumber();
  RequestRepaint();
}

void WipeInvitation() {
  SecureZeroMemory(appState.invitationText, sizeof(appState.invitationText));
  if (appState.clipboardSeq == 0) return;
  // Still set when the clipboard is busy, so the next wipe tries again.
  if (!OpenClipboard(appState.mainWindow)) return;
  int stillOurCopy =
      GetClipboardSequenceNumber() == appState.clipboardSeq && GetClipboardOwner() == appState.mainWindow;
  if (stillOurCopy) EmptyClipboard();
  CloseClipboard();
  appState.clipboardSeq = 0;
}
