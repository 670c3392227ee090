// The engine tests' main: GoogleTest's own flags, then the harness's arguments (see Options in
// engine_harness.h). An argument neither knows ends the run, so that a misspelt --kernels
// never passes for a run of the default kernels.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine_harness.h"

namespace {

// With a selection given, no grid build of the harness's contexts went to kernels other than
// the selected ones (LittleCMS keeps the pipelines no kernel takes in any run), and the selected
// evaluator did evaluate some: a run of the baseline kernels that never reached them proves
// nothing.
class SelectedKernelsRan : public testing::Environment {
 public:
  void TearDown() override {
    const uint32_t k = kvt::options().kernels;
    if (k == KV_GRID_KERNELS_AUTO) return;
    for (uint32_t other : {KV_GRID_KERNELS_SCALAR, KV_GRID_KERNELS_AVX2}) {
      if (other != k) {
        EXPECT_EQ(kvt::grid_builds_by(other), 0u) << "evaluator " << other;
      }
    }
    EXPECT_GT(kvt::grid_builds_by(k), 0u) << "the selected evaluator " << k << " evaluated no build";
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (!kvt::parse_option(argv[i])) {
      std::fprintf(stderr, "unknown argument: %s (known: --kernels=scalar, --kernels=lcms, --sweep)\n", argv[i]);
      return 2;
    }
  }
  testing::AddGlobalTestEnvironment(new SelectedKernelsRan);
  return RUN_ALL_TESTS();
}
