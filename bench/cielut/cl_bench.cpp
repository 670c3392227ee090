// A 4-D CMYK grid of 17 nodes a side to XYZ on a 16 Mpixel bitmap of 8-bit samples, written as
// 16-bit PCS-coded XYZ: the CIE LUT component (the kernel it chooses, and its scalar block
// path) against LittleCMS evaluating the same grid as the CLUT stage of a device link's
// pipeline (unoptimised, so the stage itself is evaluated; and, for reference, the transform
// LittleCMS optimises by its own rules).  The ratio counters are LittleCMS's time over ours,
// measured in the same run.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench_input.h"
#include "bench_instance.h"
#include "tav-converter/tav-transform-comp/tav-cl/tav_cl_core.h"

namespace {

constexpr int kWidth = 4096, kHeight = 4096;  // 16 Mpixel
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
constexpr int kPoints = 17, kK = 10;

// A naive printer: each ink absorbs a band of the XYZ white, black absorbs all.
void printer(const double* cmyk, double* xyz) {
  const double w[3] = {0.9642, 1.0, 0.82491};
  const double k = 1 - 0.9 * cmyk[3];
  xyz[0] = w[0] * k * (1 - 0.8 * cmyk[0]) * (1 - 0.3 * cmyk[1]);
  xyz[1] = w[1] * k * (1 - 0.3 * cmyk[0]) * (1 - 0.8 * cmyk[1]) * (1 - 0.1 * cmyk[2]);
  xyz[2] = w[2] * k * (1 - 0.2 * cmyk[1]) * (1 - 0.85 * cmyk[2]);
}

struct Set {
  tav_cielut_header header{};
  std::vector<float> curves[10];
  std::vector<uint8_t> grid;
  tav_cielut_data data{};
  Set() {
    header.k = kK;
    const float d50[3] = {0.9642f, 1.0f, 0.82491f};
    std::memcpy(header.white, d50, sizeof d50);
    for (int i = 0; i < 3; ++i) header.matrix_a[4 * i] = header.matrix_b[4 * i] = 1.0f;
    std::memset(header.grid_points, kPoints, 4);
    for (auto& c : curves) {
      c.resize(size_t(1) << kK);
      for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<float>(i) / static_cast<float>(c.size() - 1);
    }
    grid.resize(size_t(kPoints) * kPoints * kPoints * kPoints * 3);
    for (size_t n = 0; n < grid.size() / 3; ++n) {
      double in[4], out[3];
      size_t r = n;
      for (int i = 3; i >= 0; --i, r /= kPoints) in[i] = static_cast<double>(r % kPoints) / (kPoints - 1);
      printer(in, out);
      for (int j = 0; j < 3; ++j) grid[3 * n + j] = static_cast<uint8_t>(std::lround(255 * out[j]));
    }
    data.header = &header;
    for (int i = 0; i < 3; ++i) data.curve_a[i] = curves[i].data(), data.curve_b[i] = curves[3 + i].data();
    for (int i = 0; i < 4; ++i) data.curve_c[i] = curves[6 + i].data();
    data.grid = grid.data();
  }
};

struct Fixture {
  Set set;
  tav_transform_comp_cieluts* comp = nullptr;
  std::vector<uint8_t> cmyk = std::vector<uint8_t>(kPixels * 4);
  std::vector<uint16_t> xyz = std::vector<uint16_t>(kPixels * 3);
  Fixture() {
    tavbench::Instance& in = tavbench::instance();
    tav_transform_comp_cieluts_create(&in.inst, TAV_CIELUTS_GRID4, &set.data, 8, 0, 0, 0.9642f, 1.0f, 0.82491f, 16, 1,
                                      1, &in.err, &comp);
    tavbench::fill_pseudo_random(cmyk);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The same grid as a 16-bit CLUT stage (node bytes times 257, so node values are equal) in the
// A2B0 of a CMYK to XYZ device link.
double lcms_seconds(bool optimise) {
  Fixture& f = fixture();
  std::vector<cmsUInt16Number> table(f.set.grid.size());
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<cmsUInt16Number>(f.set.grid[i] * 257);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocCLut16bit(nullptr, kPoints, 4, 3, table.data()));
  cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
  cmsSetDeviceClass(link, cmsSigLinkClass);
  cmsSetColorSpace(link, cmsSigCmykData);
  cmsSetPCS(link, cmsSigXYZData);
  cmsWriteTag(link, cmsSigAToB0Tag, lut);
  cmsHTRANSFORM t = cmsCreateTransform(link, TYPE_CMYK_8, nullptr, TYPE_XYZ_16, INTENT_PERCEPTUAL,
                                       cmsFLAGS_NOCACHE | (optimise ? 0 : cmsFLAGS_NOOPTIMIZE));
  std::vector<uint16_t> out(kPixels * 3);
  const auto a = std::chrono::steady_clock::now();
  cmsDoTransform(t, f.cmyk.data(), out.data(), kPixels);
  const auto e = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(out.data());
  cmsDeleteTransform(t);
  cmsCloseProfile(link);
  cmsPipelineFree(lut);
  return std::chrono::duration<double>(e - a).count();
}

void run(benchmark::State& state, bool vector) {
  Fixture& f = fixture();
  double ours = 0.0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    tav_cl::pixseq(f.comp, vector, f.cmyk.data(), 0, reinterpret_cast<uint8_t*>(f.xyz.data()), 0, kWidth * 4,
                   kWidth * 6, kWidth, kHeight);
    const auto e = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(e - a).count();
    benchmark::DoNotOptimize(f.xyz.data());
  }
  ours /= static_cast<double>(state.iterations());
  const double stage = lcms_seconds(false), optimised = lcms_seconds(true);
  state.counters["ns_per_pixel"] = ours * 1e9 / kPixels;
  state.counters["lcms_stage_ns_per_pixel"] = stage * 1e9 / kPixels;
  state.counters["lcms_optimised_ns_per_pixel"] = optimised * 1e9 / kPixels;
  state.counters["ratio"] = stage / ours;
  state.counters["ratio_optimised"] = optimised / ours;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}

void BM_CieLut_Cmyk8ToXyz16(benchmark::State& state) { run(state, true); }
void BM_CieLut_Cmyk8ToXyz16_Scalar(benchmark::State& state) { run(state, false); }

}  // namespace

BENCHMARK(BM_CieLut_Cmyk8ToXyz16)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CieLut_Cmyk8ToXyz16_Scalar)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
