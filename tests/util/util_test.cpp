// The error helper's text and the allocator-semaphore helper's three outcomes.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tav-util/tav_alloc_sem.h"
#include "tav-util/tav_error.h"
#include "tuvo/testing/tos_test.h"

namespace {

TEST(ErrorRecord, MessageColonPathAndLineWithTheCodes) {
  TER_Instance rec;
  TER_init(&rec, nullptr, nullptr, 106, 2, "TAV - ");
  tav_error_record(&rec, 1, 3, "tav-kv/some/place", 41, "Bad %s %d", "value", 7);
  EXPECT_STREQ(rec.text, "TAV - Bad value 7:tav-kv/some/place v? L:41 ");
  EXPECT_EQ(rec.result[0], 1u);
  EXPECT_EQ(rec.result[1], 3u);
  EXPECT_EQ(rec.result[2], 41u);

  // A message longer than the record is cut at the record's end, never past it.
  const std::string long_text(400, 'x');
  tav_error_record(&rec, 4, 2, "p", 1, "%s", long_text.c_str());
  EXPECT_EQ(std::string(rec.text), "TAV - " + std::string(TER_TEXT_SIZE - 7, 'x'));

  tav_error_record(nullptr, 1, 1, "p", 1, "nothing to record in");  // no record: nothing happens
}

struct Sem : ::testing::Test {
  TOS_services* os = TOS_test_services_create();
  TOS_sem sem = nullptr;
  void SetUp() override { ASSERT_EQ(TOS_sem_create(os, "TAV_ALLOC_SEM", &sem, 1, 1), TOS_SEM_RES_SUCCESS); }
  void TearDown() override { TOS_test_services_destroy(os); }
};

TEST_F(Sem, TheCallRunsOnlyWhileTheSemaphoreIsHeld) {
  struct Case {
    const char* what;
    TOS_test_op op;  // the call whose answer is scripted, or TOS_TEST_OP_COUNT for none
    int result;
    tav_sem_call outcome;
    bool called;
  } const cases[] = {
      {"both succeed", TOS_TEST_OP_COUNT, 0, tav_sem_call::done, true},
      {"wait times out", TOS_TEST_WAIT, TOS_SEM_RES_TIMEOUT, tav_sem_call::not_taken, false},
      {"wait fails", TOS_TEST_WAIT, TOS_SEM_RES_ERROR, tav_sem_call::not_taken, false},
      {"signal fails", TOS_TEST_SIGNAL, TOS_SEM_RES_ERROR, tav_sem_call::not_given, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.op != TOS_TEST_OP_COUNT) TOS_test_script_nth(os, c.op, 1, c.result);
    bool called = false, held_during_call = false;
    EXPECT_EQ(tav_under_alloc_sem(os, sem,
                                  [&] {
                                    called = true;
                                    held_during_call = TOS_test_is_held(os, sem) != 0;
                                  }),
              c.outcome);
    EXPECT_EQ(called, c.called);
    EXPECT_EQ(held_during_call, c.called);
    uint32_t timeout = 9, spare = 9;
    TOS_test_last_wait_timing(os, &timeout, &spare);
    EXPECT_EQ(timeout, 0u);
    EXPECT_EQ(spare, 200u);
    TOS_test_script_clear(os);
    // A failed signal leaves the semaphore held (the double does not give it back): free it.
    if (TOS_test_is_held(os, sem)) TOS_sem_signal(os, sem);
  }
}

TEST_F(Sem, AScopeGivesBackWhatItHoldsOnceAndWaitsAsAsked) {
  {
    tav_alloc_sem_scope scope(os, sem, 0);
    ASSERT_TRUE(scope.held());
    uint32_t timeout = 9, spare = 9;
    TOS_test_last_wait_timing(os, &timeout, &spare);
    EXPECT_EQ(spare, 0u);
    EXPECT_TRUE(scope.give());
    EXPECT_FALSE(scope.held());
    EXPECT_FALSE(scope.give());  // nothing left to give back
  }
  EXPECT_EQ(TOS_test_calls(os, TOS_TEST_SIGNAL), 1u);
  {
    tav_alloc_sem_scope scope(os, sem);
    EXPECT_TRUE(TOS_test_is_held(os, sem));
  }
  EXPECT_FALSE(TOS_test_is_held(os, sem));  // the end of the scope gave it back
  TOS_test_script_nth(os, TOS_TEST_WAIT, 1, TOS_SEM_RES_ERROR);
  {
    tav_alloc_sem_scope scope(os, sem);
    EXPECT_FALSE(scope.held());
  }
  EXPECT_EQ(TOS_test_calls(os, TOS_TEST_SIGNAL), 2u);  // a semaphore never taken is never signalled
}

// Only the recorded holder gives the semaphore back.  A hold that the holder's own task hands
// away for a while (as the transform cache's free does inside memory pressure) and takes again
// is still its scope's to give; a hold handed away and not taken again is never signalled.
TEST_F(Sem, OnlyTheHoldingTaskGivesTheSemaphoreBack) {
  tav_alloc_sem_scope scope(os, sem);
  ASSERT_TRUE(scope.held());
  TOS_task_id me = 0;
  ASSERT_TRUE(tav_alloc_sem_self(os, &me));
  EXPECT_TRUE(tav_alloc_sem_held_by(sem, me));
  std::thread([&] {
    TOS_task_id other = 0;
    ASSERT_TRUE(tav_alloc_sem_self(os, &other));
    EXPECT_FALSE(tav_alloc_sem_held_by(sem, other));
    EXPECT_FALSE(tav_alloc_sem_give_as(os, sem, other));
  }).join();
  EXPECT_TRUE(TOS_test_is_held(os, sem)) << "another task's give took the hold away";
  const unsigned signals = TOS_test_calls(os, TOS_TEST_SIGNAL);
  EXPECT_EQ(signals, 0u);

  ASSERT_TRUE(tav_alloc_sem_give_as(os, sem, me));  // handed away ...
  EXPECT_FALSE(tav_alloc_sem_held_by(sem, me));
  ASSERT_TRUE(tav_alloc_sem_take(os, sem, 0));  // ... and taken again
  EXPECT_TRUE(scope.give());
  EXPECT_FALSE(TOS_test_is_held(os, sem));

  tav_alloc_sem_scope lost(os, sem);
  ASSERT_TRUE(lost.held());
  ASSERT_TRUE(tav_alloc_sem_give_as(os, sem, me));  // handed away, not taken again
  EXPECT_FALSE(lost.give());
  EXPECT_EQ(TOS_test_calls(os, TOS_TEST_SIGNAL), 3u) << "the lost hold was signalled a second time";

  // A task that cannot name itself takes nothing.
  TOS_test_script_nth(os, TOS_TEST_TASK_ID, 1, TOS_SEM_RES_ERROR);
  EXPECT_FALSE(tav_alloc_sem_take(os, sem));
  EXPECT_FALSE(TOS_test_is_held(os, sem));
}

}  // namespace
