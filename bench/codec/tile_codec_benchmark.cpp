// Tile codec speed (Google Benchmark): every target is timed in the same
// iterations as its reference (memcmp, memcpy), and the desktop key frame's
// size is set against zlib level 1 on the raw picture.
#include "codec_bench_figures.h"
#include "codec_bench_pictures.h"
#include "screen/tile_frame.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct BenchInputs {
  std::vector<uint16_t> desktop;
  std::vector<uint16_t> desktopCopy;  // a separate identical picture, as the host's previous one is
  std::vector<uint16_t> changed;
  std::vector<uint16_t> noise;
  std::vector<unsigned char> desktopKeyFrame;
  std::vector<unsigned char> literalsFrame;
  std::vector<unsigned char> runsFrame;
  int packetFramePixels;
};

BenchInputs MakeInputs() {
  BenchInputs inputs;
  inputs.desktop.resize(BenchPixels);
  inputs.changed.resize(BenchPixels);
  inputs.noise.resize(BenchPixels);
  MakeDesktopPicture(inputs.desktop.data());
  MakeChangedDesktopPicture(inputs.desktop.data(), inputs.changed.data());
  MakeNoisePicture(inputs.noise.data());
  inputs.desktopCopy = inputs.desktop;
  inputs.desktopKeyFrame.resize(TileFrameMaxEncodedSize(BenchWidth, BenchHeight) + EncodeOutputSlack);
  const int32_t length =
      EncodeTileFrame(inputs.desktopKeyFrame.data(), inputs.desktop.data(), nullptr, BenchWidth, BenchHeight);
  inputs.desktopKeyFrame.resize(length);
  inputs.literalsFrame = MakeSinglePixelPacketFrame(0, &inputs.packetFramePixels);
  inputs.runsFrame = MakeSinglePixelPacketFrame(1, &inputs.packetFramePixels);
  return inputs;
}

const BenchInputs& Inputs() {
  static const BenchInputs inputs = MakeInputs();
  return inputs;
}

unsigned char* OutputArea() {
  static std::vector<unsigned char> output(TileFrameMaxEncodedSize(BenchWidth, BenchHeight) +
                                           EncodeOutputSlack);
  return output.data();
}

CodecFigures figures;

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

int32_t Encode(const std::vector<uint16_t>& pixels, const std::vector<uint16_t>* previous) {
  return EncodeTileFrame(OutputArea(), pixels.data(), previous ? previous->data() : nullptr, BenchWidth,
                         BenchHeight);
}

void UnchangedPicture(benchmark::State& state) {
  const BenchInputs& in = Inputs();
  double encode = 0;
  double reference = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    benchmark::DoNotOptimize(memcmp(in.desktop.data(), in.desktopCopy.data(), 2 * BenchPixels));
    const Clock::time_point t1 = Clock::now();
    benchmark::DoNotOptimize(Encode(in.desktop, &in.desktopCopy));
    const Clock::time_point t2 = Clock::now();
    reference += SecondsBetween(t0, t1);
    encode += SecondsBetween(t1, t2);
    state.SetIterationTime(SecondsBetween(t1, t2));
  }
  state.counters["x_memcmp"] = encode / reference;
  figures.unchangedSeconds = encode / state.iterations();
  figures.memcmpSeconds = reference / state.iterations();
}

void DesktopKeyFrame(benchmark::State& state) {
  const BenchInputs& in = Inputs();
  double encode = 0;
  int32_t length = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    length = Encode(in.desktop, nullptr);
    benchmark::DoNotOptimize(length);
    const Clock::time_point t1 = Clock::now();
    encode += SecondsBetween(t0, t1);
    state.SetIterationTime(SecondsBetween(t0, t1));
  }
  state.counters["bytes"] = length;
  figures.desktopKeySeconds = encode / state.iterations();
  figures.desktopKeyBytes = length;
}

void NoiseKeyFrame(benchmark::State& state) {
  const BenchInputs& in = Inputs();
  static std::vector<uint16_t> copy(BenchPixels);
  double encode = 0;
  double reference = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    memcpy(copy.data(), in.noise.data(), 2 * BenchPixels);
    benchmark::ClobberMemory();
    const Clock::time_point t1 = Clock::now();
    benchmark::DoNotOptimize(Encode(in.noise, nullptr));
    const Clock::time_point t2 = Clock::now();
    reference += SecondsBetween(t0, t1);
    encode += SecondsBetween(t1, t2);
    state.SetIterationTime(SecondsBetween(t1, t2));
  }
  state.counters["x_memcpy"] = encode / reference;
  figures.noiseKeySeconds = encode / state.iterations();
  figures.memcpySeconds = reference / state.iterations();
}

