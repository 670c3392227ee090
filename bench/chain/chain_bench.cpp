// Chains from the component chain builder against raw cmsDoTransform on 16 Mpixel at 8 bits:
// an RGB profile (sRGB.icc) to default_cmyk.icc as one whole-bitmap call and as rows of
// 2048-pixel chunks (the target: at most 1.05 times the raw time), and analytical sRGB to the
// same profile (an untagged image: one engine stage from the body's matrix-shaper profile, by
// the converters' road of 2048-pixel chunks and as one call; the target: at most 1.05 times)
// against LittleCMS from its built-in sRGB.  Each pair is timed in the same iterations and
// reports both times and their ratio (medians of five runs).
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_pair.h"
#include "engine_bench_instance.h"
#include "page_bench.h"
#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-csd/tav_csd.h"
#include "tav-cticket/tav_cticket.h"

namespace {

constexpr int kW = tavbench::kPageW, kH = tavbench::kPageH;
constexpr int kChunk = 2048;  // the converters' row roads convert chunks of this many pixels

using tavbench::cmyk_path;
using tavbench::srgb_path;

tavtest::StartedInstance& instance() { return tavbench::engine(); }
using tavbench::file_csd;

// A ticket as the builder reads it: quality 1 and performance 2 give hints 0x512 (black point
// compensation, high-resolution precalculation), which the raw transforms get as flags.
tav_cticket* ticket() {
  static tav_cticket* t = [] {
    auto* k = new tav_cticket{};
    k->instance = instance().inst;
    k->err = &instance().err;
    k->settings.xform_quality = 1;
    k->settings.xform_performance = 2;
    return k;
  }();
  return t;
}

CsdPointer* analytical_srgb() {
  static CsdPointer* p = [] {
    auto* d = new Csd{};
    d->csd_Type = TAV_CSD_TYPE_ANALYTICAL;
    d->csd_AnalyticalCs = {TAV_AN_CS_SRGB, {0.95045f, 1.0f, 1.08905f}, {0, 0, 0}, -128, 127, -128, 127};
    auto* c = new CsdPointer{};
    c->cp_Csd = d;
    uint8_t valid = 0;
    if (!tav_validate_csd(instance().inst, c, &instance().err, &valid) || !valid) std::exit(1);
    return c;
  }();
  return p;
}

tav_transform* chain(CsdPointer* src, uint32_t intent) {
  static tavtest::FileCsd* d = file_csd(cmyk_path());
  tav_transform* t = nullptr;
  if (!tav_transform_create_base(ticket(), src, nullptr, TAV_CS_FORMAT_RGB, 8, 0, 0, intent, &d->csd, nullptr,
                                 TAV_CS_FORMAT_CMYK, 8, 0, 0, nullptr, 0, 0, 0, 1, 1, &t)) {
    std::fprintf(stderr, "%s\n", TER_error_message(&instance().err));
    std::exit(1);
  }
  return t;
}

enum class Road { kWhole, kChunks };

// The chain as a converter runs it: one whole-bitmap call, or chunks of 2048 pixels through the
// row runner with an intermediate buffer of the size the transform asks for.
bool run(const tav_transform* t, Road road, uint8_t* in, uint8_t* out) {
  if (road == Road::kWhole) return tav_transform_base_pixseq_bitmap(t, in, out, kW * 3, kW * 4, kW, kH);
  static std::vector<uint8_t> inter;
  inter.resize((size_t{kChunk} * t->int_bits_per_pixel + 7) / 8);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; x += kChunk)
      if (!tav_transform_base_pixseq_buffer(t, in + (size_t{1} * y * kW + x) * 3, 0, out + (size_t{1} * y * kW + x) * 4,
                                            0, inter.data(), 0, nullptr, kChunk))
        return false;
  return true;
}

struct Pair {
  bool analytical;  // analytical sRGB source, else sRGB.icc
  Road road;
};

// Every iteration converts the same pixels raw and through the chain, each timed on its own, so
// that both meet the same machine load.
void BM_pair(benchmark::State& state, Pair p) {
  static tavtest::FileCsd* s = file_csd(srgb_path());
  // The profile chain and its raw twin: perceptual with the ticket's flags.  The analytical
  // chain: relative colorimetric (the library's intent 1), one engine stage from the body's
  // matrix-shaper profile with the ticket's flags; LittleCMS converts from its built-in sRGB
  // with the same intent and flags.
  tav_transform* t = p.analytical ? chain(analytical_srgb(), 1) : chain(&s->csd, 0);
  const cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_HIGHRESPRECALC;
  cmsHTRANSFORM r =
      p.analytical
          ? tavbench::raw_rgb_to_cmyk(cmsCreate_sRGBProfile(), INTENT_RELATIVE_COLORIMETRIC, flags)
          : tavbench::raw_rgb_to_cmyk(cmsOpenProfileFromFile(srgb_path().c_str(), "r"), INTENT_PERCEPTUAL, flags);
  uint8_t* in = const_cast<uint8_t*>(tavbench::page_rgb().data());
  uint8_t* out = tavbench::page_cmyk().data();
  tavbench::time_pair(
      state, "chain",
      [&] {
        cmsDoTransform(r, in, out, kW * kH);
        benchmark::DoNotOptimize(out);
      },
      [&] {
        if (!run(t, p.road, in, out)) std::abort();
        benchmark::DoNotOptimize(out);
      });
  state.counters["stages"] = t->num_comps;
  cmsDeleteTransform(r);
  tav_transform_destroy(ticket(), t);
}

using tavbench::runs;

// The target pair is the profile chain as one whole-bitmap call (ratio at most 1.05).
BENCHMARK_CAPTURE(BM_pair, profile_rgb8_to_cmyk8_whole, Pair{false, Road::kWhole})->Apply(runs);
BENCHMARK_CAPTURE(BM_pair, profile_rgb8_to_cmyk8_chunks, Pair{false, Road::kChunks})->Apply(runs);
BENCHMARK_CAPTURE(BM_pair, analytical_srgb8_to_cmyk8_whole, Pair{true, Road::kWhole})->Apply(runs);
BENCHMARK_CAPTURE(BM_pair, analytical_srgb8_to_cmyk8_chunks, Pair{true, Road::kChunks})->Apply(runs);

}  // namespace

BENCHMARK_MAIN();
