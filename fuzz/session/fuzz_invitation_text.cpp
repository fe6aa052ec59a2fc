// libFuzzer target: reading a pasted invitation, the one text a viewer's user
// gets from someone else. The text sits in a heap block of exactly its length
// and a zero, the result in one of exactly 27 bytes, so that the sanitizer sees
// any read or write past either. An accepted text must give the 26 symbols it
// holds, upper-cased, and read again the same.
#include "session/invitation_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int IsSeparator(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '-'; }

char Folded(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// The symbols of an accepted text, in order: everything but the separators.
int SameSymbols(const char* text, const char* parsed) {
  int n = 0;
  for (const char* p = text; *p != 0; p++) {
    if (IsSeparator(*p)) continue;
    if (n == InvitationLength || parsed[n] != Folded(*p) || strchr(InvitationAlphabet, parsed[n]) == nullptr)
      return 0;
    n++;
  }
  return n == InvitationLength && parsed[n] == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  char* text = static_cast<char*>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = 0;
  char* parsed = static_cast<char*>(malloc(InvitationLength + 1));
  if (ParseInvitationText(text, parsed)) {
    if (!SameSymbols(text, parsed)) abort();
    char again[InvitationLength + 1];
    if (!ParseInvitationText(parsed, again) || memcmp(again, parsed, sizeof(again)) != 0) abort();
  }
  free(parsed);
  free(text);
  return 0;
}
