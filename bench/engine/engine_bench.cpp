// Engine pixmap matching against raw cmsDoTransform on the same profiles, formats and
// intent: 16 Mpixel RGB to CMYK at 8 bits, 16 bits, planar, and four threads on one
// transform, and CMYK to CMYK (default_cmyk.icc to the CMYK LUT test profile) at 8 and 16
// bits, where the engine evaluates LittleCMS's optimised grid with its own kernels (targets:
// 8-bit RGB to CMYK at most a third of the raw time, 16-bit and 8-bit CMYK to CMYK at most
// half; planar pixels are gathered and go through the same kernels); and a cold transform (profiles read, transform
// built, first colours matched) against cmsCreateTransform on the same profiles and flags. Each pair runs its raw and
// engine sides alternately inside one loop, timed apart, and prints the engine/raw time ratio.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_input.h"
#include "bench_pair.h"
#include "kcs/kcs_entries.h"
#include "kcs/kcs_types.h"
#include "test_profiles.h"

namespace {

constexpr uint32_t kW = 4096, kH = 4096;  // 16 Mpixel

struct Api {
  kcsPfn_KCS_Initialize init;
  kcsPfn_KCS_CreateColorMatchingXform create;
  kcsPfn_KCS_MatchPixmap match;
  kcsPfn_KCS_MatchColors match_colors;
  kcsPfn_KCS_DisposeXform dispose;
};

const Api& api() {
  static Api a = [] {
    const std::string path = std::string(TAV_TEST_ENGINE_BUNDLE) + "/Contents/MacOS/KolvexCMMC";
    void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) {
      std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
      std::exit(1);
    }
    Api r;
    r.init = reinterpret_cast<kcsPfn_KCS_Initialize>(dlsym(m, "KCS_Initialize"));
    r.create = reinterpret_cast<kcsPfn_KCS_CreateColorMatchingXform>(dlsym(m, "KCS_CreateColorMatchingXform"));
    r.match = reinterpret_cast<kcsPfn_KCS_MatchPixmap>(dlsym(m, "KCS_MatchPixmap"));
    r.match_colors = reinterpret_cast<kcsPfn_KCS_MatchColors>(dlsym(m, "KCS_MatchColors"));
    r.dispose = reinterpret_cast<kcsPfn_KCS_DisposeXform>(dlsym(m, "KCS_DisposeXform"));
    return r;
  }();
  return a;
}

// A stand-in profile written once into a fresh temporary folder, for a fixture that is not installed.
std::string write_temp_profile(const char* name, int (*write)(const char* path)) {
  char tmpl[] = "/tmp/tav_engine_bench_XXXXXX";
  std::string p = std::string(mkdtemp(tmpl)) + "/" + name;
  write(p.c_str());
  return p;
}

std::string cmyk_path() {
  if (const char* p = tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK)) return p;
  static std::string written = write_temp_profile("cmyk_lut.icc", tav_test_write_cmyk_lut_profile);
  return written;
}

std::string srgb_path() {
  if (const char* p = tav_test_fixture_path(TAV_FIXTURE_SRGB)) return p;
  static std::string written = write_temp_profile("srgb.icc", [](const char* path) -> int {
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    const int saved = cmsSaveProfileToFile(h, path);
    cmsCloseProfile(h);
    return saved;
  });
  return written;
}

// The CMYK LUT test profile (written by the test support, not a Debian fixture).
const std::string& cmyk_lut_path() {
  static std::string written = write_temp_profile("cmyk_lut.icc", tav_test_write_cmyk_lut_profile);
  return written;
}

kcsProfileDescriptor path_descriptor(const std::string& path) {
  kcsProfileDescriptor d = {};
  d.kind = kcsProfileLocationPath;
  std::snprintf(d.location.path, sizeof d.location.path, "%s", path.c_str());
  return d;
}

kcsEngineCtx engine_context() {
  static kcsEngineCtx ctx = [] {
    kcsInitInfo info = {};
    info.apiVersion = KCS_API_VERSION;
    unsigned int* c = nullptr;
    if (api().init(&info, nullptr, &c) != kcsSuccess) std::exit(1);
    return c;
  }();
  return ctx;
}

struct Engine {
  kcsEngineCtx ctx = engine_context();
  unsigned char* x = nullptr;
  Engine() {
    kcsProfileDescriptor s = path_descriptor(srgb_path()), d = path_descriptor(cmyk_path());
    if (api().create(ctx, &s, &d, nullptr, &x, nullptr, 0, 0x500, 1) != kcsSuccess) std::exit(1);
  }
};
Engine& engine() {
  static Engine e;
  return e;
}

