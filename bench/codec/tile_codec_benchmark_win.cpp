// Tile codec speed on Windows, where Google Benchmark is not built: each
// figure is the median of repeated timed runs (QueryPerformanceCounter), and
// every target and its reference run in turn within one repetition.
#include "codec_bench_figures.h"
#include "codec_bench_pictures.h"
#include "screen/tile_frame.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int Repetitions = 31;

struct BenchInputs {
  std::vector<uint16_t> desktop;
  std::vector<uint16_t> desktopCopy;
  std::vector<uint16_t> changed;
  std::vector<uint16_t> noise;
  std::vector<uint16_t> copy;
  std::vector<uint16_t> frameBuffer;
  std::vector<unsigned char> output;
  std::vector<unsigned char> desktopKeyFrame;
  std::vector<unsigned char> literalsFrame;
  std::vector<unsigned char> runsFrame;
  int packetFramePixels;
};

double CounterSeconds(LONGLONG ticks) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Seconds per call of operation, averaged over calls calls.
template <typename Operation>
double TimeCalls(Operation operation, int calls) {
  const LONGLONG start = Now();
  for (int i = 0; i < calls; ++i) operation();
  return CounterSeconds(Now() - start) / calls;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Medians of target and reference, timed one after the other in every repetition.
template <typename Target, typename Reference>
void TimePair(Target target, Reference reference, int calls, double* targetSeconds,
              double* referenceSeconds) {
  std::vector<double> targets;
  std::vector<double> references;
  target();
  reference();
  for (int r = 0; r < Repetitions; ++r) {
    references.push_back(TimeCalls(reference, calls));
    targets.push_back(TimeCalls(target, calls));
  }
  *targetSeconds = Median(targets);
  *referenceSeconds = Median(references);
}

template <typename Target>
double TimeAlone(Target target, int calls) {
  std::vector<double> times;
  target();
  for (int r = 0; r < Repetitions; ++r) times.push_back(TimeCalls(target, calls));
  return Median(times);
}

void MakeInputs(BenchInputs& in) {
  in.desktop.resize(BenchPixels);
  in.changed.resize(BenchPixels);
  in.noise.resize(BenchPixels);
  in.copy.resize(BenchPixels);
  in.frameBuffer.resize(TileFramePixelCapacity);
  MakeDesktopPicture(in.desktop.data());
  MakeChangedDesktopPicture(in.desktop.data(), in.changed.data());
  MakeNoisePicture(in.noise.data());
  in.desktopCopy = in.desktop;
  in.output.resize(TileFrameMaxEncodedSize(BenchWidth, BenchHeight) + EncodeOutputSlack);
  in.desktopKeyFrame = in.output;
  in.desktopKeyFrame.resize(
      EncodeTileFrame(in.desktopKeyFrame.data(), in.desktop.data(), nullptr, BenchWidth, BenchHeight));
  in.literalsFrame = MakeSinglePixelPacketFrame(0, &in.packetFramePixels);
  in.runsFrame = MakeSinglePixelPacketFrame(1, &in.packetFramePixels);
}

// Decoding a frame that applies onto a picture of its size; 0 when it is rejected.
double TimePacketFrame(BenchInputs& in, const std::vector<unsigned char>& frame) {
  int width = BenchWidth;
  int height = BenchHeight;
  int applied = 1;
  double seconds = TimeAlone(
      [&] {
        applied &= DecodeTileFrameInto(in.frameBuffer.data(), &width, &height, frame.data(),
                                       static_cast<int>(frame.size()));
      },
      10);
  return applied ? seconds : 0;
}

// Volatile sinks keep the compiler from dropping calls whose results go unused.
volatile int32_t resultSink;

void MeasureAll(BenchInputs& in, CodecFigures& f) {
  TimePair(
      [&] {
        resultSink = EncodeTileFrame(in.output.data(), in.desktop.data(), in.desktopCopy.data(), BenchWidth,
                                     BenchHeight);
      },
      [&] { resultSink = memcmp(in.desktop.data(), in.desktopCopy.data(), 2 * BenchPixels); }, 20,
      &f.unchangedSeconds, &f.memcmpSeconds);
  f.desktopKeySeconds = TimeAlone(
      [&] {
        resultSink = EncodeTileFrame(in.output.data(), in.desktop.data(), nullptr, BenchWidth, BenchHeight);
      },
      10);
  f.desktopKeyBytes = static_cast<int>(in.desktopKeyFrame.size());
  TimePair(
      [&] {
        resultSink = EncodeTileFrame(in.output.data(), in.noise.data(), nullptr, BenchWidth, BenchHeight);
      },
      [&] {
        memcpy(in.copy.data(), in.noise.data(), 2 * BenchPixels);
        resultSink = in.copy[BenchPixels / 2];
      },
      10, &f.noiseKeySeconds, &f.memcpySeconds);
  int width = 0;
  int height = 0;
  f.decodeSeconds = TimeAlone(
      [&] {
        resultSink = DecodeTileFrameInto(in.frameBuffer.data(), &width, &height, in.desktopKeyFrame.data(),
                                         static_cast<int>(in.desktopKeyFrame.size()));
      },
      10);
  if (width != BenchWidth) f.decodeSeconds = 0;
  f.literalsDecodeSeconds = TimePacketFrame(in, in.literalsFrame);
  f.runsDecodeSeconds = TimePacketFrame(in, in.runsFrame);
  f.packetFramePixels = in.packetFramePixels;
  f.changedSeconds = TimeAlone(
      [&] {
        resultSink =
            EncodeTileFrame(in.output.data(), in.changed.data(), in.desktop.data(), BenchWidth, BenchHeight);
      },
      20);
  f.changedBytes = resultSink;
}

}  // namespace

int main() {
  BenchInputs inputs;
  MakeInputs(inputs);
  CodecFigures figures = {};
  MeasureAll(inputs, figures);
  PrintCodecFigures(figures);
  std::printf("  (zlib is not part of the Windows build; its figure comes from the native benchmark)\n");
  return 0;
}
