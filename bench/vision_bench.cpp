// Fingerprint and upload JPEG timings (Google Benchmark).
#include <benchmark/benchmark.h>

#include "screenlike.h"
#include "vision/encode.h"
#include "vision/hash.h"
#include "vision/resample.h"

namespace {

// The cost must not depend on the frame's size.
void BM_Fingerprint(benchmark::State& state) {
  // The frame is built once, outside the timed loop, at the size given by the two Args.
  base::Image img = benchimg::ScreenLike(state.range(0), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(vision::Of(&img));
}
// 3840x2160 has 108 times the pixels of 320x240 (8294400 against 76800), so similar times bear out
// the rule above.
BENCHMARK(BM_Fingerprint)->Args({320, 240})->Args({3840, 2160})->Unit(benchmark::kNanosecond);

void BM_EncodeJPEG(benchmark::State& state) {
  base::Image img = benchimg::ScreenLike(state.range(0), state.range(1));
  // Each pass encodes the same frame anew; the two large sizes contrast with BM_EncodeOnly's
  // 1280x720 input.
  for (auto _ : state) benchmark::DoNotOptimize(vision::EncodeJPEG(&img, 1280, 75));
}
BENCHMARK(BM_EncodeJPEG)
    ->Args({2560, 1440})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Resample(benchmark::State& state) {
  base::Image img = benchimg::ScreenLike(state.range(0), state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(vision::ResampleRGB(img, 1280, 720, static_cast<int>(state.range(2))));
  }
}
// Each size runs with 1 and with 2 as ResampleRGB's last argument, taken from the third Arg.
BENCHMARK(BM_Resample)
    ->Args({2560, 1440, 1})
    ->Args({2560, 1440, 2})
    ->Args({3840, 2160, 1})
    ->Args({3840, 2160, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The encoder alone, on an image already at the target size.
void BM_EncodeOnly(benchmark::State& state) {
  base::Image img = benchimg::ScreenLike(1280, 720);
  for (auto _ : state) benchmark::DoNotOptimize(vision::EncodeJPEG(&img, 1280, 75));
}
BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
