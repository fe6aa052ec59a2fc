// Line-at-a-time reading of a probe's standard input, a byte per read so
// that nothing after a command is taken from a pipe before it is due.
#include "tests/support/command_lines.h"

int ReadCommandLine(HANDLE input, char* line, int size) {
  int length = 0;
  for (;;) {
    char byte;
    DWORD got = 0;
    if (!ReadFile(input, &byte, 1, &got, nullptr) || got == 0) return 0;
    if (byte == '\n') break;
    if (length < size - 1) line[length++] = byte;
  }
  line[length] = 0;
  return 1;
}
