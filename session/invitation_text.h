// The invitation's text form: the 32-symbol alphabet, minting symbols from
// random bytes and reading a pasted text. Portable (platform-free).
#pragma once

constexpr int InvitationLength = 26;

// "23456789ABCDEFGHJKLMNPQRSTUVWXYZ": no 0, 1, I or O.
extern const char InvitationAlphabet[33];

// Maps each random byte's low five bits to a symbol; out[26] becomes 0.
void MapInvitationSymbols(const unsigned char random[InvitationLength], char out[InvitationLength + 1]);

// Reads a pasted text into out (26 upper-case symbols and a zero). Line feeds,
// carriage returns, spaces and hyphens are skipped; lower case is folded.
// 1 when exactly 26 symbols were read, else 0; a refused text may leave the
// symbols read so far in out, so a caller holding a secret there wipes it.
int ParseInvitationText(const char* text, char out[InvitationLength + 1]);
