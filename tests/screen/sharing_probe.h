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
// "still" is printed and the last picture stays); a photograph-like still
// desktop with a window, that window moving over it, or the whole photograph
// changing, for `value` ms; a still desktop of text. Every picture carries the latency marker: a block
// at the top left whose colour follows the pointer's x position.
enum TestPictureKind {
  PictureStill,
  PictureNoise,
  PictureMoving,
  PicturePhoto,
  PictureWindow,
  PictureVideo,
  PictureText
};
void ShowTestPicture(int kind, int value);

// The marker: eight colours whose components are 0 or 255, the same in
// RGB565 on the viewer's side, one per band of 100 pixels across.
constexpr int MarkerSize = 96;
constexpr int MarkerBandWidth = 100;
inline COLORREF MarkerColour(int band) { return RGB(band & 1 ? 255 : 0, band & 2 ? 255 : 0, band & 4 ? 255 : 0); }
inline uint16_t MarkerPixel(int band) {
  return (uint16_t)((band & 1 ? 0xF800 : 0) | (band & 2 ? 0x07E0 : 0) | (band & 4 ? 0x001F : 0));
}

// sharing_probe_latency.cpp, on the viewer: StartLatencyRun queues a move of
// the host's mouse into the next band, and CheckLatencyMarker, after each
// decoded frame, times it once the marker shows that band's colour and queues
// the next. The figures are the times' count and quantiles in ms.
struct LatencyFigures {
  int count;
  double p50, p99, max;
};
void StartLatencyRun();
void CheckLatencyMarker();
void ResetLatency();
LatencyFigures TakeLatencyFigures();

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
