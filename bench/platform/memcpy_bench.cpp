// The yardstick: memcpy of 64 MiB. Converters report their speed as a ratio
// to this figure on the same machine, so their numbers travel between hosts.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kBytes = size_t{64} << 20;

void BM_Memcpy64MiB(benchmark::State& state) {
  // Both buffers are written once first, so page faults stay out of the timing.
  std::vector<uint8_t> src(kBytes), dst(kBytes);
  for (size_t i = 0; i < kBytes; ++i) src[i] = static_cast<uint8_t>(i * 131u);
  std::memset(dst.data(), 0, kBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
  // One pixel of 4 bytes per 4 bytes moved: the figure converters compare with.
  state.counters["pixels_per_s(rgba8)"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * (kBytes / 4), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Memcpy64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
