// One session's own stages: invitation and keys, the relay handshake, the
// approval, and the teardown that every session ends with. The session thread
// that runs them, and the screen's stages after them, is app/session_start.h.
#pragma once

#include "session/win32.h"

#include <cstdint>

// 'H' or 'V' label, host nonce, viewer nonce: the message of the session-key HMAC.
struct KeyDerivationBlock {
  unsigned char bytes[33];
};
constexpr int KeyLabelOffset = 0;
constexpr int HostNonceOffset = 1;
constexpr int ViewerNonceOffset = 17;
constexpr int SessionNonceSize = 16;

struct RoomId {
  unsigned char bytes[16];
};

// StartSession (app/session_start.h) reads the edit box into a buffer of this
// size (at most 95 characters).
constexpr int PastedTextSize = 96;

// Host: 26 random symbols into appState.invitationText. On failure shows
// "Random generator unavailable" and changes nothing else. 1 on success.
int MintInvitation();

// Viewer: reads the edit box into text and its invitation into
// appState.invitationText. On a malformed text shows "Enter a valid
// 26-character invitation" and changes nothing else. 1 on success.
int ParseInvitation(char text[PastedTextSize]);

// Zeroes the session-scoped tail of appState, then sets role, copies the 26
// symbols of invitationText into invitationKey and marks the channel socketless.
void ResetSessionState(int role);

// HMAC-SHA256 through CNG with any key; the path HmacInvitation takes. 1 on success.
int HmacSha256(const unsigned char* key, int keyLength, const unsigned char* message, int length,
               unsigned char output[32]);

// HMAC-SHA256 keyed with the 26 bytes of appState.invitationKey. 1 on success.
int HmacInvitation(const unsigned char* message, int length, unsigned char output[32]);

// The first 16 bytes of HmacInvitation over "LVS1 room". 1 on success.
int ComputeRoomId(RoomId* room);

// Session thread, both nonces in place: writes the label and derives
// appState.channel's sendKey and recvKey in appState.role's order (host 'H'
// then 'V', viewer 'V' then 'H'), stopping at the first failure; then zeroes
// the 26 key bytes of invitationKey whatever the outcome. 1 on success.
int DeriveSessionKeys(KeyDerivationBlock* block);

// Receive time-out R ms, send time-out min(R, 10000) ms.
void SetSocketTimeouts(SOCKET socket, int receiveMilliseconds);

// The session thread's stages, in the order it runs them. Each returns null when
// it hands over to the next, else the reason the session ends with.
// Buffers, relay connection, hello and replies, nonces and keys.
const char* RunRelayHandshake();
// Resolves RelayHost:RelayPort (IPv4), connects without blocking for at most
// 60 waits of 100 ms, reading the stop flag between them, and leaves the socket
// in channel blocking with TCP_NODELAY and 10-second time-outs. 1 when it stands
// and no stop was requested.
int ConnectToRelay();
// Viewer: sends the request and waits for the grant; sets controlGranted.
const char* RunViewerApproval();
// Host: waits for the request and the local decision, sends the grant;
// *controlAllowed is the access level granted.
const char* RunHostApproval(int* controlAllowed);
// Then the host's sharing stage or the viewer's receive loop (screen/sharing_stages.h).

// Session thread side of the fields the UI steers, each read under stateLock.
int IsStopRequested();
int ReadConsentDecision();
// Stores the new socket under stateLock so that RequestStop can reach it.
void PublishChannelSocket(SOCKET socket);
// WM_APP_SESSION to mainWindow with a new screen state and a constant sentence.
void PostSessionState(int screenState, const char* sentence);

// The single exit of every session: close, wipe, post SessionEnded.
void TearDownSession(const char* reason);
