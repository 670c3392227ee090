// A library instance for the benchmarks: a counting memory context and real semaphores.  One
// per process, never torn down.
#ifndef BENCH_INSTANCE_H
#define BENCH_INSTANCE_H

#include <cstring>

#include "tav-util/tav_instance.h"
#include "tuvo/testing/tmm_test.h"
#include "tuvo/testing/tos_test.h"
#include "tuvo/tuvo.h"

namespace tavbench {

struct Instance {
  tav_instance inst{};
  TER_Instance err{};
  Instance() {
    std::memset(static_cast<void*>(&inst), 0, sizeof inst);
    inst.allocator.memory = TMM_test_context_create();
    inst.os = TOS_test_services_create();
    TOS_sem_create(inst.os, "TAV_ALLOC_SEM", &inst.allocator.alloc_sem, 1, 1);
  }
};

inline Instance& instance() {
  static Instance in;
  return in;
}

}  // namespace tavbench

#endif
