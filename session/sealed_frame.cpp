// Byte layout of the sealed frame's header and of its counter nonce.
// Portable (platform-free).
#include "session/sealed_frame.h"

void WriteSealedHeader(uint32_t length, unsigned char header[SealedHeaderSize]) {
  header[0] = (unsigned char)(length & 0xFF);
  header[1] = (unsigned char)((length >> 8) & 0xFF);
  header[2] = (unsigned char)((length >> 16) & 0xFF);
  header[3] = 0;
}

uint32_t ReadSealedHeader(const unsigned char header[SealedHeaderSize]) {
  return (uint32_t)header[0] | (uint32_t)header[1] << 8 | (uint32_t)header[2] << 16 |
         (uint32_t)header[3] << 24;
}

void BuildCounterNonce(uint64_t counter, unsigned char nonce[SealedNonceSize]) {
  for (int i = 0; i < 4; i++) nonce[i] = 0;
  for (int i = 0; i < 8; i++) nonce[11 - i] = (unsigned char)(counter >> (8 * i));
}
