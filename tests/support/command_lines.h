// The probes' command input: their driver writes one command a line to the
// probe's standard input.
#pragma once

#include "session/win32.h"

// Reads the next line of input into line (at most size - 1 characters kept,
// the rest of a longer line dropped, no newline). 0 at the end of input.
int ReadCommandLine(HANDLE input, char* line, int size);
