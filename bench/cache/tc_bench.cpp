// Building an engine transform for a CMYK LUT profile (cold: the engine reads both profiles
// and LittleCMS builds and optimises the pipeline) against finding it in the transform cache.
// Prints the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "kolvex_settings.h"
#include "tav-cache/tav_kolvex_transform.h"
#include "tav-cache/tav_tc.h"
#include "test_instance.h"

namespace {

// Both benchmarks share one library instance, started on first use; a failed start ends the
// process. The cold run creates and destroys a transform in each iteration, while the hit run
// caches one beforehand and then only finds and releases it. Both also convert one colour, so work
// put off until first use is counted. The reporter collects their times as they finish and prints
// the quotient at the end.
tavtest::StartedInstance* env() {
  static tavtest::StartedInstance* e = [] {
    auto* x = new tavtest::StartedInstance(tavtest::StartedOptions{.platform = tavtest::Platform::kPlain});
    if (!x->start() || !x->write_profiles()) {
      std::fprintf(stderr, "cannot start the library instance: %s\n", TER_error_message(&x->err));
      std::exit(1);
    }
    return x;
  }();
  return e;
}

const uint8_t kSrcId[16] = {1}, kDstId[16] = {2};
const uint32_t kHints = 0x512;  // quality 1, performance 2, black point compensation

std::string srgb() { return tav_test_fixture_path(TAV_FIXTURE_SRGB); }

// The settings use the same arguments as the look-up in the hit benchmark; change both together,
// or the look-up may no longer match. The result starts as null, which callers test for failure.
tav_kolvex_transform* create(tavtest::FileCsd& src, tavtest::FileCsd& dst, TER_Instance* err) {
  tav_kolvex_transform* t = nullptr;
  const tav_kolvex_settings s = tavtest::kolvex_settings(0, kHints);
  tav_kolvex_transform_create(env()->inst, &src.csd, &dst.csd, nullptr, kSrcId, kDstId, nullptr, &s, nullptr, nullptr,
                              &t, err);
  return t;
}

void BM_cold_creation(benchmark::State& state) {
  tavtest::FileCsd src(srgb(), 1), dst(env()->written.cmyk_lut, 2);
  TER_Instance err;
  TER_init(&err, env()->mem, nullptr, 106, 2, "");
  for (auto _ : state) {
    tav_kolvex_transform* t = create(src, dst, &err);
    if (!t) {
      // The benchmark library does not leave the loop by itself after an error, hence the break.
      state.SkipWithError(TER_error_message(&err));
      break;
    }
    kcsColor16 in{}, out{};
    in.ch[0] = 40000;
    env()->inst->kv.match_colors(env()->inst, *t->xform, &in, &out, 1);
    benchmark::DoNotOptimize(out);
    // Destroying inside the loop makes each iteration build anew; the measured time therefore
    // includes the teardown.
    tav_kolvex_transform_destroy(env()->inst, t);
  }
}
BENCHMARK(BM_cold_creation)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_cache_hit(benchmark::State& state) {
  tavtest::FileCsd src(srgb(), 1), dst(env()->written.cmyk_lut, 2);
  TER_Instance err;
  TER_init(&err, env()->mem, nullptr, 106, 2, "");
  tav_tc* tc = env()->inst->tc;
  tav_kolvex_transform *t = create(src, dst, &err), *existing = nullptr;
  // Caching comes before the loop, so creation is not part of the measured time.
  if (!t || !TAV_TC_add_xform_comp(tc, t, &existing, &err)) {
    state.SkipWithError("cannot cache the transform");
    return;
  }
  const tav_kolvex_settings settings = tavtest::kolvex_settings(0, kHints);
  for (auto _ : state) {
    // The colorimetric component's look-up by CSD ids, its first colour and its release.
    tav_kolvex_transform* found = nullptr;
    // Ids 1 and 2 are those given to the two FileCsd objects above.
    TAV_TC_find_xform_comp_colorimetric_by_id(tc, 1, 2, 0, &settings, &found, &err);
    kcsColor16 in{}, out{};
    in.ch[0] = 40000;
    env()->inst->kv.match_colors(env()->inst, *found->xform, &in, &out, 1);
    benchmark::DoNotOptimize(out);
    tav_kolvex_transform_release(env()->inst, found);
  }
  tav_kolvex_transform_release(env()->inst, t);
}
BENCHMARK(BM_cache_hit)->Unit(benchmark::kMicrosecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // UseRealTime adds a suffix to the name, so "BM_cache_hit/real_time" is cut at the slash to
  // "BM_cache_hit", the key Finalize looks up. A later run of the same name overwrites the earlier
  // time.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      std::string name = r.benchmark_name();
      times_[name.substr(0, name.find('/'))] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Both benchmarks report microseconds, so the units cancel: 5000 against 10 prints 500. If a
  // filter leaves one out, or the hit time is zero, no ratio is printed.
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto cold = times_.find("BM_cold_creation"), hit = times_.find("BM_cache_hit");
    if (cold != times_.end() && hit != times_.end() && hit->second > 0)
      std::printf("\nengine transform, sRGB to a CMYK LUT profile: cold creation / cache hit = %.0f\n",
                  cold->second / hit->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Stopped only after the last benchmark, since they all use this instance.
  env()->stop();
  return 0;
}
