// The gamma transform and the RGB-to-gray transform over 16 Mpixel bitmaps, each depth; the
// pixel rate compares with the memcpy yardstick of bench/platform.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-converter/tav-transform/tav_transform_rgb2mono.h"

namespace {

constexpr int32_t kWidth = 4096, kRows = 4096;

void pixels_rate(benchmark::State& state) {
  // The product starts from a double, so iterations times 16,777,216 pixels cannot overflow an
  // integer; kIsRate then divides it by the elapsed time.
  state.counters["pixels_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kRows, benchmark::Counter::kIsRate);
}

// RGB or RGBA, straight or premultiplied, out of place.
void BM_Gamma(benchmark::State& state) {
  const int32_t depth = static_cast<int32_t>(state.range(0));
  const bool alpha = state.range(1) != 0, premul = state.range(2) != 0;
  // Built on the first run and shared by later ones. The ramp is linear and ends at 4095 * 16 =
  // 65520, just under full scale.
  static gamma_table table = [] {
    gamma_table t{};
    for (int i = 0; i < 4096; ++i) t.lut16[i] = static_cast<uint16_t>(i * 16);
    return t;
  }();
  TransformGamma g{};
  g.table = &table;
  g.premul = premul;
  const int32_t channels = alpha ? 4 : 3;
  // Bits round up to whole bytes: 1-bit RGB takes 4096 * 3 / 8 = 1536 bytes a row.
  const int32_t stride = (kWidth * channels * depth + 7) / 8;
  // Both vectors are zero-filled here, so first-touch page faults fall outside the timed loop.
  std::vector<uint8_t> src(size_t(stride) * kRows), dst(src.size());
  std::mt19937 rng(1);
  // Random bytes read as floats could be NaN, infinite or huge, so depth 32 draws values from 0 to
  // 1.
  if (depth == 32) {
    for (size_t k = 0; k + 4 <= src.size(); k += 4) {
      const float f = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
      std::memcpy(&src[k], &f, 4);
    }
  } else {
    for (auto& b : src) b = static_cast<uint8_t>(rng());
  }
  for (auto _ : state) {
    tav_transform_gamma_pixseq_bitmap(&g, src.data(), dst.data(), stride, stride, kWidth, kRows, depth, channels,
                                      alpha);
    benchmark::ClobberMemory();
  }
  pixels_rate(state);
}
// Arguments are depth, alpha, premultiplied. Premultiplied runs are added singly because they need
// an alpha channel.
BENCHMARK(BM_Gamma)
    ->ArgsProduct({{1, 4, 8, 16, 32}, {0, 1}, {0}})
    ->Args({8, 1, 1})
    ->Args({16, 1, 1})
    ->Args({32, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RgbToGray(benchmark::State& state) {
  const int32_t depth = static_cast<int32_t>(state.range(0));
  const bool alpha = state.range(1) != 0;
  transform_rgb2mono m{};
  tav_transform_rgb2mono_get_coef(0, m.weights);
  const int32_t src_stride = (kWidth * (alpha ? 4 : 3) * depth + 7) / 8;
  // Gray keeps the source's alpha, so a pixel has one or two channels.
  const int32_t dst_stride = (kWidth * (alpha ? 2 : 1) * depth + 7) / 8;
  std::vector<uint8_t> src(size_t(src_stride) * kRows), dst(size_t(dst_stride) * kRows);
  std::mt19937 rng(2);
  // The largest float these bytes can form is 0x3F3F3F3F, about 0.747, and none is negative.
  for (auto& b : src) b = static_cast<uint8_t>(rng() & 0x3F);  // small codes and finite floats
  for (auto _ : state) {
    tav_transform_rgb2mono_pixseq_bitmap(&m, src.data(), dst.data(), src_stride, dst_stride, kWidth, kRows, depth,
                                         alpha);
    benchmark::ClobberMemory();
  }
  pixels_rate(state);
}
BENCHMARK(BM_RgbToGray)->ArgsProduct({{4, 8, 16, 32}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
