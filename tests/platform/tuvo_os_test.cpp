// Semaphores and task ids of the default services object, and the scriptable
// double.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "tuvo/testing/tos_test.h"
#include "tuvo/tos.h"

namespace {

// Runs semaphores and task ids against two services objects: the default one, and a double whose
// answers can be scripted per operation. Both are driven through the same TOS functions, and in
// places through the operation table, which must act on the same semaphores. The default object is
// shared by the tests that use it, so each of them destroys the semaphores it creates. The double
// is made anew for each test and also reports calls, live semaphores and held ones.
TOS_services* os() { return TOS_services_default(); }

TEST(Semaphore, BinaryAndNotRecursive) {
  TOS_sem s = nullptr;
  ASSERT_EQ(TOS_sem_create(os(), "TAV_ALLOC_SEM", &s, 1, 1), TOS_SEM_RES_SUCCESS);
  EXPECT_EQ(TOS_sem_signal(os(), s), TOS_SEM_RES_ERROR);  // already free: the count stays 1
  EXPECT_EQ(TOS_sem_wait(os(), s, 0, 200), TOS_SEM_RES_SUCCESS);
  // Held: a second wait by the same thread does not get through.
  EXPECT_EQ(TOS_sem_wait(os(), s, 20, 0), TOS_SEM_RES_TIMEOUT);
  EXPECT_EQ(TOS_sem_signal(os(), s), TOS_SEM_RES_SUCCESS);
  EXPECT_EQ(TOS_sem_signal(os(), s), TOS_SEM_RES_ERROR);
  EXPECT_EQ(TOS_sem_wait(os(), s, 20, 0), TOS_SEM_RES_SUCCESS);  // only one signal counted
  EXPECT_EQ(TOS_sem_wait(os(), s, 20, 0), TOS_SEM_RES_TIMEOUT);
  EXPECT_EQ(TOS_sem_destroy(os(), s), TOS_SEM_RES_SUCCESS);  // destroyed while held
}

TEST(Semaphore, CreateRefusesWhatIsNotBinary) {
  // A recognisable non-null handle makes it visible that a refused create does not write to its
  // output.
  TOS_sem s = reinterpret_cast<TOS_sem>(0x1);
  EXPECT_EQ(TOS_sem_create(os(), nullptr, &s, 1, 2), TOS_SEM_RES_ERROR);
  // The initial count 2 lies above the maximum 1; the line before has a maximum other than 1. Both
  // are refused.
  EXPECT_EQ(TOS_sem_create(os(), nullptr, &s, 2, 1), TOS_SEM_RES_ERROR);
  EXPECT_EQ(s, reinterpret_cast<TOS_sem>(0x1));
  EXPECT_EQ(TOS_sem_create(os(), nullptr, nullptr, 1, 1), TOS_SEM_RES_ERROR);
  EXPECT_EQ(TOS_sem_create(nullptr, nullptr, &s, 1, 1), TOS_SEM_RES_ERROR);
  EXPECT_EQ(TOS_sem_wait(os(), nullptr, 0, 0), TOS_SEM_RES_ERROR);
  EXPECT_EQ(TOS_sem_signal(os(), nullptr), TOS_SEM_RES_ERROR);
  EXPECT_EQ(TOS_sem_destroy(os(), nullptr), TOS_SEM_RES_ERROR);
  // Starting at 0 means the first wait finds nothing to take; one signal then raises the count to
  // its maximum of 1.
  ASSERT_EQ(TOS_sem_create(os(), nullptr, &s, 0, 1), TOS_SEM_RES_SUCCESS);  // starts taken
  EXPECT_EQ(TOS_sem_wait(os(), s, 10, 0), TOS_SEM_RES_TIMEOUT);
  EXPECT_EQ(TOS_sem_signal(os(), s), TOS_SEM_RES_SUCCESS);
  TOS_sem_destroy(os(), s);
}

// Both timing pairs the library passes block until the semaphore is given
// back, however long that takes.
TEST(Semaphore, WaitsBlockUntilSignalledFromAnotherThread) {
  for (uint32_t spare : {200u, 0u}) {
    TOS_sem s = nullptr;
    ASSERT_EQ(TOS_sem_create(os(), nullptr, &s, 0, 1), TOS_SEM_RES_SUCCESS);
    std::atomic<bool> signalled{false};
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // longer than 200
      // The flag is set before the signal. In the other order the waiting thread could wake and
      // read false although the wait had blocked correctly.
      signalled = true;
      EXPECT_EQ(TOS_sem_signal(os(), s), TOS_SEM_RES_SUCCESS);
    });
    EXPECT_EQ(TOS_sem_wait(os(), s, 0, spare), TOS_SEM_RES_SUCCESS);
    EXPECT_TRUE(signalled.load());
    // Join before destroying, as the other thread may still be inside the signal call when the
    // wait returns.
    t.join();
    TOS_sem_destroy(os(), s);
  }
}

