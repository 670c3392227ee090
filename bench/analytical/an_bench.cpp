// sRGB 8-bit to Lab 16-bit and Lab 16-bit to sRGB 8-bit on 16 Mpixel: the analytical
// component's chosen kernel against LittleCMS between its built-in sRGB and Lab profiles.
// The ratio counter of the analytical runs is LittleCMS's time over ours in the same run.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench_input.h"
#include "bench_instance.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an.h"

namespace {

// Each direction is timed on the same cached pixels. The shared buffers hold random RGB samples
// and the Lab values LittleCMS makes from them, and both sides read these as input. An analytical
// run creates its component, times the kernel over the iterations, then times a single LittleCMS
// pass for the ratio. The plain LittleCMS runs repeat that same pass in the benchmark loop.
constexpr int kWidth = 4096, kHeight = 4096;  // 16 Mpixel
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

using tavbench::Instance;
using tavbench::instance;

// The in-built Lab D50 body with the whole range of the integer coding.
tav_an_cs lab_body() {
  // A copy, so widening the a and b range here leaves the shared built-in body as it is.
  tav_an_cs lab = tav_analytical_lab_d50;
  lab.a_min = lab.b_min = -128.0f;
  lab.a_max = lab.b_max = 127.0f;
  return lab;
}

tav_transform_comp_analytical* component(bool to_lab) {
  static tav_an_cs srgb{TAV_AN_CS_SRGB, {0.95045f, 1.0f, 1.08905f}, {}, -128, 127, -128, 127};
  static tav_an_cs lab = lab_body();
  tav_transform_comp_analytical* c = nullptr;
  Instance& in = instance();
  if (to_lab)
    tav_transform_comp_analytical_create(&in.inst, &srgb, 0, 8, 0, 0, 0, &lab, 0, 16, 0, 0, 0, &in.err, &c);
  else
    tav_transform_comp_analytical_create(&in.inst, &lab, 0, 16, 0, 0, 0, &srgb, 0, 8, 0, 0, 0, &in.err, &c);
  return c;
}

// The members are allocated before the constructor body runs, so the transform can write straight
// into lab. Deriving lab from rgb means the Lab input holds codes of real sRGB colours and not
// random triples.
struct Buffers {
  std::vector<uint8_t> rgb = std::vector<uint8_t>(kPixels * 3);
  std::vector<uint16_t> lab = std::vector<uint16_t>(kPixels * 3);
  Buffers() {
    tavbench::fill_pseudo_random(rgb);
    cmsHPROFILE s = cmsCreate_sRGBProfile(), l = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_8, l, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsDoTransform(t, rgb.data(), lab.data(), kPixels);
    cmsDeleteTransform(t);
    cmsCloseProfile(s);
    cmsCloseProfile(l);
  }
};

Buffers& buffers() {
  static Buffers b;
  return b;
}

// Only the cmsDoTransform call lies between the clock readings; building the transform and
// zero-filling the outputs stay outside. The shared buffers are read only, and results go to local
// vectors, so repeated passes see the same input.
double lcms_seconds(bool to_lab) {
  Buffers& b = buffers();
  cmsHPROFILE s = cmsCreate_sRGBProfile(), l = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = to_lab ? cmsCreateTransform(s, TYPE_RGB_8, l, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0)
                           : cmsCreateTransform(l, TYPE_Lab_16, s, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  std::vector<uint8_t> rgb(kPixels * 3);
  std::vector<uint16_t> lab(kPixels * 3);
  const auto a = std::chrono::steady_clock::now();
  if (to_lab)
    cmsDoTransform(t, b.rgb.data(), lab.data(), kPixels);
  else
    cmsDoTransform(t, b.lab.data(), rgb.data(), kPixels);
  const auto e = std::chrono::steady_clock::now();
  cmsDeleteTransform(t);
  cmsCloseProfile(s);
  cmsCloseProfile(l);
  return std::chrono::duration<double>(e - a).count();
}

// Fetching the buffers before the loop keeps their one-time filling out of the timings. Row
// strides are in bytes: 4096 * 3 = 12288 for RGB and 4096 * 6 = 24576 for 16-bit Lab, so they swap
// with the direction.
void run_analytical(benchmark::State& state, bool to_lab) {
  Buffers& b = buffers();
  tav_transform_comp_analytical* c = component(to_lab);
  std::vector<uint8_t> rgb(kPixels * 3);
  std::vector<uint16_t> lab(kPixels * 3);
  double ours = 0.0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    if (to_lab)
      c->pixseq_kernel(c, b.rgb.data(), 0, reinterpret_cast<uint8_t*>(lab.data()), 0, kWidth * 3, kWidth * 6, kWidth,
                       kHeight);
    else
      c->pixseq_kernel(c, reinterpret_cast<uint8_t*>(b.lab.data()), 0, rgb.data(), 0, kWidth * 6, kWidth * 3, kWidth,
                       kHeight);
    const auto e = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(e - a).count();
    benchmark::DoNotOptimize(lab.data());
    benchmark::DoNotOptimize(rgb.data());
  }
  ours /= static_cast<double>(state.iterations());
  const double theirs = lcms_seconds(to_lab);
  // Seconds per pass become nanoseconds per pixel: 0.1 s over 16777216 pixels gives about 5.96. A
  // ratio above 1 means the kernel was faster than LittleCMS.
  state.counters["ns_per_pixel"] = ours * 1e9 / kPixels;
  state.counters["lcms_ns_per_pixel"] = theirs * 1e9 / kPixels;
  state.counters["ratio"] = theirs / ours;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
  c->head.destroy(&instance().inst, &c->head);
}

void BM_Analytical_Srgb8ToLab16(benchmark::State& state) { run_analytical(state, true); }
void BM_Analytical_Lab16ToSrgb8(benchmark::State& state) { run_analytical(state, false); }

// The time the benchmark library prints also covers the profile, transform and buffer set-up in
// each iteration. The counter sums only the returned conversion seconds, so it is the figure to
// compare with the analytical runs.
void run_lcms(benchmark::State& state, bool to_lab) {
  double total = 0.0;
  for (auto _ : state) total += lcms_seconds(to_lab);
  state.counters["ns_per_pixel"] = total / static_cast<double>(state.iterations()) * 1e9 / kPixels;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}
void BM_Lcms_Srgb8ToLab16(benchmark::State& state) { run_lcms(state, true); }
void BM_Lcms_Lab16ToSrgb8(benchmark::State& state) { run_lcms(state, false); }

}  // namespace

BENCHMARK(BM_Analytical_Srgb8ToLab16)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Lcms_Srgb8ToLab16)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Analytical_Lab16ToSrgb8)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Lcms_Lab16ToSrgb8)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
