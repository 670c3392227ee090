// One pair of a benchmark against its natural peer: every iteration runs the peer and then ours
// on the same work, each timed on its own, so that both meet the same machine load (a loop of
// all peer runs first would let the machine's drift bias the pair).  The counters are the mean
// time of one run of each (the peer's as raw_ms) and their ratio.
#ifndef BENCH_PAIR_H
#define BENCH_PAIR_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace tavbench {

template <class Raw, class Ours>
void time_pair(benchmark::State& state, const std::string& ours_name, Raw raw, Ours ours) {
  using clock = std::chrono::steady_clock;
  std::chrono::duration<double> raw_time{0}, ours_time{0};
  for (auto _ : state) {
    const auto t0 = clock::now();
    raw();
    const auto t1 = clock::now();
    ours();
    const auto t2 = clock::now();
    raw_time += t1 - t0;
    ours_time += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["raw_ms"] = raw_time.count() * 1e3 / n;
  state.counters[ours_name + "_ms"] = ours_time.count() * 1e3 / n;
  state.counters["ratio"] = ours_time.count() / raw_time.count();
}

// Medians of five runs: a shared machine's load moves single runs a lot.
inline void runs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

}  // namespace tavbench

#endif
