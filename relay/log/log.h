// Event log: one key=value line per event on stderr, queued whole so lines never
// interleave, and written as soon as stderr takes them (see log_output.h).
#pragma once
#include <cstdint>

enum LogLevel : uint8_t { LogDebug, LogInfo, LogWarn, LogError, LogLevelCount };

// Lines below `level` are dropped; "start" and "stop" are written at every level.
void SetLogLevel(uint8_t level);
int ParseLogLevel(const char* text, uint8_t* level);
int LogEnabled(uint8_t level);

// Writes "ts=... level=... event=<event> " followed by the printf-formatted fields.
void LogEvent(uint8_t level, const char* event, const char* fields, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Writes what stderr takes now, and once dropped lines leave room, one line saying how many.
void FlushRelayLog(void);

// Like LogEvent, ignoring the level.
void LogAlways(const char* event, const char* fields, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