TEST(Semaphore, GuardsACounterAcrossThreads) {
  TOS_sem s = nullptr;
  ASSERT_EQ(TOS_sem_create(os(), "counter", &s, 1, 1), TOS_SEM_RES_SUCCESS);
  long counter = 0;  // plain: only the semaphore orders the accesses
  std::atomic<int> inside{0}, overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // A failed ASSERT in a lambda returns from that lambda alone, so the thread ends early and
        // the final count comes out below 12000.
        ASSERT_EQ(TOS_sem_wait(os(), s, 0, 200), TOS_SEM_RES_SUCCESS);
        // fetch_add returns the value before the addition, so anything but 0 means another thread
        // is between its wait and its signal.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        ++counter;
        inside.fetch_sub(1);
        ASSERT_EQ(TOS_sem_signal(os(), s), TOS_SEM_RES_SUCCESS);
      }
    });
  for (auto& th : threads) th.join();
  // 6 threads times 2000 rounds; a lost update would leave less.
  EXPECT_EQ(counter, 12000);
  EXPECT_EQ(overlaps.load(), 0);
  TOS_sem_destroy(os(), s);
}

// Mixes both ways in on one handle: created through the table, taken by the function, seen as held
// by the table, and released by the table so that the function's extra signal is refused.
TEST(Semaphore, TableEntriesAndFunctionsActOnTheSameSemaphores) {
  const TOS_services_ops* ops = os()->ops;
  TOS_sem s = nullptr;
  ASSERT_EQ(ops->sem_create(os(), "TAV_INST_SEM", &s, 1, 1), TOS_SEM_RES_SUCCESS);
  EXPECT_EQ(TOS_sem_wait(os(), s, 0, 200), TOS_SEM_RES_SUCCESS);
  EXPECT_EQ(ops->sem_wait(os(), s, 10, 0), TOS_SEM_RES_TIMEOUT);
  EXPECT_EQ(ops->sem_signal(os(), s), TOS_SEM_RES_SUCCESS);
  EXPECT_EQ(TOS_sem_signal(os(), s), TOS_SEM_RES_ERROR);
  EXPECT_EQ(ops->sem_destroy(os(), s), TOS_SEM_RES_SUCCESS);
}

TEST(Task, IdsAreStablePerThreadUniqueAndNeverZero) {
  TOS_task_id a = 0, b = 0;
  ASSERT_EQ(TOS_task_get_self_id(os(), &a), TOS_SEM_RES_SUCCESS);
  ASSERT_EQ(TOS_task_get_self_id(os(), &b), TOS_SEM_RES_SUCCESS);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(a, b);
  // Sized up front so that each thread writes its own element and the storage does not move while
  // they run.
  std::vector<TOS_task_id> ids(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i)
    threads.emplace_back([&ids, i] { TOS_task_get_self_id(TOS_services_default(), &ids[i]); });
  for (auto& th : threads) th.join();
  std::set<TOS_task_id> distinct(ids.begin(), ids.end());
  distinct.insert(a);
  // Eight threads plus this one. The threads may run one after another, so nine distinct ids also
  // require that the id of a finished thread is not handed out again.
  EXPECT_EQ(distinct.size(), 9u);
  EXPECT_EQ(distinct.count(0), 0u);
}

