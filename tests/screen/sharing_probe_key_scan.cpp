// The sharing probe's scan for the channel keys left behind: the keys are kept
// masked while the session runs, and looked for in all readable memory once
// teardown is over.
#include "tests/screen/sharing_probe.h"

#include "session/app_state.h"

#include <cstring>

int AllZero(const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (bytes[i] != 0) return 0;
  return 1;
}

namespace {

// The session's channel keys, kept masked so that the probe itself holds no
// copy, to look for in the whole address space once the session has ended:
// wherever a copy was left (a record on a dead stack, a freed buffer), the
// scan finds it.
constexpr int ChannelKeyBytes = 32;
unsigned char maskedKeys[2][ChannelKeyBytes];
int keysKnown;

unsigned char KeyMask(int i) { return (unsigned char)(0xA5 + 37 * i); }

}  // namespace

void RememberKeys() {
  for (int i = 0; i < ChannelKeyBytes; i++) {
    maskedKeys[0][i] = appState.channel.sendKey[i] ^ KeyMask(i);
    maskedKeys[1][i] = appState.channel.recvKey[i] ^ KeyMask(i);
  }
  keysKnown = 1;
}

namespace {

int Readable(const MEMORY_BASIC_INFORMATION* region) {
  DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                   PAGE_EXECUTE_WRITECOPY;
  return region->State == MEM_COMMIT && (region->Protect & readable) != 0 && (region->Protect & PAGE_GUARD) == 0;
}

int CountInRegion(const unsigned char* base, size_t size, const unsigned char* key, const unsigned char* skip) {
  int found = 0;
  const unsigned char* end = base + size;
  for (const unsigned char* at = base; at + ChannelKeyBytes <= end; at++) {
    at = (const unsigned char*)memchr(at, key[0], (size_t)(end - at) - ChannelKeyBytes + 1);
    if (at == nullptr) break;
    if (at != skip && memcmp(at, key, ChannelKeyBytes) == 0 && found++ < 4)
      PrintLine("key_copy at=%p region=%p", (const void*)at, (const void*)base);
  }
  return found;
}

}  // namespace

// Copies of either key anywhere in committed readable memory, but the one
// being compared against.
int CountKeyCopies(size_t* scannedBytes) {
  *scannedBytes = 0;
  if (!keysKnown) return -1;
  unsigned char key[ChannelKeyBytes];
  int found = 0;
  for (int k = 0; k < 2; k++) {
    for (int i = 0; i < ChannelKeyBytes; i++) key[i] = maskedKeys[k][i] ^ KeyMask(i);
    if (AllZero(key, sizeof(key))) continue;
    *scannedBytes = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const unsigned char* at = nullptr; VirtualQuery(at, &region, sizeof(region)) == sizeof(region);
         at = (const unsigned char*)region.BaseAddress + region.RegionSize) {
      if (Readable(&region)) *scannedBytes += region.RegionSize;
      if (Readable(&region)) found += CountInRegion((const unsigned char*)region.BaseAddress, region.RegionSize, key, key);
      if ((const unsigned char*)region.BaseAddress + region.RegionSize <= at) break;
    }
  }
  SecureZeroMemory(key, sizeof(key));
  SecureZeroMemory(maskedKeys, sizeof(maskedKeys));
  keysKnown = 0;
  return found;
}
