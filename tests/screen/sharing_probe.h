// The pieces of the sharing probe (sharing_probe.cpp, one end of a real
// sharing session under Wine): its output lines, the test pictures the host
// shows, the counts of the process's resources, the scan for copies of the
// channel keys left after teardown, and the figures each end prints.
#pragma once

#include "session/win32.h"

#include <cstddef>
#include <cstdint>

// One output line, flushed at once (the native driver reads them as they come).
void PrintLine(const char* format, ...);

// sharing_probe_pictures.cpp: a topmost window over the whole screen showing
// still picture `value`, or noise or a moving picture for `value` ms (then
// "still" is printed and the last picture stays).
enum TestPictureKind { PictureStill, PictureNoise, PictureMoving };
void ShowTestPicture(int kind, int value);

// sharing_probe_resources.cpp: private bytes, and one "LABEL handles=..." line
// with every kernel, GDI and USER object count and the threads.
size_t PrivateBytes();
void PrintResources(const char* label);

// sharing_probe_key_scan.cpp: RememberKeys keeps the channel's keys masked
// while the session runs; CountKeyCopies, once it has ended, counts their
// copies anywhere in readable memory (-1 when none were remembered) and forgets them.
int AllZero(const unsigned char* bytes, size_t count);
void RememberKeys();
int CountKeyCopies(size_t* scannedBytes);

// sharing_probe_figures.cpp: what one session counted, and the line of
// figures each end prints once its session thread has exited.
struct ProbeCounts {
  int viewerFrames;
  int64_t viewerPaintTicks;
  // Private bytes sampled every second while sharing or viewing: the sample 3
  // seconds in, when every buffer of the stage exists, and the last one before
  // the session ended. The session thread's CPU time is sampled alongside
  // (Wine reports none for a thread that has exited).
  size_t privateAtStart;
  size_t privateAtEnd;
  double threadMilliseconds;
};
extern ProbeCounts probeCounts;

int64_t CounterNow();
double ThreadMilliseconds(HANDLE thread);
void PrintHostFigures();
void PrintViewerFigures();
