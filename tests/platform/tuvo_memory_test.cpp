// Memory contexts, memory pressure, and the counting double.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tuvo/testing/tmm_test.h"
#include "tuvo/tmm.h"

// The sanitizer build must let malloc answer NULL for the impossible request
// below, as the plain C library does, instead of aborting.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

struct MallocContext : ::testing::Test {
  TMM_context* ctx = TMM_context_create();
  ~MallocContext() override { TMM_context_destroy(ctx); }
};

TEST_F(MallocContext, BlocksAreCountedAndReallocKeepsContents) {
  auto* p = static_cast<unsigned char*>(TMM_alloc(ctx, 16, TMM_CLASS_DEFAULT));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) p[i] = static_cast<unsigned char>(i);
  auto* q = static_cast<unsigned char*>(TMM_realloc(ctx, p, 1 << 20));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(q[i], i);
  auto* z = static_cast<unsigned char*>(TMM_calloc(ctx, 4096, TMM_CLASS_CACHE));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(z[i], 0);
  EXPECT_EQ(TMM_context_live_blocks(ctx), 2);
  TMM_free(ctx, q);
  TMM_free(ctx, z);
  TMM_free(ctx, nullptr);  // nothing
  EXPECT_EQ(TMM_context_live_blocks(ctx), 0);
}

TEST_F(MallocContext, EdgeArguments) {
  EXPECT_EQ(TMM_alloc(nullptr, 8, 0), nullptr);
  TMM_free(nullptr, nullptr);
  void* zero = TMM_alloc(ctx, 0, 0);  // a real, freeable block
  ASSERT_NE(zero, nullptr);
  void* from_null = TMM_realloc(ctx, nullptr, 8);  // acts as alloc
  ASSERT_NE(from_null, nullptr);
  EXPECT_EQ(TMM_context_live_blocks(ctx), 2);
  TMM_free(ctx, zero);
  TMM_free(ctx, from_null);
  EXPECT_NE(TMM_default_context(), nullptr);
  EXPECT_EQ(TMM_default_context(), TMM_default_context());
}

TEST_F(MallocContext, ImpossibleRequestFailsAndLeavesOldBlock) {
  auto* p = static_cast<char*>(TMM_alloc(ctx, 8, 0));
  ASSERT_NE(p, nullptr);
  std::strcpy(p, "intact");
  EXPECT_EQ(TMM_alloc(ctx, SIZE_MAX - 64, 0), nullptr);
  EXPECT_EQ(TMM_realloc(ctx, p, SIZE_MAX - 64), nullptr);
  EXPECT_STREQ(p, "intact");
  EXPECT_EQ(TMM_context_live_blocks(ctx), 1);
  TMM_free(ctx, p);
}

// A pressure callback that frees a reserve held on the same context.
struct Reserve {
  std::vector<void*> blocks;
  int calls = 0;
  int last_level = -1;
  TMM_context* seen = nullptr;
};

int release_reserve(void* data, TMM_context* ctx, const int* level) {
  auto* r = static_cast<Reserve*>(data);
  ++r->calls;
  r->last_level = *level;
  r->seen = ctx;
  if (*level == 0 || r->blocks.empty()) return 0;
  for (void* b : r->blocks) TMM_free(ctx, b);
  r->blocks.clear();
  return 1;
}

