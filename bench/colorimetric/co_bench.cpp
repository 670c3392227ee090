// The colorimetric component against raw cmsDoTransform on the same profiles, intent and flags:
// 16 Mpixel from sRGB to default_cmyk.icc at 8 bits, as one whole-bitmap call (the target: at
// most 1.05 times the raw time), as row calls, with a straight alpha carried and with
// premultiplied alpha.  Prints the component/raw time ratio of each pair.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine_instance.h"
#include "tav-converter/tav-transform-comp/tav_transform_comp_colorimetric.h"
#include "tav-csd/tav_csd.h"

namespace {

constexpr int kW = 4096, kH = 4096;  // 16 Mpixel

std::string srgb() { return tav_test_fixture_path(TAV_FIXTURE_SRGB); }
std::string cmyk() { return tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK); }

tavtest::EngineInstance& instance() {
  static tavtest::EngineInstance* e = [] {
    auto* r = new tavtest::EngineInstance;
    if (!r->start()) {
      std::fprintf(stderr, "cannot start the library over %s\n", TAV_TEST_ENGINE_BUNDLE);
      std::exit(1);
    }
    return r;
  }();
  return *e;
}

// A validated profile CSD, kept for the whole run.
tavtest::FileCsd* csd(const std::string& path) {
  auto* f = new tavtest::FileCsd(path, 0);
  uint8_t valid = 0;
  if (!tav_validate_csd(instance().inst, &f->csd, &instance().err, &valid) || !valid) std::exit(1);
  return f;
}

// Hints 0x512 (quality 1, performance 2): black point compensation, high-resolution
// precalculation; the raw transforms get the same flags.
tav_transform_comp* component(uint8_t alpha, uint8_t premul) {
  static tavtest::FileCsd* s = csd(srgb());
  static tavtest::FileCsd* d = csd(cmyk());
  const float white[3] = {0.9642f, 1.0f, 0.8249f};
  tav_transform_comp* c = nullptr;
  if (!tav_transform_comp_colorimetric_create(instance().inst, &s->csd, nullptr, &d->csd, nullptr, TAV_CS_FORMAT_RGB,
                                              0.0f, TAV_CS_FORMAT_CMYK, 8, 8, 0, nullptr, 0, alpha, premul, 1, 2, 0, 0,
                                              0, nullptr, &instance().err, 0, 1, white, 5000, nullptr, &c))
    std::exit(1);
  return c;
}

cmsHTRANSFORM raw(cmsUInt32Number in, cmsUInt32Number out, cmsUInt32Number extra_flags) {
  cmsHPROFILE s = cmsOpenProfileFromFile(srgb().c_str(), "r");
  cmsHPROFILE d = cmsOpenProfileFromFile(cmyk().c_str(), "r");
  cmsHTRANSFORM t = cmsCreateTransform(s, in, d, out, INTENT_PERCEPTUAL,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_HIGHRESPRECALC | extra_flags);
  cmsCloseProfile(s);
  cmsCloseProfile(d);
  if (!t) std::exit(1);
  return t;
}

// Pseudo-random pixels of n samples; premultiplied ones keep each channel at most the alpha.
const std::vector<uint8_t>& input(int n, bool premul) {
  static std::map<int, std::vector<uint8_t>> made;
  std::vector<uint8_t>& v = made[n * 2 + premul];
  if (v.empty()) {
    v.resize(size_t{kW} * kH * n);
    uint32_t s = 12345;
    for (uint8_t& c : v) {
      s = s * 1664525u + 1013904223u;
      c = static_cast<uint8_t>(s >> 24);
    }
    if (premul)
      for (size_t i = 0; i < v.size(); i += n)
        for (int c = 0; c < n - 1; ++c) v[i + c] = std::min(v[i + c], v[i + n - 1]);
  }
  return v;
}

// Touched once, so that no run pays for first-touch page faults.
std::vector<uint8_t>& output() {
  static std::vector<uint8_t> v(size_t{kW} * kH * 5, 1);
  return v;
}

