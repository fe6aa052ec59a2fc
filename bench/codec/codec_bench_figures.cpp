// The codec benchmark's summary table, shared by the native and Windows programs.
#include "codec_bench_figures.h"

#include "codec_bench_pictures.h"

#include <cstdio>

namespace {

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

void PrintCodecFigures(const CodecFigures& f) {
  std::printf("\nTile codec at %d x %d, references measured alongside in this run:\n", BenchWidth,
              BenchHeight);
  if (f.unchangedSeconds > 0 && f.memcmpSeconds > 0) {
    const double ratio = f.unchangedSeconds / f.memcmpSeconds;
    std::printf("  unchanged picture    %8.1f us = %5.2f x memcmp (%.1f us)       target <= 2 x    %s\n",
                f.unchangedSeconds * 1e6, ratio, f.memcmpSeconds * 1e6, Verdict(ratio <= 2.0));
  }
  if (f.desktopKeySeconds > 0) {
    std::printf("  desktop key frame    %8.3f ms, %d bytes                   target <= 2.5 ms %s\n",
                f.desktopKeySeconds * 1e3, f.desktopKeyBytes, Verdict(f.desktopKeySeconds <= 2.5e-3));
  }
  if (f.noiseKeySeconds > 0 && f.memcpySeconds > 0) {
    const double ratio = f.noiseKeySeconds / f.memcpySeconds;
    std::printf("  noise key frame      %8.1f us = %5.2f x memcpy (%.1f us)       target <= 4 x    %s\n",
                f.noiseKeySeconds * 1e6, ratio, f.memcpySeconds * 1e6, Verdict(ratio <= 4.0));
  }
  if (f.decodeSeconds > 0) {
    const double rate = 2.0 * BenchPixels / f.decodeSeconds / 1e9;
    std::printf("  decode desktop key   %8.1f us = %5.2f GB/s of output pixels       target >= 1 GB/s %s\n",
                f.decodeSeconds * 1e6, rate, Verdict(rate >= 1.0));
  }
  const double packetSeconds[2] = {f.literalsDecodeSeconds, f.runsDecodeSeconds};
  const char* packetNames[2] = {"1-pixel literals", "1-pixel runs    "};
  for (int i = 0; i < 2; ++i) {
    if (packetSeconds[i] <= 0) continue;
    const double rate = 2.0 * f.packetFramePixels / packetSeconds[i] / 1e9;
    std::printf("  decode %s %8.1f us = %5.2f GB/s of output pixels (%d px) target >= 1 GB/s %s\n",
                packetNames[i], packetSeconds[i] * 1e6, rate, f.packetFramePixels, Verdict(rate >= 1.0));
  }
  if (f.changedSeconds > 0) {
    std::printf("  5 %% changed desktop  %8.1f us, %d bytes\n", f.changedSeconds * 1e6, f.changedBytes);
  }
  if (f.zlibSeconds > 0 && f.desktopKeyBytes > 0) {
    std::printf("  zlib level 1 (raw)   %8.3f ms, %d bytes: the key frame is %.2f x zlib's size\n",
                f.zlibSeconds * 1e3, f.zlibBytes, static_cast<double>(f.desktopKeyBytes) / f.zlibBytes);
  }
}