TEST(MemoryPressure, FailedAllocationRunsCallbacksThenRetriesOnce) {
  TMM_context* ctx = TMM_test_context_create();
  Reserve reserve;
  for (int i = 0; i < 3; ++i) reserve.blocks.push_back(TMM_alloc(ctx, 32, 0));
  ASSERT_EQ(TMM_register_minimise(ctx, release_reserve, &reserve), 1);
  ASSERT_EQ(TMM_register_minimise(ctx, release_reserve, &reserve), 1);  // not twice

  TMM_test_fail_nth(ctx, 1);  // the first attempt fails, the retry succeeds
  void* p = TMM_alloc(ctx, 64, 0);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(reserve.calls, 1);
  EXPECT_EQ(reserve.last_level, 1);
  EXPECT_EQ(reserve.seen, ctx);
  EXPECT_EQ(TMM_test_live_blocks(ctx), 1);  // the reserve went back
  EXPECT_EQ(TMM_test_attempts(ctx), 5u);

  // Nothing left to give back: no retry, the failure reaches the caller.
  TMM_test_fail_nth(ctx, 1);
  EXPECT_EQ(TMM_alloc(ctx, 64, 0), nullptr);
  EXPECT_EQ(reserve.calls, 2);

  // The explicit trigger passes its level; level 0 frees nothing here.
  reserve.blocks.push_back(TMM_alloc(ctx, 8, 0));
  EXPECT_EQ(TMM_minimise(ctx, 0), 0);
  EXPECT_EQ(reserve.last_level, 0);
  EXPECT_EQ(TMM_minimise(ctx, 1), 1);
  EXPECT_TRUE(reserve.blocks.empty());

  ASSERT_EQ(TMM_unregister_minimise(ctx, release_reserve, &reserve), 1);
  EXPECT_EQ(TMM_unregister_minimise(ctx, release_reserve, &reserve), 0);
  EXPECT_EQ(TMM_minimise(ctx, 1), 0);
  EXPECT_EQ(reserve.calls, 4);
  TMM_free(ctx, p);
  EXPECT_EQ(TMM_test_live_blocks(ctx), 0);
  TMM_test_context_destroy(ctx);
}

// A callback that allocates on its own context while pressure is high must
// not run the callbacks again.
int allocate_inside(void* data, TMM_context* ctx, const int*) {
  ++*static_cast<int*>(data);
  void* p = TMM_alloc(ctx, 8, 0);  // fails too (fail_from), must not recurse
  TMM_free(ctx, p);
  return 0;
}

TEST(MemoryPressure, CallbacksDoNotRecurse) {
  TMM_context* ctx = TMM_test_context_create();
  int calls = 0;
  ASSERT_EQ(TMM_register_minimise(ctx, allocate_inside, &calls), 1);
  TMM_test_fail_from(ctx, 1);
  EXPECT_EQ(TMM_alloc(ctx, 8, 0), nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(TMM_register_minimise(nullptr, allocate_inside, &calls), 0);
  EXPECT_EQ(TMM_register_minimise(ctx, nullptr, &calls), 0);
  TMM_test_context_destroy(ctx);
}

TEST(CountingContext, FailsTheNthAttemptAndCountsLiveBlocks) {
  TMM_context* ctx = TMM_test_context_create();
  void* a = TMM_alloc(ctx, 10, 0);
  TMM_test_fail_nth(ctx, 2);
  void* b = TMM_calloc(ctx, 20, 0);
  void* c = TMM_alloc(ctx, 30, 0);  // the second attempt from the call
  void* d = TMM_alloc(ctx, 40, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(TMM_test_live_blocks(ctx), 3);
  EXPECT_EQ(TMM_test_live_bytes(ctx), 70);
  EXPECT_EQ(TMM_test_failures(ctx), 1u);

  TMM_test_fail_from(ctx, 1);
  EXPECT_EQ(TMM_realloc(ctx, a, 100), nullptr);  // old block intact and owned
  EXPECT_TRUE(TMM_test_owns(ctx, a));
  EXPECT_EQ(TMM_alloc(ctx, 1, 0), nullptr);
  TMM_test_fail_from(ctx, 0);
  EXPECT_NE(a = TMM_realloc(ctx, a, 100), nullptr);

  int stranger;
  TMM_free(ctx, &stranger);  // not ours: counted, ignored
  TMM_free(ctx, b);
  TMM_free(ctx, b);  // twice
  EXPECT_EQ(TMM_test_bad_frees(ctx), 2u);
  TMM_free(ctx, a);
  TMM_free(ctx, d);
  EXPECT_EQ(TMM_test_live_blocks(ctx), 0);
  TMM_test_context_destroy(ctx);
}

TEST(CountingContext, DestroyFreesWhatIsLeft) {
  TMM_context* ctx = TMM_test_context_create();
  ASSERT_NE(TMM_alloc(ctx, 100, 0), nullptr);
  EXPECT_EQ(TMM_test_live_blocks(ctx), 1);
  TMM_test_context_destroy(ctx);  // no leak reported by the sanitizer build
}

}  // namespace
