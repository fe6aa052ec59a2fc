// Test support (Linux): a child program with a pipe to its standard input and
// one from its standard output or error, read line by line with a time limit.
// With LUMAVANE_CHILD_LOG_DIR set, every line read is also appended to a log of
// that child there, so that a watchdog can show a hung test's last words.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ChildProcess {
  pid_t pid = -1;
  int input = -1;   // write end of the child's standard input
  int output = -1;  // read end of the captured stream
  int log = -1;     // the child's log of lines read, when LUMAVANE_CHILD_LOG_DIR is set
  std::string pending;
};

// Starts arguments[0] (looked up in PATH) with the other entries as its
// arguments; captureStream 1 captures standard output, 2 standard error, and
// the other stream is discarded. 1 on success.
int StartChild(ChildProcess* child, const std::vector<std::string>& arguments, int captureStream);

// The next line, without its line feed, within the time limit. 0 on time-out or
// when the stream ended first.
int ReadChildLine(ChildProcess* child, int milliseconds, std::string* line);

// Writes the text followed by a line feed to the child's standard input. 1 on success.
int WriteChildLine(ChildProcess* child, const std::string& text);

// Waits for the child to exit; its exit status, or -1 when it had not exited
// within the time limit (it is then killed).
int WaitChild(ChildProcess* child, int milliseconds);

// Kills the child if it still runs and closes both pipes.
void StopChild(ChildProcess* child);
