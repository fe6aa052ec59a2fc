// Invitation symbols: minting from random bytes and reading pasted text.
// Portable (platform-free).
#include "session/invitation_text.h"

const char InvitationAlphabet[33] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

static int IsInvitationSymbol(char c) {
  for (int i = 0; i < 32; i++)
    if (InvitationAlphabet[i] == c) return 1;
  return 0;
}

static int IsInvitationSeparator(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '-'; }

void MapInvitationSymbols(const unsigned char random[InvitationLength], char out[InvitationLength + 1]) {
  for (int i = 0; i < InvitationLength; i++) out[i] = InvitationAlphabet[random[i] & 0x1F];
  out[InvitationLength] = 0;
}

int ParseInvitationText(const char* text, char out[InvitationLength + 1]) {
  if (text[0] == 0) {
    out[0] = 0;
    return 0;
  }
  int n = 0;
  for (const char* p = text; *p != 0; p++) {
    char c = *p;
    if (IsInvitationSeparator(c)) continue;
    if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    if (n == InvitationLength) return 0;
    if (!IsInvitationSymbol(c)) return 0;
    out[n++] = c;
  }
  out[n] = 0;
  return n == InvitationLength;
}
