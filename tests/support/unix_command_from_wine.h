// Runs a Linux command from inside the Wine test process (Wine starts Unix
// programs directly) and collects its output, for checks from the X side.
#pragma once

#include <string>

// Runs command through /bin/sh on the same display; its standard output, when
// wanted, lands in *output. Returns the exit status, -1 when it could not run.
int RunUnixCommand(const std::string& command, std::string* output = nullptr);

// The Windows path (Z: drive) of an absolute Linux path.
std::string WindowsPathOf(const std::string& unixPath);
