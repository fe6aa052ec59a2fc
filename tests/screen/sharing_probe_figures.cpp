// The figures each end of the sharing probe prints after its session: the
// host's stage counts and per-picture costs, the viewer's frames and paint
// time, both ends' CPU and memory, and CNG's AES-GCM cost for the frame size.
#include "tests/screen/sharing_probe.h"

#include "screen/host_sharing.h"
#include "session/app_state.h"
#include "session/secure_channel.h"

#include <cstdlib>

// Turns what a finished session left behind into the printed lines of averages, sizes and picture
// hashes. The main thread fills probeCounts while the session runs, and the host's stage totals
// come from hostSharingFigures. Both print functions read these and the frame buffer without a
// lock, so they must run after the session thread has exited and before the next session resets
// the counts. The host then also times AES-GCM on a message of its average frame size.
ProbeCounts probeCounts;

// Only the difference of two readings means anything; Milliseconds divides it by the counter's
// frequency.
int64_t CounterNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

namespace {

// FNV-1a over the picture's bytes.
unsigned long long HashPixels(const uint16_t* pixels, int count) {
  unsigned long long hash = 1469598103934665603ull;
  const unsigned char* bytes = (const unsigned char*)pixels;
  // Two bytes per 16-bit pixel. With a count of 0 the buffer is not touched and the starting value
  // is returned.
  for (int i = 0; i < 2 * count; i++) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

double Milliseconds(int64_t ticks, int count, int64_t frequency) {
  // Average per item: 30000 ticks over 3 items at 10000000 ticks a second give 1.0 ms. A count of
  // 0 gives 0 instead of a division by zero.
  return count > 0 ? 1000.0 * (double)ticks / (double)count / (double)frequency : 0;
}

}  // namespace

// CPU time of the session thread.
double ThreadMilliseconds(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  // Callers keep the largest reading, so the 0 of a failed call cannot lower the figure.
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
  ULARGE_INTEGER k = {{kernel.dwLowDateTime, kernel.dwHighDateTime}};
  ULARGE_INTEGER u = {{user.dwLowDateTime, user.dwHighDateTime}};
  // Thread times come in units of 100 ns, 10000 to the millisecond: 156250 units are 15.625 ms.
  return (double)(k.QuadPart + u.QuadPart) / 10000.0;
}

namespace {

// Sealing and opening one message of the given length with CNG's AES-GCM, in
// ms each: the share of the channel in a frame's send and receive.
void TimeAesGcm(int length, double* sealMs, double* openMs) {
  *sealMs = *openMs = 0;
  if (length <= 0) return;
  unsigned char key[32] = {1};
  unsigned char nonce[12] = {2};
  // The 16 extra bytes leave room for the GCM tag.
  unsigned char* plain = (unsigned char*)calloc((size_t)length + 16, 1);
  unsigned char* sealed = (unsigned char*)calloc((size_t)length + 16, 1);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  constexpr int Rounds = 20;
  int64_t start = CounterNow();
  for (int i = 0; i < Rounds; i++) AesGcmTransform(1, key, nonce, plain, length, sealed);
  int64_t sealed_at = CounterNow();
  // Opening has to follow sealing, because it reads the message the last sealing round left.
  for (int i = 0; i < Rounds; i++) AesGcmTransform(0, key, nonce, sealed, length, plain);
  int64_t opened_at = CounterNow();
  *sealMs = Milliseconds(sealed_at - start, Rounds, frequency.QuadPart);
  *openMs = Milliseconds(opened_at - sealed_at, Rounds, frequency.QuadPart);
  free(plain);
  free(sealed);
}

}  // namespace

void PrintHostFigures() {
  const HostSharingFigures* f = &hostSharingFigures;
  int w = f->lastFrameWidth;
  int h = f->lastFrameHeight;
  int64_t q = f->counterFrequency;
  // Capture, cursor and encode times are averaged over captures, send and copy times over frames
  // sent, so the averages do not add up to one frame's cost when the two counts differ.
  PrintLine(
      "host frames=%d keyframes=%d half=%d refused=%d window1=%d fullwaits=%d keepalives=%d captures=%d "
      "unacked=%d "
      "width=%d height=%d hash=%016llx bytes=%lld capture_ms=%.3f cursor_ms=%.3f encode_ms=%.3f send_ms=%.3f "
      "copy_ms=%.3f thread_ms=%.1f private_start=%zu private_end=%zu hold_min=%lld "
      "link_rate=%lld link_rtt=%lld probes=%d",
      f->frames, f->keyFrames, f->halfFrames, f->refusedFrames, f->windowOfOneFrames, f->fullWindowWaits,
      f->keepAlives, f->captures, f->unacknowledgedAtEnd, w, h, HashPixels(appState.frameBuffer, w * h),
      (long long)f->frameBytes, Milliseconds(f->captureTicks, f->captures, q),
      Milliseconds(f->cursorTicks, f->captures, q), Milliseconds(f->encodeTicks, f->captures, q),
      Milliseconds(f->sendTicks, f->frames, q), Milliseconds(f->copyTicks, f->frames, q),
      probeCounts.threadMilliseconds, probeCounts.privateAtStart, probeCounts.privateAtEnd,
      (long long)f->shortestHoldMilliseconds, (long long)f->linkBytesPerSecond, (long long)f->linkRoundTrip,
      f->probes);
  double sealMs, openMs;
  // Whole-number average: 1000 bytes in 3 frames time a message of 333 bytes. Without frames the
  // length is 0 and both times stay 0.
  TimeAesGcm(f->frames > 0 ? (int)(f->frameBytes / f->frames) : 0, &sealMs, &openMs);
  PrintLine("aes average_frame=%lld seal_ms=%.3f open_ms=%.3f", f->frames > 0 ? (long long)(f->frameBytes / f->frames) : 0LL,
            sealMs, openMs);
}

void PrintViewerFigures() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  int w = appState.frameWidth;
  int h = appState.frameHeight;
  LatencyFigures latency = TakeLatencyFigures();
  // The hash is made as on the host, so identical pixels at the same size print the same value at
  // both ends.
  PrintLine("viewer frames=%d width=%d height=%d hash=%016llx paint_ms=%.3f thread_ms=%.1f private_start=%zu "
            "private_end=%zu latency_n=%d latency_p50=%.1f latency_p99=%.1f latency_max=%.1f",
            probeCounts.viewerFrames, w, h, HashPixels(appState.frameBuffer, w * h),
            Milliseconds(probeCounts.viewerPaintTicks, probeCounts.viewerFrames, frequency.QuadPart), probeCounts.threadMilliseconds,
            probeCounts.privateAtStart, probeCounts.privateAtEnd, latency.count, latency.p50, latency.p99, latency.max);
}
