// key=value log lines with a UTC timestamp. Field values are written by the callers;
// none comes from a peer except numbers and addresses, so no quoting is needed.
#include "relay/log/log.h"

#include "relay/log/log_output.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

static uint8_t logLevel = LogInfo;
static const char* const LogLevelNames[LogLevelCount] = {"debug", "info", "warn", "error"};

void SetLogLevel(uint8_t level) { logLevel = level; }

int ParseLogLevel(const char* text, uint8_t* level) {
  for (uint8_t i = 0; i < LogLevelCount; i++)
    if (strcmp(text, LogLevelNames[i]) == 0) {
      *level = i;
      return 1;
    }
  return 0;
}

int LogEnabled(uint8_t level) { return level >= logLevel; }

static size_t FormatTimestamp(char* out, size_t size) {
  timespec now;
  tm utc;
  clock_gettime(CLOCK_REALTIME, &now);
  gmtime_r(&now.tv_sec, &utc);
  size_t n = strftime(out, size, "%Y-%m-%dT%H:%M:%S", &utc);
  int more = snprintf(out + n, size - n, ".%03ldZ", now.tv_nsec / 1000000);
  return more > 0 ? n + (size_t)more : n;
}

static void WriteLogLine(uint8_t level, const char* event, const char* fields, va_list args) {
  char line[1024];
  size_t n = strlen("ts=");
  memcpy(line, "ts=", n);
  n += FormatTimestamp(line + n, sizeof(line) - n);
  int head = snprintf(line + n, sizeof(line) - n, " level=%s event=%s ", LogLevelNames[level], event);
  if (head > 0) n += (size_t)head;
  if (n < sizeof(line)) {
    int body = vsnprintf(line + n, sizeof(line) - n, fields, args);
    if (body > 0) n += (size_t)body;
  }
  if (n > sizeof(line) - 1) n = sizeof(line) - 1;  // truncated: still one whole line
  while (n > 0 && line[n - 1] == ' ') n--;
  line[n++] = '\n';
  QueueLogLine(line, (uint32_t)n);
}

static void WriteFormatted(uint8_t level, const char* event, const char* fields, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

static void WriteFormatted(uint8_t level, const char* event, const char* fields, ...) {
  va_list args;
  va_start(args, fields);
  WriteLogLine(level, event, fields, args);
  va_end(args);
}

// Room is kept for the report and one more line, so the report is written as soon as
// the reader catches up, before the lines that follow it.
static void ReportDroppedLines(void) {
  static const uint32_t ReportRoom = 2048;
  uint64_t unsaid = TakeUnsaidLogDrops(ReportRoom);
  if (unsaid == 0) return;
  WriteFormatted(LogWarn, "log_dropped", "lines=%" PRIu64 " note=stderr_was_not_read_fast_enough", unsaid);
}

void FlushRelayLog(void) {
  FlushLogOutput();
  ReportDroppedLines();
}

void LogEvent(uint8_t level, const char* event, const char* fields, ...) {
  if (!LogEnabled(level)) return;
  va_list args;
  ReportDroppedLines();
  va_start(args, fields);
  WriteLogLine(level, event, fields, args);
  va_end(args);
}

void LogAlways(const char* event, const char* fields, ...) {
  va_list args;
  ReportDroppedLines();
  va_start(args, fields);
  WriteLogLine(LogInfo, event, fields, args);
  va_end(args);
}
