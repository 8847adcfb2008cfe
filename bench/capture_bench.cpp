// Grabbing 1920x1080 through the X11 backend (MIT-SHM on a local server)
// against the floor: a plain copy of the same number of bytes in memory.
// Needs DISPLAY; bench/run_vision.sh starts an Xvfb for it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "desktop/desktop.h"

namespace {

void BM_Grab1920x1080(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("DISPLAY is not set");
    return;
  }
  for (auto _ : state) {
    auto img = desktop::CaptureRect(desktop::Rect{0, 0, 1920, 1080});
    if (!img.ok()) {
      state.SkipWithError(img.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(img->pix.data());
  }
}
BENCHMARK(BM_Grab1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// The floor: one copy of 1920*1080*4 bytes into a new buffer.
void BM_Memcpy1920x1080(benchmark::State& state) {
  const size_t n = size_t{1920} * 1080 * 4;
  std::vector<uint8_t> src(n, 7);
  for (auto _ : state) {
    std::vector<uint8_t> dst(n);
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_Memcpy1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
