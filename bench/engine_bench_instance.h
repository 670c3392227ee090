// One library instance over the real engine bundle for a benchmark process, started on first
// use and ended at exit, and profile CSDs validated through it and kept for the whole run.
#ifndef ENGINE_BENCH_INSTANCE_H
#define ENGINE_BENCH_INSTANCE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tav-csd/tav_csd.h"
#include "test_instance.h"

namespace tavbench {

inline tavtest::StartedInstance& engine() {
  static tavtest::StartedInstance* e = [] {
    auto* r = new tavtest::StartedInstance(tavtest::StartedOptions{.platform = tavtest::Platform::kPlain});
    if (!r->start() || !r->write_profiles()) {
      std::fprintf(stderr, "cannot start the library over %s\n", TAV_TEST_ENGINE_BUNDLE);
      std::exit(1);
    }
    std::atexit([] { engine().stop(); });
    return r;
  }();
  return *e;
}

// A validated profile CSD of a file, never freed.
inline tavtest::FileCsd* file_csd(const std::string& path) {
  auto* f = new tavtest::FileCsd(path, 0);
  uint8_t valid = 0;
  if (!tav_validate_csd(engine().inst, &f->csd, &engine().err, &valid) || !valid) std::exit(1);
  return f;
}

}  // namespace tavbench

#endif
