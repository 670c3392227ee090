// The colorimetric component against raw cmsDoTransform on the same profiles, intent and flags:
// 16 Mpixel from sRGB to default_cmyk.icc at 8 bits, as one whole-bitmap call (the target: at
// most 1.05 times the raw time), as row calls, with a straight alpha carried and with
// premultiplied alpha.  Each pair reports both times and their ratio (medians of five runs).
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_input.h"
#include "bench_pair.h"
#include "engine_bench_instance.h"
#include "tav-converter/tav-transform-comp/tav_transform_comp_colorimetric.h"
#include "tav-csd/tav_csd.h"

namespace {

constexpr int kW = 4096, kH = 4096;  // 16 Mpixel

std::string srgb() { return tav_test_fixture_path(TAV_FIXTURE_SRGB); }
std::string cmyk() { return tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK); }

tavtest::StartedInstance& instance() { return tavbench::engine(); }

// Hints 0x512 (quality 1, performance 2): black point compensation, high-resolution
// precalculation; the raw transforms get the same flags.
tav_transform_comp* component(uint8_t alpha, uint8_t premul) {
  static tavtest::FileCsd* s = tavbench::file_csd(srgb());
  static tavtest::FileCsd* d = tavbench::file_csd(cmyk());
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
    tavbench::fill_pseudo_random(v);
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

// One pair: every iteration converts the same pixels with raw cmsDoTransform and then with the
// component, each timed on its own, so that both meet the same machine load.  The counters are
// the mean times of one conversion and their ratio.
void BM_pair(benchmark::State& state, Shape sh) {
  tav_transform_comp* c = component(sh.alpha, sh.premul);
  const cmsUInt32Number extra = sh.alpha ? EXTRA_SH(1) | PREMUL_SH(sh.premul) : 0;
  cmsHTRANSFORM t =
      raw(COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(1) | extra,
          COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(1) | extra, sh.alpha ? cmsFLAGS_COPY_ALPHA : 0);
  uint8_t* in = const_cast<uint8_t*>(input(sh.in_n, sh.premul).data());
  uint8_t* out = output().data();
  const int sstride = kW * sh.in_n, dstride = kW * sh.out_n;
  tavbench::time_pair(
      state, "component",
      [&] {
        if (sh.rows) {
          for (int y = 0; y < kH; ++y)
            cmsDoTransform(t, in + size_t{1} * y * sstride, out + size_t{1} * y * dstride, kW);
        } else {
          cmsDoTransform(t, in, out, kW * kH);
        }
        benchmark::DoNotOptimize(out);
      },
      [&] {
        bool ok = true;
        if (sh.rows) {
          for (int y = 0; y < kH; ++y)
            ok &= c->convert_pixseq_bitmap(c, in + size_t{1} * y * sstride, 0, out + size_t{1} * y * dstride, 0,
                                           nullptr, 1, 1, kW, 1);
        } else {
          ok = c->convert_pixseq_bitmap(c, in, 0, out, 0, nullptr, sstride, dstride, kW, kH);
        }
        if (!ok) std::abort();
        benchmark::DoNotOptimize(out);
      });
  cmsDeleteTransform(t);
  c->destroy(instance().inst, c);
}

using tavbench::runs;

// The target pair is the whole-bitmap call without alpha (ratio at most 1.05).
BENCHMARK_CAPTURE(BM_pair, rgb8_to_cmyk8, Shape{3, 4, 0, 0, false})->Apply(runs);
BENCHMARK_CAPTURE(BM_pair, rgb8_to_cmyk8_rows, Shape{3, 4, 0, 0, true})->Apply(runs);
BENCHMARK_CAPTURE(BM_pair, rgba8_to_cmyka8, Shape{4, 5, 1, 0, false})->Apply(runs);
BENCHMARK_CAPTURE(BM_pair, rgba8_to_cmyka8_premultiplied, Shape{4, 5, 1, 1, false})->Apply(runs);

}  // namespace

BENCHMARK_MAIN();
