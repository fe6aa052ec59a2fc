// The sharing probe's counts of its own resources: private bytes, threads,
// kernel, GDI and USER objects, read where Wine answers them.
#include "tests/screen/sharing_probe.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdlib>

size_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*)&counters, sizeof(counters))) return 0;
  // Wine leaves PrivateUsage at 0; PagefileUsage is the same figure on Windows.
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

namespace {

DWORD ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  DWORD count = 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) count++;
  CloseHandle(snapshot);
  return count;
}

// Wine answers GetProcessHandleCount and GetGuiResources with 0: the kernel
// objects are counted from the system's handle table instead, and the
// windows (the USER objects that can pile up here) one by one.
struct SystemHandleEntry {
  ULONG ownerPid;
  BYTE objectType;
  BYTE handleFlags;
  USHORT handleValue;
  PVOID objectPointer;
  ULONG accessMask;
};
struct SystemHandleTable {
  ULONG count;
  SystemHandleEntry entries[1];
};
constexpr int SystemHandleInformation = 16;
constexpr LONG StatusInfoLengthMismatch = (LONG)0xC0000004;

DWORD SystemTableHandles() {
  using QueryFunction = LONG(WINAPI*)(int, PVOID, ULONG, PULONG);
  QueryFunction query =
      (QueryFunction)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
  if (query == nullptr) return 0;
  ULONG size = 1 << 16;
  for (int attempt = 0; attempt < 8; attempt++) {
    SystemHandleTable* table = (SystemHandleTable*)malloc(size);
    if (table == nullptr) return 0;
    ULONG needed = 0;
    LONG status = query(SystemHandleInformation, table, size, &needed);
    DWORD count = 0;
    if (status == 0)
      for (ULONG i = 0; i < table->count; i++)
        if (table->entries[i].ownerPid == GetCurrentProcessId()) count++;
    free(table);
    if (status != StatusInfoLengthMismatch) return count;
    size = needed > size ? needed + 4096 : size * 2;
  }
  return 0;
}

// GDI objects from the GDI handle table the process environment block points
// to (at 0xF8 on x64): 65536 entries of 24 bytes, the owner's process id at
// byte 8 and the object type at byte 14, 0 for a free entry. Wine keeps the
// table per process and may leave the owner 0.
constexpr size_t GdiTableOffset = 0xF8;
constexpr int GdiTableEntries = 0x10000;
constexpr int GdiEntryBytes = 24;

struct ProcessBasics {
  LONG exitStatus;
  PVOID environmentBlock;
  ULONG_PTR affinityMask;
  LONG basePriority;
  ULONG_PTR processId;
  ULONG_PTR parentProcessId;
};

DWORD GdiTableObjects() {
  using QueryFunction = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  QueryFunction query =
      (QueryFunction)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess");
  ProcessBasics basics = {};
  if (query == nullptr || query(GetCurrentProcess(), 0, &basics, sizeof(basics), nullptr) != 0) return 0;
  const unsigned char* peb = (const unsigned char*)basics.environmentBlock;
  const unsigned char* table = *(const unsigned char* const*)(peb + GdiTableOffset);
  if (table == nullptr) return 0;
  USHORT pid = (USHORT)GetCurrentProcessId();
  DWORD count = 0;
  for (int i = 0; i < GdiTableEntries; i++) {
    const unsigned char* entry = table + (size_t)i * GdiEntryBytes;
    USHORT owner = (USHORT)(entry[8] | entry[9] << 8);
    if (entry[14] != 0 && (owner == pid || owner == 0)) count++;
  }
  return count;
}

BOOL CALLBACK CountOwnWindow(HWND window, LPARAM count) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == GetCurrentProcessId()) (*(DWORD*)count)++;
  return TRUE;
}

DWORD WindowCount() {
  DWORD count = 0;
  EnumWindows(CountOwnWindow, (LPARAM)&count);
  for (HWND window = FindWindowExA(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
       window = FindWindowExA(HWND_MESSAGE, window, nullptr, nullptr))
    CountOwnWindow(window, (LPARAM)&count);
  return count;
}

}  // namespace

void PrintResources(const char* label) {
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  PrintLine("%s handles=%lu table_handles=%lu gdi=%lu gdi_table=%lu user=%lu windows=%lu threads=%lu private=%zu",
            label, (unsigned long)handles, (unsigned long)SystemTableHandles(),
            (unsigned long)GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), (unsigned long)GdiTableObjects(),
            (unsigned long)GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS), (unsigned long)WindowCount(),
            (unsigned long)ThreadCount(), PrivateBytes());
}
