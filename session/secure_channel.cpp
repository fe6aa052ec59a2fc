// Sending and receiving sealed frames on a channel record. Header, ciphertext and
// tag share one contiguous buffer; a frame's body is read only after its header
// passed the length test, and its plaintext is handed on only after its tag verified.
#include "session/app_state.h"
#include "session/secure_channel.h"

int SendSealedThrough(SecureChannel* channel, unsigned char* wire, const unsigned char* message,
                      uint32_t length) {
  if (length == 0 || length > MaxMessageLength) return 0;
  if (channel->sendCounter >= CounterLimit) return 0;
  unsigned char nonce[SealedNonceSize];
  BuildCounterNonce(channel->sendCounter, nonce);
  channel->sendCounter++;
  WriteSealedHeader(length, wire);
  if (!AesGcmTransform(1, channel->sendKey, nonce, message, (int)length, wire + SealedHeaderSize)) return 0;
  return SendAll(channel->socket, wire, length + SealedFrameOverhead);
}

int SendSealedOn(SecureChannel* channel, const unsigned char* message, uint32_t length) {
  return SendSealedThrough(channel, channel->wireBuffer, message, length);
}

int SendSealed(const unsigned char* message, uint32_t length) {
  return SendSealedOn(&appState.channel, message, length);
}

// The frame format's own bound also holds for a caller that passes a larger limit.
static int AnnouncedLengthAccepted(uint32_t length, uint32_t maxLength) {
  return length != 0 && length <= maxLength && length <= MaxMessageLength;
}

// Opens the body and tag that stand at the start of the wire buffer into the plain buffer,
// under the next receive counter.
static int OpenReceivedBody(SecureChannel* channel, uint32_t length) {
  unsigned char nonce[SealedNonceSize];
  BuildCounterNonce(channel->recvCounter, nonce);
  channel->recvCounter++;
  return AesGcmTransform(0, channel->recvKey, nonce, channel->wireBuffer, (int)length, channel->plainBuffer);
}

uint32_t ReceiveSealed(SecureChannel* channel, uint32_t maxLength) {
  if (channel->recvCounter >= CounterLimit) return 0;
  if (!ReceiveExactly(channel->socket, channel->wireBuffer, SealedHeaderSize)) return 0;
  uint32_t length = ReadSealedHeader(channel->wireBuffer);
  if (!AnnouncedLengthAccepted(length, maxLength)) return 0;
  if (!ReceiveExactly(channel->socket, channel->wireBuffer, length + SealedTagSize)) return 0;
  return OpenReceivedBody(channel, length) ? length : 0;
}

// One receive call for the header's missing bytes; once it is whole, its length is tested.
static int ReceiveHeaderPiece(SecureChannel* channel, SealedReception* reception, uint32_t maxLength) {
  int got = recv(channel->socket, (char*)channel->wireBuffer + reception->headerBytes,
                 (int)(SealedHeaderSize - reception->headerBytes), 0);
  if (got <= 0) return 0;
  reception->headerBytes += (uint32_t)got;
  if (reception->headerBytes < SealedHeaderSize) return 1;
  reception->length = ReadSealedHeader(channel->wireBuffer);
  return AnnouncedLengthAccepted(reception->length, maxLength);
}

int ReceiveSealedPiece(SecureChannel* channel, SealedReception* reception, uint32_t maxLength,
                       uint32_t* messageLength) {
  *messageLength = 0;
  if (channel->recvCounter >= CounterLimit) return 0;
  if (reception->headerBytes < SealedHeaderSize) return ReceiveHeaderPiece(channel, reception, maxLength);
  // The header's bytes are not needed any more: the body takes the buffer from its start.
  uint32_t bodyLength = reception->length + SealedTagSize;
  int got = recv(channel->socket, (char*)channel->wireBuffer + reception->bodyBytes,
                 (int)(bodyLength - reception->bodyBytes), 0);
  if (got <= 0) return 0;
  reception->bodyBytes += (uint32_t)got;
  if (reception->bodyBytes < bodyLength) return 1;
  uint32_t length = reception->length;
  *reception = {};
  if (!OpenReceivedBody(channel, length)) return 0;
  *messageLength = length;
  return 1;
}
