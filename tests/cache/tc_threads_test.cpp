// Sixteen tasks look up, build, add and release shared keys at once, as colorimetric
// components of converters on shared tickets do; run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tav-util/tav_memory.h"
#include "tc_fixture.h"

namespace tavtest {
namespace {

constexpr int kThreads = 16;

struct Counts {
  std::atomic<int> built{0};       // records made by the tasks
  std::atomic<int> duplicates{0};  // built, then dropped because the add handed back a twin
  std::atomic<int> uncached{0};    // built and kept outside a full cache
  std::atomic<int> wrong{0};       // a look-up or add handed back a record of another key
};

Key shared_key(int i) {
  Key k;
  k.src = static_cast<uint8_t>(1 + i % 200);
  k.dst = static_cast<uint8_t>(i / 200);
  k.src_csd = 500 + i;
  k.dst_csd = 7;
  k.intent = static_cast<uint32_t>(i % 4);
  return k;
}

class CacheThreadsTest : public CacheTest {
 protected:
  // One component's creation and end: by CSD ids, by profile key, else build and add.
  void use_key(const Key& k, Counts& n) {
    tav_kolvex_transform* r = find_by_id(k);
    if (!r) r = find(k);
    bool own_uncached = false;
    if (!r) {
      tav_kolvex_transform* mine = make_record(k);
      n.built++;
      tav_kolvex_transform* existing = nullptr;
      int ok = TAV_TC_add_xform_comp(tc, mine, &existing, &err);
      if (ok && existing) {
        free_record(mine);
        n.duplicates++;
        r = existing;
      } else {
        r = mine;
        own_uncached = !ok;
        if (own_uncached) n.uncached++;
      }
    }
    uint8_t want[16];
    fill_id(want, k.src);
    if (memcmp(r->src_id, want, 16) != 0 || r->settings.intent != k.intent) n.wrong++;
    if (own_uncached)
      free_record(r);
    else
      TAV_TC_release_xform_comp(tc, r, &err);
  }

  template <typename Body>
  void run(Body body) {
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++) ts.emplace_back([&, t] { body(t); });
    for (auto& th : ts) th.join();
  }
};

TEST_F(CacheThreadsTest, SharedKeysAreBuiltIntoTheCacheOnce) {
  constexpr int kKeys = 12;
  Counts n;
  run([&](int t) {
    for (int i = 0; i < 400; i++) use_key(shared_key((t + i) % kKeys), n);
  });
  EXPECT_EQ(n.wrong, 0);
  EXPECT_EQ(n.uncached, 0);
  tc_stats s = stats();
  EXPECT_EQ(s.adds, static_cast<uint32_t>(kKeys)) << "a key was cached twice";
  EXPECT_EQ(n.built - n.duplicates, kKeys) << "a build was neither cached nor dropped";
  EXPECT_EQ(s.add_hits, static_cast<uint32_t>(n.duplicates.load()));
  EXPECT_EQ(s.entries, static_cast<uint32_t>(kKeys));
  EXPECT_EQ(s.entries_in_use, 0u) << "a holder was not counted back";
  EXPECT_EQ(released.count, 0);
}

TEST_F(CacheThreadsTest, EvictionTicketReleaseAndPressureRaceLookUpsWithoutLeaks) {
  // More keys than the cache holds: adds evict while other tasks free unreferenced records
  // (a ticket's last release) and the memory manager asks for memory back.
  constexpr int kKeys = 160;
  Counts n;
  run([&](int t) {
    for (int i = 0; i < 300; i++) {
      use_key(shared_key((t * 37 + i * 11) % kKeys), n);
      if (i % 50 == 49) {
        if (t % 4 == 0) free_unreferenced();
        if (t % 4 == 1) {
          tav_alloc_sem_scope hold(os, alloc_sem, 0);
          TMM_minimise(mem, 1);
        }
      }
    }
  });
  EXPECT_EQ(n.wrong, 0);
  tc_stats s = stats();
  EXPECT_LE(s.entries, static_cast<uint32_t>(TAV_TC_MAX_ENTRIES));
  EXPECT_EQ(s.entries_in_use, 0u);
  EXPECT_EQ(static_cast<int>(s.adds) - static_cast<int>(s.frees), static_cast<int>(s.entries));
  TAV_TC_delete(tc);
  tc = nullptr;
  // Every record built is accounted for exactly once: freed by the cache, dropped as a twin
  // or kept outside by its builder.
  EXPECT_EQ(n.built, released.count + n.duplicates + n.uncached);
}

// Memory pressure from a task that holds no allocator semaphore (TMM_minimise on a fifth task,
// as a driver's own failing allocation on the shared context would deliver it) while four
// tasks allocate under the semaphore and use the cache: every task finishes and the semaphore
// ends free.  A callback that gave back another task's hold left the semaphore taken by nobody
// who would ever give it back, and every task then blocked in the memory guards.
TEST_F(CacheThreadsTest, PressureFromATaskWithoutTheAllocatorSemaphoreBlocksNobody) {
  constexpr int kAllocators = 4;
  tav_allocator guarded{mem, alloc_sem, 0};
  Counts n;
  std::atomic<int> finished{0};
  std::atomic<bool> stop{false};
  std::thread presser([&] {
    while (!stop) {
      TMM_minimise(mem, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> ts;
  for (int t = 0; t < kAllocators; t++)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 3000; i++) {
        void* p = tav_memory_alloc(&guarded, os, nullptr, nullptr, 48);
        tav_memory_free(&guarded, os, nullptr, nullptr, p);
        if (i % 20 == 0) use_key(shared_key((t * 5 + i) % 30), n);
      }
      finished++;
    });
  // A deadlock cannot be joined: after a generous wait the test ends the process.
  for (int waited = 0; finished < kAllocators; waited++) {
    if (waited == 30000) {
      std::fprintf(stderr, "allocating tasks still blocked after 30 s: the allocator semaphore is stuck\n");
      std::_Exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  presser.join();
  for (auto& th : ts) th.join();
  EXPECT_EQ(n.wrong, 0);
  EXPECT_FALSE(TOS_test_is_held(os, alloc_sem));
  EXPECT_GT(stats().minimise_cache_calls, 0u);
}

}  // namespace
}  // namespace tavtest
