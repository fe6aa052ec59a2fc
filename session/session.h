// Starting, running and ending one session: invitation and keys, the session
// thread and its stages, the teardown that every session ends with.
#pragma once

#include "app/win32.h"

#include <cstdint>

// 'H' or 'V' label, host nonce, viewer nonce: the message of the session-key HMAC.
struct KeyDerivationBlock {
  unsigned char bytes[33];
};
constexpr int KeyLabelOffset = 0;
constexpr int HostNonceOffset = 1;
constexpr int ViewerNonceOffset = 17;

struct RoomId {
  unsigned char bytes[16];
};

// UI thread, Home only: role 1 = host, 0 = viewer.
void StartSession(int role);

// HMAC-SHA256 keyed with the 26 bytes of appState.invitationKey. 1 on success.
int HmacInvitation(const unsigned char* message, int length, unsigned char output[32]);

// Receive time-out R ms, send time-out min(R, 10000) ms.
void SetSocketTimeouts(SOCKET socket, int receiveMilliseconds);

// The session thread procedure started by StartSession.
DWORD WINAPI SessionThread(LPVOID);

// The single exit of every session: close, wipe, post SessionEnded.
void TearDownSession(const char* reason);
