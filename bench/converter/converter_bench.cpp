// A pre-render converter from an RGB profile (sRGB.icc) to default_cmyk.icc on a 16 Mpixel
// 8-bit bitmap through tav_convert_bitmap, against raw cmsDoTransform on the same profiles,
// intent and flags: the simple road (one whole-bitmap call) and the by-scanline road with gray
// detection; the engine evaluates LittleCMS's optimised grid with its own kernels, so both
// roads aim at a third of the raw time or less (the gray test reading every pixel adds its
// pass to that).  Also the page as planes to planar CMYK through tav_convert_bitmap_planar,
// against the interleaved road on the same converter and against LittleCMS's planar formats.
// Each pair is timed in the same iterations and reports both times and their ratio (medians of
// five runs).
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_pair.h"
#include "engine_bench_instance.h"
#include "page_bench.h"
#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-converter/tav-converter/tav_converter_bitmap_pixseq.h"
#include "tav-cticket/tav_cticket_ops.h"

namespace {

constexpr int kW = tavbench::kPageW, kH = tavbench::kPageH;

using tavbench::cmyk_path;
using tavbench::srgb_path;

tavtest::StartedInstance& instance() { return tavbench::engine(); }

// A ticket with sRGB.icc (perceptual) for every RGB object and default_cmyk.icc as its 8-bit
// render space; quality 1 and performance 2 give the engine black point compensation and
// high-resolution precalculation, which the raw transform gets as flags.  The second ticket's
// CMY gray threshold of 1 makes every pixel test gray, so that the gray pass reads them all.
tav_cticket* ticket(bool every_pixel_gray = false) {
  static tav_cticket* tickets[2] = {};
  tav_cticket*& t = tickets[every_pixel_gray];
  if (!t)
    t = [&] {
      tavtest::FileCsd* in = tavbench::file_csd(srgb_path());
      tavtest::FileCsd* render = tavbench::file_csd(cmyk_path());
      in->desc.csd_DefaultIntent = 0;
      static input_family_defn rgb{};
      for (auto& d : rgb.defn) d = {&in->csd, 0, 0};
      const uint32_t post[4] = {};
      tav_cticket* k = nullptr;
      if (!tav_cticket_new(instance().inst, instance().mem, &instance().err, &rgb, nullptr, nullptr, nullptr,
                           &render->csd, post, 0, 0, 8, 0, 0, nullptr, 8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, &k)) {
        std::fprintf(stderr, "%s\n", TER_error_message(&instance().err));
        std::exit(1);
      }
      if (every_pixel_gray && !tav_cticket_set_grayscale_detect_mode(k, 1, 1.0f, 1.0f)) std::exit(1);
      return k;
    }();
  return t;
}

struct Pair {
  uint8_t gray_test;
  bool every_pixel_gray;
};

tav_converter* converter(Pair p) {
  tav_converter* c = nullptr;
  uint8_t identical = 0;
  if (!tav_converter_init_pre_render(ticket(p.every_pixel_gray), TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_RGB, nullptr, 8, 0, 0,
                                     8, p.gray_test, nullptr, &identical, &c) ||
      !c) {
    std::fprintf(stderr, "%s\n", TER_error_message(ticket(p.every_pixel_gray)->err));
    std::exit(1);
  }
  return c;
}

// Every iteration converts the same pixels raw and through the converter, each timed on its
// own, so that both meet the same machine load.
void BM_pair(benchmark::State& state, Pair p) {
  tav_converter* c = converter(p);
  const bool scanline = c->pixseq_bitmap_conv == &tav_convert_pixseq_bitmap_by_scanline;
  if (scanline != (p.gray_test != 0)) std::abort();  // the road the pair is named after
  cmsHTRANSFORM r = tavbench::raw_rgb_to_cmyk(cmsOpenProfileFromFile(srgb_path().c_str(), "r"), INTENT_PERCEPTUAL,
                                              cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_HIGHRESPRECALC);
  uint8_t* in = const_cast<uint8_t*>(tavbench::page_rgb().data());
  uint8_t* out = tavbench::page_cmyk().data();
  int32_t gray = 0;
  tavbench::time_pair(
      state, "converter",
      [&] {
        cmsDoTransform(r, in, out, kW * kH);
        benchmark::DoNotOptimize(out);
      },
      [&] {
        if (!tav_convert_bitmap(c, in, out, kW * 3, kW * 4, nullptr, 0, 0, kW, kH, &gray)) std::abort();
        benchmark::DoNotOptimize(out);
      });
  state.counters["gray_result"] = gray;
  cmsDeleteTransform(r);
  tav_converter_destroy(c->ticket, c);
}

// The page as planes: evenly spaced planes in one block, each plane's rows one after the other,
// as LittleCMS's planar formats lay them out.
struct PagePlanes {
  std::vector<uint8_t> rgb = std::vector<uint8_t>(size_t{kW} * kH * 3),
                       cmyk = std::vector<uint8_t>(size_t{kW} * kH * 4, 1);
  uint8_t* src[11] = {};
  uint8_t* dst[11] = {};
  int32_t src_steps[11] = {}, dst_steps[11] = {};
  PagePlanes() {
    const std::vector<uint8_t>& page = tavbench::page_rgb();
    const size_t plane = size_t{kW} * kH;
    for (size_t i = 0; i < plane; ++i)
      for (size_t c = 0; c < 3; ++c) rgb[c * plane + i] = page[i * 3 + c];
    for (int c = 0; c < 3; ++c) src[c] = rgb.data() + c * plane, src_steps[c] = 8;
    for (int c = 0; c < 4; ++c) dst[c] = cmyk.data() + c * plane, dst_steps[c] = 8;
  }
};
PagePlanes& page_planes() {
  static PagePlanes p;
  return p;
}

// Planar 8-bit CMYK out of the planar page through tav_convert_bitmap_planar, against the
// interleaved road on the same converter and pixels (target at most 1.1 times) or against
// LittleCMS's planar formats through cmsDoTransformLineStride on the same profiles (target at
// most 1.05 times).
void BM_planar(benchmark::State& state, Pair p, bool against_lcms) {
  tav_converter* c = converter(p);
  PagePlanes& pp = page_planes();
  cmsHTRANSFORM r = nullptr;
  if (against_lcms) {
    cmsHPROFILE s = cmsOpenProfileFromFile(srgb_path().c_str(), "r");
    cmsHPROFILE d = cmsOpenProfileFromFile(cmyk_path().c_str(), "r");
    r = cmsCreateTransform(s, TYPE_RGB_8_PLANAR, d, TYPE_CMYK_8_PLANAR, INTENT_PERCEPTUAL,
                           cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_HIGHRESPRECALC);
    cmsCloseProfile(s);
    cmsCloseProfile(d);
    if (!r) std::exit(1);
  }
  uint8_t* in = const_cast<uint8_t*>(tavbench::page_rgb().data());
  uint8_t* out = tavbench::page_cmyk().data();
  const cmsUInt32Number plane = cmsUInt32Number(kW) * kH;
  int32_t gray = 0;
  tavbench::time_pair(
      state, "planar",
      [&] {
        if (r)
          cmsDoTransformLineStride(r, pp.rgb.data(), pp.cmyk.data(), kW, kH, kW, kW, plane, plane);
        else if (!tav_convert_bitmap(c, in, out, kW * 3, kW * 4, nullptr, 0, 0, kW, kH, &gray))
          std::abort();
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(pp.cmyk.data());
      },
      [&] {
        if (!tav_convert_bitmap_planar(c, pp.src, pp.dst, kW, kW, pp.src_steps, pp.dst_steps, nullptr, 0, 0, kW, kH,
                                       &gray))
          std::abort();
        benchmark::DoNotOptimize(pp.cmyk.data());
      });
  state.counters["gray_result"] = gray;
  if (r) cmsDeleteTransform(r);
  tav_converter_destroy(c->ticket, c);
}

using tavbench::runs;

// The gray pass stops at the first colour pixel of a random image; with every pixel gray it
// tests them all.
BENCHMARK_CAPTURE(BM_pair, pre_render_rgb8_to_cmyk8_whole, Pair{0, false})->Apply(runs);
BENCHMARK_CAPTURE(BM_pair, pre_render_rgb8_to_cmyk8_by_scanline_gray_test, Pair{1, false})->Apply(runs);
BENCHMARK_CAPTURE(BM_pair, pre_render_rgb8_to_cmyk8_by_scanline_gray_test_every_pixel, Pair{1, true})->Apply(runs);

BENCHMARK_CAPTURE(BM_planar, planar_rgb8_to_cmyk8_whole_vs_interleaved, Pair{0, false}, false)->Apply(runs);
BENCHMARK_CAPTURE(BM_planar, planar_rgb8_to_cmyk8_by_scanline_vs_interleaved, Pair{1, false}, false)->Apply(runs);
BENCHMARK_CAPTURE(BM_planar, planar_rgb8_to_cmyk8_whole_vs_lcms_planar, Pair{0, false}, true)->Apply(runs);
BENCHMARK_CAPTURE(BM_planar, planar_rgb8_to_cmyk8_by_scanline_vs_lcms_planar, Pair{1, false}, true)->Apply(runs);

}  // namespace

BENCHMARK_MAIN();