cmsHTRANSFORM raw(cmsUInt32Number in, cmsUInt32Number out) {
  cmsHPROFILE s = cmsOpenProfileFromFile(srgb_path().c_str(), "r");
  cmsHPROFILE d = cmsOpenProfileFromFile(cmyk_path().c_str(), "r");
  cmsHTRANSFORM t = cmsCreateTransform(s, in, d, out, INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
  cmsCloseProfile(s);
  cmsCloseProfile(d);
  return t;
}

// Output buffers are shared and touched once, so no run pays for first-touch page faults.
template <class T>
std::vector<T>& output() {
  static std::vector<T> v(size_t{kW} * kH * 4, 1);
  return v;
}

template <class T>
std::vector<T>& input() {
  static std::vector<T> v = [] {
    std::vector<T> r(size_t{kW} * kH * 3);
    tavbench::fill_pseudo_random(r);
    return r;
  }();
  return v;
}

kcsPixmap record(void* base, int n, int bits, bool planar, uint32_t rows) {
  kcsPixmap p = {};
  const int s = bits / 8;
  p.channels = static_cast<uint16_t>(n);
  for (int c = 0; c < n; ++c) {
    const size_t ch = static_cast<size_t>(c);
    p.chan[c] = static_cast<uint8_t*>(base) + (planar ? ch * kW * kH * s : ch * s);
    p.bits[c] = static_cast<uint16_t>(bits);
  }
  p.pixelCount = kW * rows;
  p.bytesPerPixel = static_cast<uint16_t>(planar ? s : n * s);
  p.rowBytes = static_cast<int32_t>(planar ? kW * s : kW * n * s);
  p.width = kW;
  p.height = rows;
  return p;
}

// Matches the whole image once as `threads` bands of rows, each on its own thread (one band on
// the caller's thread). `band(src, dst, rows)` does one band.
template <class T, class Band>
void run_bands(int threads, bool planar, Band band) {
  std::vector<T>& in = input<T>();
  std::vector<T>& out = output<T>();
  const uint32_t rows = kH / threads;
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    auto work = [&, t] {
      const size_t first = static_cast<size_t>(t) * rows * kW;
      // Planar bands: the band's rows in every plane (plane stride stays the whole image).
      band(in.data() + (planar ? first : first * 3), out.data() + (planar ? first : first * 4), rows);
    };
    if (threads == 1)
      work();
    else
      ts.emplace_back(work);
  }
  for (auto& th : ts) th.join();
  benchmark::DoNotOptimize(out.data());
}

template <class T>
void match_pair(benchmark::State& state, bool planar, int threads) {
  Engine& e = engine();
  const cmsUInt32Number bytes = sizeof(T);
  const cmsUInt32Number in_fmt = COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(bytes) | PLANAR_SH(planar);
  const cmsUInt32Number out_fmt = COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(bytes) | PLANAR_SH(planar);
  cmsHTRANSFORM t = raw(in_fmt, out_fmt);
  auto raw_pass = [&] {
    run_bands<T>(threads, planar, [&](T* src, T* dst, uint32_t rows) {
      if (planar)
        cmsDoTransformLineStride(t, src, dst, kW, rows, kW * bytes, kW * bytes, kW * kH * bytes, kW * kH * bytes);
      else
        cmsDoTransform(t, src, dst, kW * rows);
    });
  };
  auto engine_pass = [&] {
    run_bands<T>(threads, planar, [&](T* src, T* dst, uint32_t rows) {
      kcsPixmap a = record(src, 3, sizeof(T) * 8, planar, rows);
      kcsPixmap b = record(dst, 4, sizeof(T) * 8, planar, rows);
      if (api().match(e.ctx, e.x, &a, &b, nullptr, 0) != kcsSuccess) std::abort();
    });
  };
  // Once each before timing: the engine builds its transform of this depth pair on first use.
  raw_pass();
  engine_pass();
  tavbench::time_pair(state, "engine", raw_pass, engine_pass);
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH * 2);
  cmsDeleteTransform(t);
}

// CMYK to CMYK: default_cmyk.icc to the CMYK LUT test profile, perceptual with black point
// compensation, on 16 Mpixel of pseudo-random CMYK.
template <class T>
void cmyk_pair(benchmark::State& state) {
  static std::vector<T> in = [] {
    std::vector<T> r(size_t{kW} * kH * 4);
    tavbench::fill_pseudo_random(r);
    return r;
  }();
  std::vector<T>& out = output<T>();
  static unsigned char* x = [] {
    kcsProfileDescriptor s = path_descriptor(cmyk_path()), d = path_descriptor(cmyk_lut_path());
    unsigned char* h = nullptr;
    if (api().create(engine_context(), &s, &d, nullptr, &h, nullptr, 0, 0x500, 1) != kcsSuccess) std::exit(1);
    return h;
  }();
  const cmsUInt32Number fmt = COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(sizeof(T));
  cmsHPROFILE sp = cmsOpenProfileFromFile(cmyk_path().c_str(), "r");
  cmsHPROFILE dp = cmsOpenProfileFromFile(cmyk_lut_path().c_str(), "r");
  cmsHTRANSFORM t = cmsCreateTransform(sp, fmt, dp, fmt, INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
  cmsCloseProfile(sp);
  cmsCloseProfile(dp);
  auto raw_pass = [&] {
    cmsDoTransform(t, in.data(), out.data(), kW * kH);
    benchmark::DoNotOptimize(out.data());
  };
  auto engine_pass = [&] {
    kcsPixmap a = record(in.data(), 4, sizeof(T) * 8, false, kH), b = record(out.data(), 4, sizeof(T) * 8, false, kH);
    if (api().match(engine_context(), x, &a, &b, nullptr, 0) != kcsSuccess) std::abort();
    benchmark::DoNotOptimize(out.data());
  };
  raw_pass();
  engine_pass();
  tavbench::time_pair(state, "engine", raw_pass, engine_pass);
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH * 2);
  cmsDeleteTransform(t);
}

