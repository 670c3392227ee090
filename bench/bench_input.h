// Pseudo-random source samples for the benchmarks: one linear congruential sequence, so every
// run and every benchmark binary converts the same samples.
#ifndef BENCH_INPUT_H
#define BENCH_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavbench {

// Fills `v` from the sequence seeded with 12345; each sample is the top bits of the next state.
template <class T>
void fill_pseudo_random(std::vector<T>& v) {
  uint32_t s = 12345;
  for (T& c : v) {
    s = s * 1664525u + 1013904223u;
    c = static_cast<T>(s >> (32 - 8 * sizeof(T)));
  }
}

// n bytes of that sequence.
inline std::vector<uint8_t> random_bytes(size_t n) {
  std::vector<uint8_t> r(n);
  fill_pseudo_random(r);
  return r;
}

}  // namespace tavbench

#endif
