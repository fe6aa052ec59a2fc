// The one static record of process state, its two locks and the shared stop.
// The session-scoped tail runs from `role` through the end of `channel`.
#pragma once

#include "session/message_catalog.h"
#include "session/picture_limits.h"
#include "session/secure_channel.h"
#include "session/win32.h"

#include <cstddef>
#include <cstdint>

constexpr int MaxFrameWidth = MaxPictureWidth;
constexpr int MaxFrameHeight = MaxPictureHeight;
constexpr int InputQueueSize = 256;

struct HitButton {
  RECT rect;
  int id;
};

// appState.role, and the role StartSession is given.
constexpr int RoleViewer = 0;
constexpr int RoleHost = 1;

// appState.consentDecision: what the host's user chose at the consent prompt.
constexpr int ConsentUndecided = 0;
constexpr int ConsentViewOnly = 1;
constexpr int ConsentAllowControl = 2;

enum FontSlot { FontBody = 0, FontBold = 1, FontTitle = 2, FontCode = 3, FontEdit = 4 };

struct AppState {
  // Process lifetime.
  int screenState = Home;
  const char* statusText = "Ready to connect";
  int buttonCount;
  HitButton buttons[8];
  HFONT fonts[5];
  RECT savedWindowRect;
  RECT imageRect;
  uint32_t clipboardSeq;
  char invitationText[27];
  int windowRestyled;
  int closeRequested;
  int hoverButton;
  DWORD consentShownTime;  // GetTickCount when the consent prompt was last shown
  HWND editWindow;
  HWND mainWindow;
  SRWLOCK frameLock;
  SRWLOCK stateLock;

  // Session scope: zeroed by StartSession.
  int role;  // RoleHost or RoleViewer
  int controlGranted;
  int stopRequested;
  int consentDecision;  // ConsentUndecided until the host's user chose
  int queueHead;
  int queueCount;
  int buttonsSent;  // viewer, UI thread: ButtonLeft | ButtonRight whose press went to the queue and release
                    // not yet
  int frameWidth;
  int frameHeight;
  RECT frameChanged;  // picture pixels decoded since the UI last asked for their repaint; under frameLock
  unsigned char invitationKey[27];
  InputEvent inputQueue[InputQueueSize];
  HANDLE inputEvent;  // the viewer's receive loop waits on it; set under stateLock for each queued event and a stop

  uint16_t frameBuffer[MaxFrameWidth * MaxFrameHeight];
  SecureChannel channel;
};

extern AppState appState;

constexpr size_t SessionTailOffset = offsetof(AppState, role);
constexpr size_t SessionTailSize = sizeof(AppState) - offsetof(AppState, role);

// Sets stopRequested and shuts the channel's socket down (never closes it).
void RequestStop();
