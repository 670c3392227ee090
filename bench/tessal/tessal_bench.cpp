// Tessal LUT extraction against its peer, LittleCMS on the same profiles, intents and flags:
// the four post-render tables of an sRGB render space and default_cmyk.icc output (17 and 31
// grid points), each side building its four transforms (the library's transform cache is
// emptied before each extraction) and running the grids; and the sampling of one grid through
// a transform already built, where the library converts a colour at a time and LittleCMS the
// whole grid in one call.  Each pair reports both times and their ratio (medians of five runs).
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine_bench_instance.h"
#include "tav-cache/tav_tc.h"
#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-cticket/tav_cticket.h"
#include "tav-de/tav_data_extraction_utilities.h"
#include "tav-util/tav_alloc_sem.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::string srgb() { return tav_test_fixture_path(TAV_FIXTURE_SRGB); }
std::string cmyk() { return tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK); }

// A ticket of quality 1 or 3 (17 or 31 points; both give LittleCMS's black point compensation
// and high-resolution precalculation), never released.
tav_cticket* ticket(uint32_t quality) {
  static tavtest::FileCsd* s = tavbench::file_csd(srgb());
  static tavtest::FileCsd* d = tavbench::file_csd(cmyk());
  tavtest::StartedInstance& e = tavbench::engine();
  const uint32_t intents[4] = {};
  tav_cticket* t = nullptr;
  if (!tav_cticket_new(e.inst, e.mem, &e.err, nullptr, nullptr, nullptr, nullptr, &s->csd, intents, 0, 0, 16, 0, 0,
                       &d->csd, 16, 0, 0, 0, 0, 0, 0, 0, 0, quality, 2, &t))
    std::exit(1);
  return t;
}

// Blocks of the driver, reused from one run to the next.
struct Blocks {
  std::vector<std::unique_ptr<uint64_t[]>> held;
  size_t next = 0;
  static TAV_TessalLuts* alloc(void* user, uint64_t bytes, uint32_t, uint32_t) {
    auto* b = static_cast<Blocks*>(user);
    if (b->next == b->held.size()) b->held.emplace_back(new uint64_t[(bytes + 7) / 8]);
    return reinterpret_cast<TAV_TessalLuts*>(b->held[b->next++].get());
  }
};

std::vector<uint16_t> grid(uint32_t n) {
  std::vector<uint16_t> v;
  for (uint32_t r = 0; r < n; ++r)
    for (uint32_t g = 0; g < n; ++g)
      for (uint32_t b = 0; b < n; ++b)
        for (uint32_t k : {r, g, b}) v.push_back(tav_tessal_grid_code(n, k));
  return v;
}

cmsHTRANSFORM raw(cmsUInt32Number intent) {
  cmsHPROFILE s = cmsOpenProfileFromFile(srgb().c_str(), "r"), d = cmsOpenProfileFromFile(cmyk().c_str(), "r");
  cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_16, d, TYPE_CMYK_16, intent,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_HIGHRESPRECALC);
  cmsCloseProfile(s);
  cmsCloseProfile(d);
  if (!t) std::exit(1);
  return t;
}

// Frees every cached engine transform that nothing holds, as a ticket's last release does.
void empty_transform_cache() {
  tav_instance* inst = tavbench::engine().inst;
  tav_alloc_sem_scope held(inst->os, inst->allocator.alloc_sem, 0);
  if (!held.held()) std::abort();
  tav_tc_free_components(inst->tc, 0);
}

void report(benchmark::State& state, std::chrono::duration<double> peer, std::chrono::duration<double> library) {
  const double n = static_cast<double>(state.iterations());
  state.counters["lcms_ms"] = peer.count() * 1e3 / n;
  state.counters["library_ms"] = library.count() * 1e3 / n;
  state.counters["ratio"] = library.count() / peer.count();
}

// Every iteration builds and runs the four intents' grids with LittleCMS, then extracts the
// four tables from scratch, each timed on its own.
void BM_post_render_tables(benchmark::State& state, uint32_t quality) {
  tav_cticket* t = ticket(quality);
  const uint32_t n = tav_tessal_grid_points(t);
  const std::vector<uint16_t> in = grid(n);
  std::vector<uint16_t> out(in.size() / 3 * 4);
  Blocks blocks;
  std::chrono::duration<double> peer{0}, library{0};
  static const cmsUInt32Number kIntents[4] = {INTENT_PERCEPTUAL, INTENT_RELATIVE_COLORIMETRIC, INTENT_SATURATION,
                                              INTENT_ABSOLUTE_COLORIMETRIC};
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    for (cmsUInt32Number intent : kIntents) {
      cmsHTRANSFORM x = raw(intent);
      cmsDoTransform(x, in.data(), out.data(), cmsUInt32Number(in.size() / 3));
      cmsDeleteTransform(x);
    }
    benchmark::DoNotOptimize(out.data());
    const auto t1 = clock_type::now();
    empty_transform_cache();
    const auto t2 = clock_type::now();
    TAV_TessalLuts* tables[4];
    blocks.next = 0;
    if (!tav_cticket_extract_tessal_luts_post_render(t, Blocks::alloc, &blocks, tables)) std::abort();
    benchmark::DoNotOptimize(tables);
    const auto t3 = clock_type::now();
    peer += t1 - t0;
    library += t3 - t2;
  }
  report(state, peer, library);
}

// One 31-point grid through transforms built before the loop.
void BM_sample_grid(benchmark::State& state) {
  tav_cticket* t = ticket(3);
  const std::vector<uint16_t> in = grid(31);
  std::vector<uint16_t> out(in.size() / 3 * 4), samples(out.size());
  cmsHTRANSFORM x = raw(INTENT_PERCEPTUAL);
  uint32_t words[2][4];
  uint8_t ids[2][16];
  CsdPointer* sides[2] = {t->render_csd, t->output_csd};
  for (int i = 0; i < 2; ++i) {
    if (!tav_get_profile_id(t->instance, sides[i], words[i])) std::exit(1);
    tav_profile_id_to_bytes(words[i], ids[i]);
  }
  tav_transform* tx = nullptr;
  if (!tav_transform_create_base(t, sides[0], ids[0], TAV_CS_FORMAT_RGB, 16, 0, 0, 0, sides[1], ids[1],
                                 TAV_CS_FORMAT_CMYK, 16, 0, 0, nullptr, 0, 1, 0, 1, 1, &tx))
    std::exit(1);
  std::chrono::duration<double> peer{0}, library{0};
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    cmsDoTransform(x, in.data(), out.data(), cmsUInt32Number(in.size() / 3));
    benchmark::DoNotOptimize(out.data());
    const auto t1 = clock_type::now();
    if (!tav_sample_transform(t, tx, 31, 3, 4, samples.data())) std::abort();
    benchmark::DoNotOptimize(samples.data());
    const auto t2 = clock_type::now();
    peer += t1 - t0;
    library += t2 - t1;
  }
  report(state, peer, library);
  tav_transform_destroy(t, tx);
  cmsDeleteTransform(x);
}

// Medians of five runs: a shared machine's load moves single runs a lot.
void runs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK_CAPTURE(BM_post_render_tables, grid17, 1u)->Apply(runs);
BENCHMARK_CAPTURE(BM_post_render_tables, grid31, 3u)->Apply(runs);
BENCHMARK(BM_sample_grid)->Apply(runs);

}  // namespace

BENCHMARK_MAIN();
