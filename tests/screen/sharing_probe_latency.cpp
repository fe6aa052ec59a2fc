// The viewer's input-to-picture times: a move into the next band of the host's
// marker is queued as the window's mouse handler queues it, and the time runs
// until a decoded frame shows that band's marker colour.
#include "tests/screen/sharing_probe.h"

#include "app/viewer_input.h"
#include "session/app_state.h"
#include "session/message_catalog.h"

#include <cstdlib>

namespace {

constexpr int MaxLatencySamples = 20000;
double latencySamples[MaxLatencySamples];
int latencyCount;
int latencyOn;
int latencyBand;
int64_t latencyStart;

void MoveToNextBand() {
  latencyBand = (latencyBand + 1) % 8;
  int x = MulDiv(latencyBand * MarkerBandWidth + MarkerBandWidth / 2, 65536, 1920);
  EnqueueInput(MsgMouse, MouseMove, x, 32768, 0);
  latencyStart = CounterNow();
}

// The marker's middle pixel in the viewer's frame buffer.
uint16_t MarkerInFrame() {
  AcquireSRWLockExclusive(&appState.frameLock);
  int w = appState.frameWidth;
  int h = appState.frameHeight;
  uint16_t pixel =
      w > 0 && h > 0 ? appState.frameBuffer[(h * MarkerSize / 2 / 1080) * w + w * MarkerSize / 2 / 1920] : 0;
  ReleaseSRWLockExclusive(&appState.frameLock);
  return pixel;
}

int CompareDoubles(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

// The q-th quantile of the sorted samples (nearest rank); 0 without samples.
double Quantile(double q) {
  if (latencyCount == 0) return 0;
  int rank = (int)(q * latencyCount + 0.999999);
  if (rank < 1) rank = 1;
  return latencySamples[rank - 1];
}

}  // namespace

void StartLatencyRun() {
  latencyOn = 1;
  MoveToNextBand();
}

void CheckLatencyMarker() {
  if (!latencyOn || MarkerInFrame() != MarkerPixel(latencyBand)) return;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  if (latencyCount < MaxLatencySamples)
    latencySamples[latencyCount++] = 1000.0 * (double)(CounterNow() - latencyStart) / (double)frequency.QuadPart;
  MoveToNextBand();
}

void ResetLatency() {
  latencyOn = 0;
  latencyCount = 0;
}

LatencyFigures TakeLatencyFigures() {
  qsort(latencySamples, (size_t)latencyCount, sizeof(double), CompareDoubles);
  LatencyFigures figures = {latencyCount, Quantile(0.5), Quantile(0.99),
                            latencyCount > 0 ? latencySamples[latencyCount - 1] : 0.0};
  return figures;
}
