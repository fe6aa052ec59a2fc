// Sending and receiving sealed frames on a channel record. Header, ciphertext and
// tag share one contiguous buffer; a frame's body is read only after its header
// passed the length test, and its plaintext is handed on only after its tag verified.
#include "session/app_state.h"
#include "session/secure_channel.h"

int SendSealedOn(SecureChannel* channel, const unsigned char* message, uint32_t length) {
  if (length == 0 || length > MaxMessageLength) return 0;
  if (channel->sendCounter >= CounterLimit) return 0;
  unsigned char nonce[SealedNonceSize];
  BuildCounterNonce(channel->sendCounter, nonce);
  channel->sendCounter++;
  WriteSealedHeader(length, channel->wireBuffer);
  if (!AesGcmTransform(1, channel->sendKey, nonce, message, (int)length,
                       channel->wireBuffer + SealedHeaderSize))
    return 0;
  return SendAll(channel->socket, channel->wireBuffer, length + SealedFrameOverhead);
}

int SendSealed(const unsigned char* message, uint32_t length) { return SendSealedOn(&appState.channel, message, length); }

uint32_t ReceiveSealed(SecureChannel* channel, uint32_t maxLength) {
  if (channel->recvCounter >= CounterLimit) return 0;
  if (!ReceiveExactly(channel->socket, channel->wireBuffer, SealedHeaderSize)) return 0;
  uint32_t length = ReadSealedHeader(channel->wireBuffer);
  // The frame format's own bound also holds for a caller that passes a larger limit.
  if (length == 0 || length > maxLength || length > MaxMessageLength) return 0;
  unsigned char nonce[SealedNonceSize];
  BuildCounterNonce(channel->recvCounter, nonce);
  channel->recvCounter++;
  if (!ReceiveExactly(channel->socket, channel->wireBuffer, length + SealedTagSize)) return 0;
  if (!AesGcmTransform(0, channel->recvKey, nonce, channel->wireBuffer, (int)length, channel->plainBuffer))
    return 0;
  return length;
}
