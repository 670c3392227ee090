// The device components and the transform runners on 16 Mpixel: a component's bitmap
// operation against a direct call of the kernel it holds (the component adds one indirect
// call), and a two-stage chain over the whole bitmap against the same chain row by row in
// chunks of 2048 pixels through an intermediate buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_input.h"
#include "bench_instance.h"
#include "noncolorimetric/tnc_converter.h"
#include "tav-converter/tav-transform-comp/tav-no/tav_no_component.h"
#include "tav-converter/tav-transform/tav_transform_base.h"

namespace {

constexpr int kWidth = 4096, kHeight = 4096;  // 16 Mpixel
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
constexpr int kChunk = 2048;

using tavbench::Instance;
using tavbench::instance;

tav_transform_comp* component(int32_t sf, int32_t sd, int32_t df, int32_t dd) {
  tav_transform_comp* c = nullptr;
  tav_transform_comp_noncolorimetric_create(&instance().inst, sf, sd, 0, 0, df, dd, 0, 0, &instance().err, &c);
  return c;
}

std::vector<uint8_t>& source() {
  static std::vector<uint8_t> s = [] {
    std::vector<uint8_t> v(kPixels * 3);
    tavbench::fill_pseudo_random(v);
    return v;
  }();
  return s;
}

void set_counters(benchmark::State& state, size_t bytes_per_pixel) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels * bytes_per_pixel));
}

// RGB 8 to CMYK 8 with under-colour removal: the kernel itself.
void BM_KernelRgb8ToCmyk8(benchmark::State& state) {
  tnc_converter cv{};
  TNC_converter_init(TNC_RGB, 0, 0, TNC_DEPTH_INDEX_8, 1, TNC_CMYK, 0, 0, TNC_DEPTH_INDEX_8, 1, &tav_ucr, &cv);
  std::vector<uint8_t> dst(kPixels * 4);
  for (auto _ : state) {
    cv.pixseq_kernel(source().data(), dst.data(), kWidth * 3, kWidth * 4, 0, 0, cv.src_depth, cv.dst_depth,
                     cv.format_conv, cv.alpha_conv, cv.src_byte_swap, cv.dst_byte_swap, cv.ucr, cv.weights, kWidth,
                     kHeight);
    benchmark::DoNotOptimize(dst.data());
  }
  set_counters(state, 7);
}
BENCHMARK(BM_KernelRgb8ToCmyk8)->Unit(benchmark::kMillisecond);

// The same through the component's operation.
void BM_ComponentRgb8ToCmyk8(benchmark::State& state) {
  tav_transform_comp* c = component(TNC_RGB, 8, TNC_CMYK, 8);
  std::vector<uint8_t> dst(kPixels * 4);
  for (auto _ : state) {
    c->convert_pixseq_bitmap(c, source().data(), 0, dst.data(), 0, nullptr, kWidth * 3, kWidth * 4, kWidth, kHeight);
    benchmark::DoNotOptimize(dst.data());
  }
  set_counters(state, 7);
  c->destroy(&instance().inst, c);
}
BENCHMARK(BM_ComponentRgb8ToCmyk8)->Unit(benchmark::kMillisecond);

// RGB 8 to BGR 16 to CMYK 16: the whole bitmap, the second stage in place in the destination.
struct Chain {
  tav_transform t{};
  Chain() {
    t.comps[0] = component(TNC_RGB, 8, TNC_BGR, 16);
    t.comps[1] = component(TNC_BGR, 16, TNC_CMYK, 16);
    t.int_bits_per_pixel = 64;
    t.max_depth = 16;
  }
  ~Chain() {
    for (tav_transform_comp* c : t.comps)
      if (c) c->destroy(&instance().inst, c);
  }
};

void BM_ChainWholeBitmap(benchmark::State& state) {
  Chain chain;
  std::vector<uint8_t> dst(kPixels * 8);
  for (auto _ : state) {
    tav_transform_base_pixseq_bitmap(&chain.t, source().data(), dst.data(), kWidth * 3, kWidth * 8, kWidth, kHeight);
    benchmark::DoNotOptimize(dst.data());
  }
  set_counters(state, 11);
}
BENCHMARK(BM_ChainWholeBitmap)->Unit(benchmark::kMillisecond);

// The same chain row by row, in chunks of 2048 pixels through an intermediate buffer.
void BM_ChainRows(benchmark::State& state) {
  Chain chain;
  std::vector<uint8_t> dst(kPixels * 8), mid(kChunk * 8);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; x += kChunk)
        tav_transform_base_pixseq_buffer(&chain.t, source().data() + (static_cast<size_t>(y) * kWidth + x) * 3, 0,
                                         dst.data() + (static_cast<size_t>(y) * kWidth + x) * 8, 0, mid.data(), 0,
                                         nullptr, kChunk);
    benchmark::DoNotOptimize(dst.data());
  }
  set_counters(state, 11);
}
BENCHMARK(BM_ChainRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
