// Lumavane.exe itself: it starts with its window on the home screen and ends
// with exit code 0 when closed, and it carries its manifest and version
// information.
#include "tests/support/unix_command_from_wine.h"

#include "session/win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the built program as a child process, finds its window from outside by process id and class
// name, closes it and reads the exit code. The other two tests don't start it: they read the
// manifest and the version resource out of the file. ProgramPath gives the three tests the same
// Windows path of the executable.
std::string ProgramPath() { return WindowsPathOf(LUMAVANE_EXE); }

struct WindowSearch {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK FindProgramWindow(HWND window, LPARAM parameter) {
  WindowSearch* search = (WindowSearch*)parameter;
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char className[32] = {};
  GetClassNameA(window, className, sizeof(className));
  // TRUE goes on to the next window, so one that belongs to another process, has another class or
  // isn't shown yet is passed over. After a match FALSE ends the search and EnumWindows itself
  // returns FALSE, which is why the caller looks at found.
  if (owner != search->processId || strcmp(className, "Lumavane") != 0 || !IsWindowVisible(window))
    return TRUE;
  search->found = window;
  return FALSE;
}

TEST(Program, StartsOnHomeAndExitsWithZeroWhenClosed) {
  std::string commandLine = "\"" + ProgramPath() + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process));
  WindowSearch search = {process.dwProcessId, nullptr};
  ULONGLONG start = GetTickCount64();
  while (search.found == nullptr && GetTickCount64() - start < 60000) {
    EnumWindows(FindProgramWindow, (LPARAM)&search);
    if (search.found == nullptr) Sleep(50);
  }
  // Not an assertion: the process has to be ended and its handles closed below even when no window
  // came up.
  EXPECT_NE(search.found, nullptr) << "no visible Lumavane window";
  if (search.found != nullptr) {
    RECT client;
    GetClientRect(search.found, &client);
    EXPECT_EQ(client.right, 760);
    EXPECT_EQ(client.bottom, 476);
    PostMessageA(search.found, WM_CLOSE, 0, 0);
  } else {
    TerminateProcess(process.hProcess, 99);
  }
  // The exit code is final once the process has ended; before that GetExitCodeProcess reports
  // STILL_ACTIVE. The starting 99 keeps a failed query from passing as 0.
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

TEST(Program, ManifestDeclaresDpiAwarenessAndTheSupportedWindows) {
  HMODULE module = LoadLibraryExA(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
  ASSERT_NE(resource, nullptr);
  const char* text = (const char*)LockResource(LoadResource(module, resource));
  // A resource has a size but no terminator of its own, and its memory goes away with the module,
  // so the text is copied by length before FreeLibrary.
  std::string manifest(text, SizeofResource(module, resource));
  FreeLibrary(module);
  EXPECT_NE(manifest.find(
                "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>"),
            std::string::npos);
  EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos)
      << "Windows 10 and 11";
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
}

std::string VersionString(const std::string& block, const char* name) {
  void* value = nullptr;
  UINT length = 0;
  std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
  // value points into block, so the string is returned as a copy. A missing name gives an empty
  // string, which fails the caller's comparison instead of reading a null pointer.
  if (!VerQueryValueA(block.data(), path.c_str(), &value, &length) || length == 0) return "";
  return std::string((const char*)value);
}

TEST(Program, VersionInformationSaysWhatTheProgramIs) {
  std::string path = ProgramPath();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, &block[0]));
  EXPECT_EQ(VersionString(block, "ProductName"), "Lumavane");
  EXPECT_EQ(VersionString(block, "FileDescription"), "Lumavane remote support");
  EXPECT_EQ(VersionString(block, "OriginalFilename"), "Lumavane.exe");
  EXPECT_FALSE(VersionString(block, "FileVersion").empty());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", (void**)&fixed, &length));
  EXPECT_EQ(fixed->dwFileType, (DWORD)VFT_APP);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
}

}  // namespace