struct Scripted : ::testing::Test {
  TOS_services* d = TOS_test_services_create();
  ~Scripted() override { TOS_test_services_destroy(d); }
};

TEST_F(Scripted, ScriptedAnswersReplaceTheOperation) {
  // The plain 42 shows that the double hands back the scripted number as it is, not just the named
  // results.
  for (int result : {TOS_SEM_RES_ERROR, TOS_SEM_RES_TIMEOUT, 42}) {
    SCOPED_TRACE(result);
    TOS_sem s = nullptr;
    ASSERT_EQ(TOS_sem_create(d, "A", &s, 1, 1), TOS_SEM_RES_SUCCESS);
    // A count of 1 means the next such call. The entry fires once, which is why the second wait
    // below succeeds.
    TOS_test_script_nth(d, TOS_TEST_WAIT, 1, result);
    EXPECT_EQ(TOS_sem_wait(d, s, 0, 200), result);
    EXPECT_EQ(TOS_test_held(d), 0);  // a failed wait takes nothing
    EXPECT_EQ(TOS_sem_wait(d, s, 0, 200), TOS_SEM_RES_SUCCESS);
    // The signal is sent through the table this time, so scripts must take effect there as well as
    // in the functions.
    TOS_test_script_nth(d, TOS_TEST_SIGNAL, 1, result);
    EXPECT_EQ(d->ops->sem_signal(d, s), result);
    EXPECT_TRUE(TOS_test_is_held(d, s));  // a failed signal gives nothing back
    EXPECT_EQ(TOS_sem_signal(d, s), TOS_SEM_RES_SUCCESS);
    TOS_test_script_nth(d, TOS_TEST_DESTROY, 1, result);
    EXPECT_EQ(TOS_sem_destroy(d, s), result);
    EXPECT_EQ(TOS_test_live(d), 0);  // destroyed all the same

    TOS_sem untouched = reinterpret_cast<TOS_sem>(0x1);
    TOS_test_script_nth(d, TOS_TEST_CREATE, 1, result);
    EXPECT_EQ(TOS_sem_create(d, "B", &untouched, 1, 1), result);
    EXPECT_EQ(untouched, reinterpret_cast<TOS_sem>(0x1));
    EXPECT_EQ(TOS_test_live(d), 0);
  }
  TOS_task_id id = 0;
  TOS_test_script_nth(d, TOS_TEST_TASK_ID, 1, TOS_SEM_RES_ERROR);
  EXPECT_EQ(TOS_task_get_self_id(d, &id), TOS_SEM_RES_ERROR);
  EXPECT_EQ(TOS_task_get_self_id(d, &id), TOS_SEM_RES_SUCCESS);
  EXPECT_NE(id, 0u);
}

