// The session's encrypted connection: AES-256-GCM sealed frames with counter
// nonces over one TCP socket to the relay.
#pragma once

#include "app/win32.h"

#include <cstdint>

constexpr uint32_t MaxMessageLength = 2888193;              // largest session message
constexpr uint32_t SealedFrameOverhead = 20;                // 4-byte header + 16-byte tag
constexpr uint32_t WireBufferSize = MaxMessageLength + SealedFrameOverhead;
constexpr uint64_t CounterLimit = 0xFFFFFFFFull;            // never used as a nonce counter

struct SecureChannel {
  SOCKET socket;  // INVALID_SOCKET (-1) when there is none
  unsigned char sendKey[32];
  unsigned char recvKey[32];
  unsigned char* plainBuffer;
  unsigned char* wireBuffer;
  uint64_t sendCounter;
  uint64_t recvCounter;
};

// One-shot AES-256-GCM through CNG; the tag lies right after the data. 1 on success.
int AesGcmTransform(int encrypt, const unsigned char* key, const unsigned char* nonce,
                    const unsigned char* input, int length, unsigned char* output);

// Seals one message on appState.channel and sends the whole frame. 1 on success.
int SendSealed(const unsigned char* message, uint32_t length);

// Receives one frame on the given record; the message length (1..maxLength) or 0.
uint32_t ReceiveSealed(SecureChannel* channel, uint32_t maxLength);

// 1 ready, 0 time-out, -1 error or exception. mode 0 = readable, else writable.
int WaitSocket(SOCKET socket, int mode, int milliseconds);
