// A library instance for the benchmarks: the instance helper's hand-built one on a counting
// memory context and real semaphores, without a log.  One per process, never torn down.
#ifndef BENCH_INSTANCE_H
#define BENCH_INSTANCE_H

#include "test_instance.h"

namespace tavbench {

using Instance = tavtest::BuiltInstance;

inline Instance& instance() {
  static Instance* in = new Instance(tavtest::BuiltOptions{.log = false});
  return *in;
}

}  // namespace tavbench

#endif