using tavbench::runs;

void BM_pair_cmyk8_to_cmyk8(benchmark::State& s) { cmyk_pair<uint8_t>(s); }
BENCHMARK(BM_pair_cmyk8_to_cmyk8)->Apply(runs)->MinTime(0.5);
void BM_pair_cmyk16_to_cmyk16(benchmark::State& s) { cmyk_pair<uint16_t>(s); }
BENCHMARK(BM_pair_cmyk16_to_cmyk16)->Apply(runs)->MinTime(0.5);

#define PAIR(name, T, planar, threads)                                            \
  void BM_pair_##name(benchmark::State& s) { match_pair<T>(s, planar, threads); } \
  BENCHMARK(BM_pair_##name)->Apply(runs)->MinTime(0.5);

PAIR(rgb8_to_cmyk8, uint8_t, false, 1)
PAIR(rgb16_to_cmyk16, uint16_t, false, 1)
PAIR(planar8, uint8_t, true, 1)
PAIR(rgb8_to_cmyk8_4threads, uint8_t, false, 4)

// A cold transform, sRGB to the CMYK LUT test profile, perceptual with black point
// compensation: both profiles read from their files, the transform built and a few colours
// matched through it (8-bit pixels, or 16-bit colours), then everything released. The raw
// twin opens the same files and calls cmsCreateTransform with the same formats and flags.
constexpr uint32_t kColdPixels = 64;

void cold_engine(int bits) {
  const kcsEngineCtx ctx = engine_context();
  kcsProfileDescriptor s = path_descriptor(srgb_path()), d = path_descriptor(cmyk_lut_path());
  std::vector<uint8_t> in(kColdPixels * 3 * 2, 0x40), out(kColdPixels * 4 * 2);
  unsigned char* x = nullptr;
  if (api().create(ctx, &s, &d, nullptr, &x, nullptr, 0, 0x500, 1) != kcsSuccess) std::abort();
  if (bits == 8) {
    kcsPixmap a = record(in.data(), 3, 8, false, 1), b = record(out.data(), 4, 8, false, 1);
    a.pixelCount = b.pixelCount = a.width = b.width = kColdPixels;
    a.rowBytes = kColdPixels * 3;
    b.rowBytes = kColdPixels * 4;
    if (api().match(ctx, x, &a, &b, nullptr, 0) != kcsSuccess) std::abort();
  } else {
    kcsColor16 c[kColdPixels] = {};
    if (api().match_colors(ctx, x, c, c, kColdPixels) != kcsSuccess) std::abort();
  }
  api().dispose(ctx, x);
  benchmark::DoNotOptimize(out.data());
}

void cold_raw(int bits) {
  std::vector<uint8_t> in(kColdPixels * 3 * 2, 0x40), out(kColdPixels * 4 * 2);
  cmsHPROFILE s = cmsOpenProfileFromFile(srgb_path().c_str(), "r");
  cmsHPROFILE d = cmsOpenProfileFromFile(cmyk_lut_path().c_str(), "r");
  cmsHTRANSFORM t =
      cmsCreateTransform(s, bits == 8 ? TYPE_RGB_8 : TYPE_RGB_16, d, bits == 8 ? TYPE_CMYK_8 : TYPE_CMYK_16,
                         INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
  if (!t) std::abort();
  cmsDoTransform(t, in.data(), out.data(), kColdPixels);
  cmsDeleteTransform(t);
  cmsCloseProfile(s);
  cmsCloseProfile(d);
  benchmark::DoNotOptimize(out.data());
}

#define COLD_PAIR(name, bits)                                            \
  void BM_pair_##name(benchmark::State& s) {                             \
    tavbench::time_pair(                                                 \
        s, "engine", [] { cold_raw(bits); }, [] { cold_engine(bits); }); \
  }                                                                      \
  BENCHMARK(BM_pair_##name)->Apply(runs);

COLD_PAIR(cold_xform_8bit_pixels, 8)
COLD_PAIR(cold_xform_16bit_colors, 16)

// Prints each pair's engine/raw ratio (the median over five repetitions, since a shared
// machine's load moves single runs a lot).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        auto it = r.counters.find("ratio");
        if (it != r.counters.end()) ratios_[r.run_name.function_name] = it->second.value;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\nengine / raw time (matching through %s: 8-bit RGB target <= 0.33, 16-bit RGB and 8-bit CMYK <= 0.5; "
        "cold transforms: target <= 1.2):\n",
        cmyk_path().c_str());
    for (const auto& [name, ratio] : ratios_) std::printf("  %-24s %.3f\n", name.substr(8).c_str(), ratio);
  }

 private:
  std::map<std::string, double> ratios_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
