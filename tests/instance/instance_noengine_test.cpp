// Start-up in a process where no engine bundle is ever loaded: every start-up fails, and
// each failure must record the step's message and leave nothing behind.
#include <gtest/gtest.h>

#include "instance_support.h"

using namespace tav_test;

namespace {

using Codes = std::pair<uint32_t, uint32_t>;

// The path check compares only a prefix, because the record's text goes on after "L:" with a line
// number that would change with every edit of the source.
TEST(NoEngine, AModulePathThatDoesNotLoadFailsWithCouldNotLoadCmm) {
  Driver d;
  EXPECT_EQ(d.start("/nonexistent/KolvexCMMC.cmm"), nullptr);
  EXPECT_TRUE(starts_with(error_text(d.err), startup_record("Could not load CMM"))) << error_text(d.err);
  EXPECT_EQ(error_codes(d.err), (Codes{1, 4}));
  EXPECT_TRUE(d.nothing_left());
  EXPECT_TRUE(d.tables_untouched());
}

// A null module path gets past module selection, so the failure comes one step later than with a
// bad path.
TEST(NoEngine, WithoutAnEngineInitialiseFails) {
  Driver d;
  EXPECT_EQ(d.start(nullptr), nullptr);
  EXPECT_TRUE(starts_with(error_text(d.err), startup_record("Could not initialise CMM"))) << error_text(d.err);
  EXPECT_EQ(error_codes(d.err), (Codes{1, 4}));
  EXPECT_TRUE(d.nothing_left());
  EXPECT_TRUE(d.tables_untouched());
}

TEST(NoEngine, EachSemaphoreStepRecordsItsOwnMessage) {
  struct Case {
    ScriptedOs::Op op;
    const char* semaphore;
    int result;
    std::string record;
    Codes codes;
  };
  const Case cases[] = {
      {ScriptedOs::kCreate,
       "TAV_ALLOC_SEM",
       TOS_SEM_RES_ERROR,
       startup_record("tav allocator semaphore create failed"),
       {1, 4}},
      {ScriptedOs::kWait,
       "TAV_ALLOC_SEM",
       TOS_SEM_RES_TIMEOUT,
       startup_record("Could not get memory sempahore to allocate memory"),
       {1, 1}},
      {ScriptedOs::kCreate, "TAV_INST_SEM", 7, startup_record("tav instance semaphore create failed"), {1, 4}},
      {ScriptedOs::kWait,
       "TAV_INST_SEM",
       TOS_SEM_RES_ERROR,
       startup_record("tav global semaphore wait failed"),
       {1, 2}},
      {ScriptedOs::kWait,
       "TAV_INST_SEM",
       TOS_SEM_RES_TIMEOUT,
       startup_record("tav global semaphore wait failed"),
       {1, 2}},
      // The transform cache records its own failure.
      {ScriptedOs::kCreate, "TAV_TC_", TOS_SEM_RES_ERROR, "TAV-TC: Cannot create Semaphore.", {1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    Driver d;
    // The rule has to be in place before start, since the semaphores are created and waited on
    // during start-up; 1 means the first call that matches the operation and the name prefix.
    d.scripted.fail(c.op, c.semaphore, 1, c.result);
    EXPECT_EQ(d.start(nullptr), nullptr);
    EXPECT_TRUE(starts_with(error_text(d.err), c.record)) << error_text(d.err);
    EXPECT_EQ(error_codes(d.err), c.codes);
    EXPECT_TRUE(d.nothing_left());
    EXPECT_TRUE(d.tables_untouched());
  }
}

TEST(NoEngine, NoServicesObjectFailsTheFirstStep) {
  Driver d;
  // This call bypasses the driver's start, so the test clears the error record itself before it
  // reads the result.
  TER_error_clear(&d.err);
  EXPECT_EQ(TAV_KV_initialise(&d.err, d.mem, nullptr, nullptr, &d.ext, &d.set, &d.get, &d.conv, &d.data), nullptr);
  EXPECT_TRUE(starts_with(error_text(d.err), startup_record("tav allocator semaphore create failed")));
  EXPECT_TRUE(d.nothing_left());
}

TEST(NoEngine, AFailedAllocationOfTheInstanceIsRecorded) {
  Driver d;
  TMM_test_fail_nth(d.mem, 1);
  EXPECT_EQ(d.start(nullptr), nullptr);
  EXPECT_TRUE(starts_with(error_text(d.err), startup_record("tav instance allocation failed"))) << error_text(d.err);
  EXPECT_EQ(error_codes(d.err), (Codes{1, 1}));
  EXPECT_TRUE(d.nothing_left());
}

// Fail the k-th allocation of start-up, for every k up to the last one it makes.
TEST(NoEngine, EveryFailedAllocationLeavesNothing) {
  // Start-up fails here even with no fault injected, so the probe counts the allocations made on
  // the way to the missing engine, which bounds the loop below.
  Driver probe;
  ASSERT_EQ(probe.start(nullptr), nullptr);
  const long allocations = probe.attempts();
  ASSERT_GT(allocations, 1);
  for (long k = 1; k <= allocations; ++k) {
    SCOPED_TRACE(k);
    Driver d;
    TMM_test_fail_nth(d.mem, k);
    EXPECT_EQ(d.start(nullptr), nullptr);
    // The null result proves little in this process; the checks that matter are a recorded error
    // and nothing left behind. The code is compared only with zero because it depends on the step
    // that k hits.
    EXPECT_NE(TER_error_code(&d.err), 0u);
    EXPECT_TRUE(d.nothing_left()) << d.live() << " blocks, " << d.scripted.live() << " semaphores";
  }
}

// Script every semaphore call of start-up in turn with each failing answer.
TEST(NoEngine, EverySemaphoreResultInTurnLeavesNothing) {
  Driver probe;
  ASSERT_EQ(probe.start(nullptr), nullptr);
  // The count covers creates, waits and signals but not destroys, the same numbering that fail_any
  // uses, so n from 1 to calls reaches each of them once.
  const int calls = probe.scripted.calls();
  ASSERT_GE(calls, 5);
  for (int result : {TOS_SEM_RES_ERROR, TOS_SEM_RES_TIMEOUT, 3}) {
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE(::testing::Message() << "call " << n << " answers " << result);
      Driver d;
      // A scripted create or wait does nothing and a scripted signal still releases, so clean-up
      // must destroy just what was really created.
      d.scripted.fail_any(n, result);
      EXPECT_EQ(d.start(nullptr), nullptr);
      EXPECT_NE(TER_error_code(&d.err), 0u);
      EXPECT_TRUE(d.nothing_left()) << d.live() << " blocks, " << d.scripted.live() << " semaphores";
    }
  }
}

}  // namespace
