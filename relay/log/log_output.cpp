// The log buffer and stderr. Lines are written straight away when stderr takes them,
// so while a reader keeps up the log is as immediate as a blocking write. Forwarding
// threads log too: one lock keeps each line whole and the buffer's counts exact.
#include "relay/log/log_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "relay/log/log_buffer.h"

static char logBytes[LogOutputBytes];
static LogBuffer logBuffer = {logBytes, LogOutputBytes, 0, 0, 0, 0};
static int savedFlags = -1;  // stderr's flags before StartLogOutput, when it changed them
static std::mutex logLock;

void StartLogOutput(void) {
  InitLogBuffer(&logBuffer, logBytes, sizeof(logBytes));
  struct stat info;
  if (fstat(STDERR_FILENO, &info) != 0 || S_ISREG(info.st_mode)) return;
  int flags = fcntl(STDERR_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK)) return;
  if (fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK) == 0) savedFlags = flags;
}

static int WriteLogBuffer(void) {
  const char* data = nullptr;
  uint32_t length;
  while ((length = LogBufferSpan(&logBuffer, &data)) > 0) {
    ssize_t n = write(STDERR_FILENO, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n <= 0) {
      ConsumeLogBytes(&logBuffer, length);  // stderr is gone or broken: nothing will take these
      continue;
    }
    ConsumeLogBytes(&logBuffer, (uint32_t)n);
  }
  return 1;
}

int FlushLogOutput(void) {
  std::lock_guard<std::mutex> held(logLock);
  return WriteLogBuffer();
}

void QueueLogLine(const char* line, uint32_t length) {
  std::lock_guard<std::mutex> held(logLock);
  AppendLogLine(&logBuffer, line, length);
  WriteLogBuffer();
}

int LogOutputWaiting(void) {
  std::lock_guard<std::mutex> held(logLock);
  return logBuffer.length > 0;
}

int LogOutputFits(uint32_t length) {
  std::lock_guard<std::mutex> held(logLock);
  return LogBufferFits(&logBuffer, length);
}

uint64_t LogLinesDropped(void) {
  std::lock_guard<std::mutex> held(logLock);
  return logBuffer.droppedTotal;
}

uint64_t TakeUnsaidLogDrops(uint32_t room) {
  std::lock_guard<std::mutex> held(logLock);
  uint64_t unsaid = logBuffer.droppedUnsaid;
  if (unsaid == 0 || !LogBufferFits(&logBuffer, room)) return 0;
  logBuffer.droppedUnsaid = 0;
  return unsaid;
}

static uint64_t MonotonicMs(void) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000ull + (uint64_t)now.tv_nsec / 1000000ull;
}

void FinishLogOutput(int waitMs) {
  uint64_t until = MonotonicMs() + (uint64_t)waitMs;
  while (!FlushLogOutput() && MonotonicMs() < until) {
    pollfd p = {STDERR_FILENO, POLLOUT, 0};
    poll(&p, 1, 50);
  }
  if (savedFlags >= 0) fcntl(STDERR_FILENO, F_SETFL, savedFlags);
  savedFlags = -1;
}