void DecodeDesktopKeyFrame(benchmark::State& state) {
  const BenchInputs& in = Inputs();
  static std::vector<uint16_t> frameBuffer(TileFramePixelCapacity);
  int width = 0;
  int height = 0;
  double decode = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    benchmark::DoNotOptimize(DecodeTileFrameInto(frameBuffer.data(), &width, &height,
                                                 in.desktopKeyFrame.data(),
                                                 static_cast<int>(in.desktopKeyFrame.size())));
    benchmark::ClobberMemory();
    const Clock::time_point t1 = Clock::now();
    decode += SecondsBetween(t0, t1);
    state.SetIterationTime(SecondsBetween(t0, t1));
  }
  if (width != BenchWidth) state.SkipWithError("the key frame was rejected");
  state.SetBytesProcessed(state.iterations() * 2 * int64_t{BenchPixels});
  figures.decodeSeconds = decode / state.iterations();
}

// A frame that applies onto a picture of its size, as the 1-pixel packet frames do.
double DecodeOntoPicture(benchmark::State& state, const std::vector<unsigned char>& frame) {
  static std::vector<uint16_t> frameBuffer(TileFramePixelCapacity);
  int width = BenchWidth;
  int height = BenchHeight;
  int applied = 1;
  double decode = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    applied &= DecodeTileFrameInto(frameBuffer.data(), &width, &height, frame.data(), static_cast<int>(frame.size()));
    benchmark::ClobberMemory();
    const Clock::time_point t1 = Clock::now();
    decode += SecondsBetween(t0, t1);
    state.SetIterationTime(SecondsBetween(t0, t1));
  }
  if (!applied) state.SkipWithError("the frame was rejected");
  state.SetBytesProcessed(state.iterations() * 2 * int64_t{Inputs().packetFramePixels});
  figures.packetFramePixels = Inputs().packetFramePixels;
  return applied ? decode / state.iterations() : 0;
}

void DecodeSinglePixelLiterals(benchmark::State& state) {
  figures.literalsDecodeSeconds = DecodeOntoPicture(state, Inputs().literalsFrame);
}

void DecodeSinglePixelRuns(benchmark::State& state) {
  figures.runsDecodeSeconds = DecodeOntoPicture(state, Inputs().runsFrame);
}

void ChangedDesktop(benchmark::State& state) {
  const BenchInputs& in = Inputs();
  double encode = 0;
  int32_t length = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    length = Encode(in.changed, &in.desktop);
    benchmark::DoNotOptimize(length);
    const Clock::time_point t1 = Clock::now();
    encode += SecondsBetween(t0, t1);
    state.SetIterationTime(SecondsBetween(t0, t1));
  }
  state.counters["bytes"] = length;
  figures.changedSeconds = encode / state.iterations();
  figures.changedBytes = length;
}

void ZlibLevel1Desktop(benchmark::State& state) {
  const BenchInputs& in = Inputs();
  static std::vector<unsigned char> compressed(compressBound(2 * BenchPixels));
  double seconds = 0;
  uLongf length = 0;
  for (auto _ : state) {
    length = static_cast<uLongf>(compressed.size());
    const Clock::time_point t0 = Clock::now();
    const int result = compress2(compressed.data(), &length,
                                 reinterpret_cast<const Bytef*>(in.desktop.data()), 2 * BenchPixels, 1);
    const Clock::time_point t1 = Clock::now();
    if (result != Z_OK) state.SkipWithError("compress2 failed");
    seconds += SecondsBetween(t0, t1);
    state.SetIterationTime(SecondsBetween(t0, t1));
  }
  state.counters["bytes"] = static_cast<double>(length);
  figures.zlibSeconds = seconds / state.iterations();
  figures.zlibBytes = static_cast<int>(length);
}

BENCHMARK(UnchangedPicture)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DesktopKeyFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(NoiseKeyFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeDesktopKeyFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeSinglePixelLiterals)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeSinglePixelRuns)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ChangedDesktop)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ZlibLevel1Desktop)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintCodecFigures(figures);
  return 0;
}