struct Shape {
  int in_n, out_n;  // samples a pixel
  uint8_t alpha, premul;
  bool rows;  // one call a row (height 1), as the row roads make them
};

void run_component(benchmark::State& state, Shape sh) {
  tav_transform_comp* c = component(sh.alpha, sh.premul);
  uint8_t* in = const_cast<uint8_t*>(input(sh.in_n, sh.premul).data());
  uint8_t* out = output().data();
  const int sstride = kW * sh.in_n, dstride = kW * sh.out_n;
  for (auto _ : state) {
    bool ok = true;
    if (sh.rows) {
      for (int y = 0; y < kH; ++y)
        ok &= c->convert_pixseq_bitmap(c, in + size_t{1} * y * sstride, 0, out + size_t{1} * y * dstride, 0, nullptr, 1,
                                       1, kW, 1);
    } else {
      ok = c->convert_pixseq_bitmap(c, in, 0, out, 0, nullptr, sstride, dstride, kW, kH);
    }
    if (!ok) std::abort();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
  c->destroy(instance().inst, c);
}

void run_raw(benchmark::State& state, Shape sh) {
  const cmsUInt32Number extra = sh.alpha ? EXTRA_SH(1) | PREMUL_SH(sh.premul) : 0;
  cmsHTRANSFORM t =
      raw(COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(1) | extra,
          COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(1) | extra, sh.alpha ? cmsFLAGS_COPY_ALPHA : 0);
  const uint8_t* in = input(sh.in_n, sh.premul).data();
  uint8_t* out = output().data();
  for (auto _ : state) {
    if (sh.rows) {
      for (int y = 0; y < kH; ++y)
        cmsDoTransform(t, in + size_t{1} * y * kW * sh.in_n, out + size_t{1} * y * kW * sh.out_n, kW);
    } else {
      cmsDoTransform(t, in, out, kW * kH);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
  cmsDeleteTransform(t);
}

#define CO_PAIR(name, ...)                                                                \
  void BM_raw_##name(benchmark::State& s) { run_raw(s, Shape{__VA_ARGS__}); }             \
  void BM_component_##name(benchmark::State& s) { run_component(s, Shape{__VA_ARGS__}); } \
  BENCHMARK(BM_raw_##name)                                                                \
      ->Unit(benchmark::kMillisecond)                                                     \
      ->UseRealTime()                                                                     \
      ->MinTime(0.5)                                                                      \
      ->Repetitions(5)                                                                    \
      ->ReportAggregatesOnly(true);                                                       \
  BENCHMARK(BM_component_##name)                                                          \
      ->Unit(benchmark::kMillisecond)                                                     \
      ->UseRealTime()                                                                     \
      ->MinTime(0.5)                                                                      \
      ->Repetitions(5)                                                                    \
      ->ReportAggregatesOnly(true);

CO_PAIR(rgb8_to_cmyk8, 3, 4, 0, 0, false)
CO_PAIR(rgb8_to_cmyk8_rows, 3, 4, 0, 0, true)
CO_PAIR(rgba8_to_cmyka8, 4, 5, 1, 0, false)
CO_PAIR(rgba8_to_cmyka8_premultiplied, 4, 5, 1, 1, false)

// Sets each component run's median time against its raw twin's (medians of five repetitions,
// since a shared machine's load moves single runs a lot).
class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\ncomponent / raw time, sRGB to %s (target for rgb8_to_cmyk8: <= 1.05):\n", cmyk().c_str());
    const std::string prefix = "BM_component_";
    for (const auto& [name, t] : median_) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      const auto raw = median_.find("BM_raw_" + name.substr(prefix.size()));
      if (raw != median_.end() && raw->second > 0)
        std::printf("  %-32s %.3f\n", name.substr(prefix.size()).c_str(), t / raw->second);
    }
  }

 private:
  std::map<std::string, double> median_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  instance().stop();
  return 0;
}
