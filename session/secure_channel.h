// The session's encrypted connection: AES-256-GCM sealed frames with counter
// nonces over one TCP socket to the relay.
#pragma once

#include "session/sealed_frame.h"
#include "session/win32.h"

#include <cstdint>

struct SecureChannel {
  SOCKET socket;  // INVALID_SOCKET (-1) when there is none
  unsigned char sendKey[32];
  unsigned char recvKey[32];
  unsigned char* plainBuffer;  // at least the largest message the record's reader accepts
  unsigned char* wireBuffer;   // at least that plus SealedFrameOverhead
  uint64_t sendCounter;
  uint64_t recvCounter;
};

// One-shot AES-256-GCM through CNG; the tag lies right after the data (written
// at output + length when sealing, read at input + length when opening). A failed
// open leaves output zeroed. 1 on success, 0 on any failure, a tag mismatch included.
int AesGcmTransform(int encrypt, const unsigned char* key, const unsigned char* nonce,
                    const unsigned char* input, int length, unsigned char* output);

// Seals one message of 1..MaxMessageLength bytes on the given record and sends
// the whole frame. 1 on success. A counter value, once taken, is spent.
int SendSealedOn(SecureChannel* channel, const unsigned char* message, uint32_t length);
// SendSealedOn sealing into `wire` (at least length + SealedFrameOverhead bytes)
// instead of wireBuffer, which may hold a frame that is still arriving.
int SendSealedThrough(SecureChannel* channel, unsigned char* wire, const unsigned char* message,
                      uint32_t length);
// SendSealedOn on appState.channel, the session thread's record.
int SendSealed(const unsigned char* message, uint32_t length);

// Receives one frame on the given record; the message length (1..maxLength) with
// the plaintext at the start of plainBuffer, or 0. A header that announces 0 or
// more than maxLength is refused after its 4 bytes, with recvCounter unchanged.
uint32_t ReceiveSealed(SecureChannel* channel, uint32_t maxLength);

// How far the frame being received has come, for a reader that takes a frame
// in pieces and does other work between them. All zero between frames.
struct SealedReception {
  uint32_t headerBytes;  // of the header, so far
  uint32_t length;       // the message length the header announced, once it is whole
  uint32_t bodyBytes;    // of the ciphertext and tag, so far
};

// ReceiveSealed in pieces: one receive call on a socket that is ready to be
// read, so it does not wait for the rest of the frame. 0 on any failure
// ReceiveSealed refuses; otherwise 1, with *messageLength the message length
// once the frame is whole and opened (the plaintext at the start of
// plainBuffer, and the record ready for the next frame), else 0.
int ReceiveSealedPiece(SecureChannel* channel, SealedReception* reception, uint32_t maxLength,
                       uint32_t* messageLength);

// Shuts the socket down in both directions and cancels any call another
// thread is blocked in on it (Wine does not always end one on shutdown alone).
void ShutDownSharedSocket(SOCKET socket);

// 1 ready, 0 time-out, -1 error or exception. mode 0 = readable, else writable.
int WaitSocket(SOCKET socket, int mode, int milliseconds);

// Blocking send of all count bytes, and receive of exactly count bytes, within
// the socket's time-outs. 1 when every byte went through; 0 when a call failed,
// timed out or the connection ended first.
int SendAll(SOCKET socket, const unsigned char* bytes, uint32_t count);
int ReceiveExactly(SOCKET socket, unsigned char* bytes, uint32_t count);
