// The clear parts of a sealed frame: the 4-byte length header in front of the
// ciphertext and the 12-byte counter nonce, which is never sent.
// Portable (platform-free).
#pragma once

#include "session/picture_limits.h"

#include <cstdint>

// The largest session message: a MsgScreenFrame, its type byte and the longest TileFrame.
constexpr uint32_t MaxMessageLength = 1 + MaxTileFrameLength;
static_assert(MaxMessageLength == 2888193, "the length limit of a sealed frame is part of the wire format");
constexpr uint32_t SealedHeaderSize = 4;
constexpr uint32_t SealedTagSize = 16;
constexpr uint32_t SealedFrameOverhead = SealedHeaderSize + SealedTagSize;
constexpr uint32_t WireBufferSize = MaxMessageLength + SealedFrameOverhead;
constexpr uint64_t CounterLimit = 0xFFFFFFFFull;  // first counter value never used for a nonce
constexpr int SealedNonceSize = 12;

// Little-endian length; byte 3 is always 0 for a length the channel sends.
void WriteSealedHeader(uint32_t length, unsigned char header[SealedHeaderSize]);
uint32_t ReadSealedHeader(const unsigned char header[SealedHeaderSize]);

// Four zero bytes, then the counter as unsigned 64-bit big-endian.
void BuildCounterNonce(uint64_t counter, unsigned char nonce[SealedNonceSize]);