TEST_F(Scripted, ScriptsCountCallsByNameAndCanStick) {
  TOS_sem alloc = nullptr, inst = nullptr, ticket = nullptr;
  ASSERT_EQ(TOS_sem_create(d, "TAV_ALLOC_SEM", &alloc, 1, 1), TOS_SEM_RES_SUCCESS);
  ASSERT_EQ(TOS_sem_create(d, "TAV_INST_SEM", &inst, 1, 1), TOS_SEM_RES_SUCCESS);
  ASSERT_EQ(TOS_sem_create(d, nullptr, &ticket, 1, 1), TOS_SEM_RES_SUCCESS);
  EXPECT_EQ(TOS_test_find(d, "TAV_INST_SEM"), inst);
  EXPECT_STREQ(TOS_test_name(d, ticket), "");
  EXPECT_EQ(TOS_test_find(d, "none"), nullptr);

  // The second wait on the instance semaphore fails; waits on others pass.
  TOS_test_script(d, TOS_TEST_WAIT, "TAV_INST_SEM", 2, TOS_SEM_RES_TIMEOUT, 0);
  EXPECT_EQ(TOS_sem_wait(d, inst, 0, 200), TOS_SEM_RES_SUCCESS);
  EXPECT_EQ(TOS_sem_signal(d, inst), TOS_SEM_RES_SUCCESS);
  EXPECT_EQ(TOS_sem_wait(d, alloc, 0, 0), TOS_SEM_RES_SUCCESS);
  EXPECT_EQ(TOS_sem_wait(d, inst, 0, 200), TOS_SEM_RES_TIMEOUT);
  EXPECT_EQ(TOS_sem_wait(d, inst, 0, 200), TOS_SEM_RES_SUCCESS);
  // alloc and inst are held; the wait that timed out added nothing.
  EXPECT_EQ(TOS_test_held(d), 2);
  // Starting at 9 proves that both values are really written by the query.
  uint32_t t1 = 9, t2 = 9;
  TOS_test_last_wait_timing(d, &t1, &t2);
  EXPECT_EQ(t1, 0u);
  EXPECT_EQ(t2, 200u);

  // Unnamed semaphores match "", and a sticky entry keeps firing.
  TOS_test_script(d, TOS_TEST_WAIT, "", 1, TOS_SEM_RES_ERROR, 1);
  EXPECT_EQ(TOS_sem_wait(d, ticket, 0, 200), TOS_SEM_RES_ERROR);
  EXPECT_EQ(TOS_sem_wait(d, ticket, 0, 200), TOS_SEM_RES_ERROR);
  TOS_test_script_clear(d);
  EXPECT_EQ(TOS_sem_wait(d, ticket, 0, 200), TOS_SEM_RES_SUCCESS);

  // Two entries on one op: each counts from when it was added.
  TOS_test_script_nth(d, TOS_TEST_CREATE, 1, TOS_SEM_RES_ERROR);
  // Counted from here, the creates go: call 1 fails by the first entry, call 2 succeeds, call 3
  // answers 7. The failed call still counts towards this entry.
  TOS_test_script_nth(d, TOS_TEST_CREATE, 3, 7);
  TOS_sem s = nullptr;
  EXPECT_EQ(TOS_sem_create(d, "x", &s, 1, 1), TOS_SEM_RES_ERROR);
  EXPECT_EQ(TOS_sem_create(d, "x", &s, 1, 1), TOS_SEM_RES_SUCCESS);
  EXPECT_EQ(TOS_sem_create(d, "y", &s, 1, 1), 7);
  uint32_t initial = 0, maximum = 0;
  TOS_test_last_create_counts(d, &initial, &maximum);
  EXPECT_EQ(initial, 1u);
  EXPECT_EQ(maximum, 1u);

  // Calls are counted whether or not a script answered them: three creates at the top and three
  // here, two of which failed.
  EXPECT_EQ(TOS_test_calls(d, TOS_TEST_CREATE), 6u);
  // Four waits on the two named semaphores and three on the unnamed one.
  EXPECT_EQ(TOS_test_calls(d, TOS_TEST_WAIT), 7u);
  EXPECT_EQ(TOS_test_calls(d, TOS_TEST_SIGNAL), 1u);
  // The three semaphores from the top and the one "x" whose create went through.
  EXPECT_EQ(TOS_test_live(d), 4);
  // Destroying the double destroys what is still live.
}

TEST_F(Scripted, RealWaitsBlockAcrossThreads) {
  TOS_sem s = nullptr;
  ASSERT_EQ(TOS_sem_create(d, "S", &s, 0, 1), TOS_SEM_RES_SUCCESS);
  // A semaphore created with count 0 counts as held although nobody has waited on it.
  EXPECT_EQ(TOS_test_held(d), 1);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(TOS_sem_signal(d, s), TOS_SEM_RES_SUCCESS);
  });
  EXPECT_EQ(TOS_sem_wait(d, s, 0, 0), TOS_SEM_RES_SUCCESS);
  t.join();
  EXPECT_TRUE(TOS_test_is_held(d, s));
  EXPECT_EQ(TOS_sem_signal(d, s), TOS_SEM_RES_SUCCESS);
  EXPECT_EQ(TOS_test_held(d), 0);
}

}  // namespace
