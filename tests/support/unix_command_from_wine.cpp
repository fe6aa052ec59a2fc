// Linux commands run from the Wine test process. Wine hands back no process
// handle to wait on for a Unix program, so the command renames a status file
// into place when it has finished and the caller waits for that file.
#include "tests/support/unix_command_from_wine.h"

#include "session/win32.h"

#include <cstdio>
#include <fstream>
#include <sstream>

std::string WindowsPathOf(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Windows process ids repeat across Wine prefixes, so the names carry a random token.
static std::string ScratchPrefix() {
  static unsigned long long token = 0;
  static int calls = 0;
  if (token == 0) BCryptGenRandom(nullptr, (PUCHAR)&token, sizeof(token), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  char name[96];
  snprintf(name, sizeof(name), "/tmp/lumavane-app-test-%016llx-%d", token, ++calls);
  return name;
}

static std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(WindowsPathOf(path), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

static bool WaitForFile(const std::string& path, int timeoutMilliseconds) {
  std::string windowsPath = WindowsPathOf(path);
  ULONGLONG start = GetTickCount64();
  while (GetFileAttributesA(windowsPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() - start > (ULONGLONG)timeoutMilliseconds) return false;
    Sleep(10);
  }
  return true;
}

int RunUnixCommand(const std::string& command, std::string* output) {
  std::string prefix = ScratchPrefix();
  std::string out = prefix + ".out", status = prefix + ".status";
  // Double quotes delimit the shell's argument on the Windows command line; the command uses single quotes.
  std::string line = "/bin/sh -c \"(" + command + ") >" + out + " 2>/dev/null; echo $? >" + status +
                     ".tmp; mv " + status + ".tmp " + status + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return -1;
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (!WaitForFile(status, 60000)) return -1;
  int code = atoi(ReadWholeFile(status).c_str());
  if (output != nullptr) *output = ReadWholeFile(out);
  DeleteFileA(WindowsPathOf(out).c_str());
  DeleteFileA(WindowsPathOf(status).c_str());
  return code;
}
