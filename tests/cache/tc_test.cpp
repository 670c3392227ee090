// Transform cache on fake engine transform records.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tc_fixture.h"

namespace tavtest {
namespace {

// ----------------------------------------------------------------------------------------
// Keys.
// ----------------------------------------------------------------------------------------

struct Variant {
  const char* what;
  std::function<void(Key&)> change;
  bool same;  // the changed key still finds the record
};

TEST_F(CacheTest, KeysFindOnlyEqualSettingsByProfileAndById) {
  const std::vector<Variant> variants = {
      {"unchanged", [](Key&) {}, true},
      {"white X + 1e-5", [](Key& k) { k.white[0] += 1e-5f; }, true},
      {"white Z - 1e-5", [](Key& k) { k.white[2] -= 1e-5f; }, true},
      {"luminance + 1e-5", [](Key& k) { k.luminance = 0.5f + 1e-5f; }, true},
      {"white Y + 2e-5", [](Key& k) { k.white[1] += 2e-5f; }, false},
      {"luminance + 2e-5", [](Key& k) { k.luminance = 0.5f + 2e-5f; }, false},
      {"intent", [](Key& k) { k.intent = 1; }, false},
      {"simulation", [](Key& k) { k.sim = 9, k.sim_csd = 19; }, false},
      {"temperature", [](Key& k) { k.temp = 6500; }, false},
      {"lamp group", [](Key& k) { k.lamp_group = 1; }, false},
      {"use white", [](Key& k) { k.use_white = 0; }, false},
      {"use illuminant", [](Key& k) { k.use_illum = 1; }, false},
      {"extra hints", [](Key& k) { k.extra_hints = 1; }, false},
      {"hints", [](Key& k) { k.hints = 0x212; }, false},
      {"quality", [](Key& k) { k.quality = 2; }, false},
      {"performance", [](Key& k) { k.performance = 3; }, false},
  };
  Key base;
  base.luminance = 0.5f;
  tav_kolvex_transform* r = add(base);
  ASSERT_NE(r, nullptr);
  for (const Variant& v : variants) {
    Key k = base;
    v.change(k);
    for (bool by_id : {false, true}) {
      tav_kolvex_transform* found = by_id ? find_by_id(k) : find(k);
      EXPECT_EQ(found, v.same ? r : nullptr) << v.what << (by_id ? " (by CSD ids)" : " (by profile key)");
      if (found) release(found);
    }
  }
  // A different profile or CSD alone misses on its own table only.
  Key other = base;
  other.dst = 7;
  EXPECT_EQ(find(other), nullptr);
  other = base;
  other.dst_csd = 99;
  EXPECT_EQ(find_by_id(other), nullptr);
  EXPECT_EQ(r->ref_count, 1);
  release(r);
}

TEST_F(CacheTest, SimulationKeysNeverMeetKeysWithoutOne) {
  Key with;
  with.sim = 5;
  with.sim_csd = 15;
  with.sim_intent = 3;
  tav_kolvex_transform* a = add(with);
  Key without;  // everything else equal
  without.sim_intent = 3;
  tav_kolvex_transform* b = add(without);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  Key other_sim_intent = with;
  other_sim_intent.sim_intent = 1;
  EXPECT_EQ(find(other_sim_intent), nullptr);
  EXPECT_EQ(find_by_id(other_sim_intent), nullptr);
  release(a);
  release(b);
}

// ----------------------------------------------------------------------------------------
// Sharing.
// ----------------------------------------------------------------------------------------

TEST_F(CacheTest, EqualKeysShareOneRecordAndCountHolders) {
  Key k;
  tav_kolvex_transform* a = add(k);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->in_cache, 1);
  EXPECT_EQ(a->ref_count, 1);
  EXPECT_EQ(find(k), a);
  EXPECT_EQ(find_by_id(k), a);
  EXPECT_EQ(a->ref_count, 3);

  // Another CSD of the same profiles: found by profile key, then known by its ids too.
  Key twin = k;
  twin.src_csd = 21;
  twin.dst_csd = 22;
  EXPECT_EQ(find_by_id(twin), nullptr);
  EXPECT_EQ(find(twin), a);
  EXPECT_EQ(add(twin), a) << "an add of an equal record hands back the cached one";
  EXPECT_EQ(a->ref_count, 5);
  EXPECT_EQ(find_by_id(twin), a);
  EXPECT_EQ(find_by_id(k), a);

  tc_stats s = stats();
  EXPECT_EQ(s.adds, 1u);
  EXPECT_EQ(s.add_hits, 1u);
  EXPECT_EQ(s.entries, 1u);
  EXPECT_EQ(s.entries_in_use, 1u);
  EXPECT_EQ(s.hits, 5u);
  EXPECT_EQ(s.misses, 0u);

  for (int i = 0; i < 7; i++) release(a);
  EXPECT_EQ(a->ref_count, 0);
  EXPECT_EQ(find(k), a) << "an unreferenced record stays findable";
  release(a);
  EXPECT_EQ(stats().entries_in_use, 0u);
  EXPECT_EQ(released.count, 0);
}

TEST_F(CacheTest, IdKeyWithOtherIlluminantIsNotHandedBack) {
  Key k;
  tav_kolvex_transform* a = add(k);
  Key lamp = k;
  lamp.white[0] = 0.95f;  // same CSD ids and engine settings, another illuminant
  tav_kolvex_transform* b = add(lamp);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(find_by_id(lamp), b);
  EXPECT_EQ(find_by_id(k), a);
  for (auto* r : {a, a, b, b}) release(r);
}

TEST_F(CacheTest, ReusedCsdIdsNameTheRecordOfTheirNewProfile) {
  Key k;
  tav_kolvex_transform* a = add(k);
  Key moved = k;  // the same CSD ids now stand for another source profile
  moved.src = 40;
  tav_kolvex_transform* b = add(moved);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b) << "a record of another profile must not be handed back";
  EXPECT_EQ(find_by_id(k), b);
  EXPECT_EQ(find(k), a);
  for (auto* r : {a, a, b, b}) release(r);
  // Both index nodes go with their records.
  EXPECT_EQ(free_unreferenced(), 1);
  EXPECT_EQ(released.count, 2);
}

// ----------------------------------------------------------------------------------------
// Eviction and freeing.
// ----------------------------------------------------------------------------------------

Key numbered(int i) {
  Key k;
  k.src = static_cast<uint8_t>(i);
  k.dst = static_cast<uint8_t>(i >> 8);
  k.src_csd = 1000 + i;
  return k;
}

TEST_F(CacheTest, FullCacheEvictsOldestUnreferencedOrRefuses) {
  std::vector<tav_kolvex_transform*> held;
  for (int i = 0; i < TAV_TC_MAX_ENTRIES; i++) held.push_back(add(numbered(i)));
  for (auto* r : held) ASSERT_NE(r, nullptr);

  // All 100 held: the 101st stays outside, and that is no error.
  int ok = -1;
  tav_kolvex_transform* r = make_record(numbered(100));
  tav_kolvex_transform* existing = nullptr;
  ok = TAV_TC_add_xform_comp(tc, r, &existing, &err);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(existing, nullptr);
  EXPECT_EQ(r->in_cache, 0);
  EXPECT_EQ(code1(), 0u) << message();
  free_record(r);

  // Records 1 and 2 become unreferenced; 1 is looked up and released again just before the
  // add: eviction follows insertion order, not use.
  release(held[2]);
  release(held[1]);
  EXPECT_EQ(find(numbered(1)), held[1]);
  release(held[1]);
  tav_kolvex_transform* newest = add(numbered(100));
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(released.count, 1);
  EXPECT_EQ(find(numbered(1)), nullptr);
  EXPECT_EQ(find_by_id(numbered(1)), nullptr);
  EXPECT_EQ(find(numbered(2)), held[2]);
  release(held[2]);
  EXPECT_EQ(find(numbered(100)), newest);
  release(newest);
  EXPECT_EQ(stats().entries, static_cast<uint32_t>(TAV_TC_MAX_ENTRIES));
  EXPECT_EQ(stats().frees, 1u);

  for (size_t i = 0; i < held.size(); i++)
    if (i != 1 && i != 2) release(held[i]);
  release(newest);
}

TEST_F(CacheTest, TicketReleaseAndMemoryPressureFreeExactlyTheUnreferenced) {
  std::vector<tav_kolvex_transform*> rs;
  for (int i = 0; i < 6; i++) rs.push_back(add(numbered(i)));
  for (int i : {0, 2, 3}) release(rs[i]);

  EXPECT_EQ(free_unreferenced(), 1);
  EXPECT_EQ(released.count, 3);
  for (int i : {0, 2, 3}) EXPECT_EQ(find(numbered(i)), nullptr) << i;
  EXPECT_EQ(free_unreferenced(), 0) << "nothing left to free";

  // Memory pressure, as the memory manager delivers it to an allocating task that holds the
  // allocator semaphore.  Level 0 is advisory: both callbacks answer 1 and free nothing.
  release(rs[1]);
  {
    tav_alloc_sem_scope hold(os, alloc_sem, 0);
    ASSERT_TRUE(hold.held());
    EXPECT_EQ(TMM_minimise(mem, 0), 2);
    EXPECT_EQ(released.count, 3);
    EXPECT_EQ(TMM_minimise(mem, 1), 1) << "the first callback frees, the second finds nothing";
    EXPECT_TRUE(TOS_test_is_held(os, alloc_sem));
    EXPECT_TRUE(hold.give());
  }
  EXPECT_EQ(released.count, 4);
  EXPECT_EQ(find(numbered(4)), rs[4]);
  tc_stats s = stats();
  EXPECT_EQ(s.minimise_cache_calls, 2u);
  EXPECT_EQ(s.minimise_global_calls, 2u);
  EXPECT_EQ(s.frees, 4u);
  EXPECT_EQ(s.entries, 2u);

  // Delete frees the rest whatever their counts.
  TAV_TC_delete(tc);
  tc = nullptr;
  EXPECT_EQ(released.count, 6);
}

TEST_F(CacheTest, PressureWithoutTheAllocatorSemaphoreLeavesItFree) {
  tav_kolvex_transform* r = add(numbered(1));
  release(r);
  // An allocation made without the allocator semaphore (the cache's own creation, a
  // deserialiser) can meet memory pressure too: the callback frees, and must not come back
  // holding a semaphore its caller never took.  Holding none is known, not a failed signal.
  EXPECT_EQ(TMM_minimise(mem, 1), 1);
  EXPECT_EQ(released.count, 1);
  EXPECT_FALSE(TOS_test_is_held(os, alloc_sem));
  EXPECT_LT(TIO_test_log_find(log, "Cannot unlock allocation semaphore", 0), 0);
}

TEST_F(CacheTest, PressureInsideAnAddFreesNothingTheAddReturns) {
  Key k;
  tav_kolvex_transform* a = add(k);
  release(a);  // unreferenced: what memory pressure would free
  // An equal record under new CSD ids: the add finds `a` and allocates what indexes it under
  // the new ids.  That allocation fails once; the memory manager runs the callbacks on this
  // task, which holds the cache lock.
  Key twin = k;
  twin.src_csd = 31;
  TMM_test_fail_nth(mem, 3);  // 1: room for a second id key, 2: the id bucket list, 3: the id node
  int ok = -1;
  tav_kolvex_transform* got = add(twin, &ok);
  EXPECT_EQ(released.count, 0) << "the callback freed the record the add had found";
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(code1(), 1u);
  EXPECT_EQ(code2(), 1u);
  EXPECT_NE(message().find("TAV-TC: Cannot allocate secondary node."), std::string::npos) << message();
  EXPECT_EQ(stats().minimise_cache_calls, 1u) << "the callback ran, re-entering the lock without blocking";
  EXPECT_EQ(find(k), a);
  EXPECT_EQ(a->ref_count, 1);
  release(a);
}

// ----------------------------------------------------------------------------------------
// Failures.
// ----------------------------------------------------------------------------------------

TEST_F(CacheTest, FailedAllocationsOfAnAddKeepTheRecordConsistent) {
  struct Case {
    uint64_t fail;     // allocation attempt of the add that fails
    const char* text;  // what is recorded
    bool cached;       // the record stays cached under its profile key
  };
  const Case cases[] = {
      {1, "TAV-TC: Cannot allocate primary node.", false},
      {2, "TAV-TC: Cannot allocate primary base.", false},
      {3, "TAV-TC: Cannot allocate secondary list base.", true},
      {4, "TAV-TC: Cannot allocate secondary node.", true},
  };
  int i = 0;
  for (const Case& c : cases) {
    Key k = numbered(i++);
    k.src = 200;
    k.intent = static_cast<uint32_t>(i);
    TER_error_clear(&err);
    TMM_test_fail_nth(mem, c.fail);
    tav_kolvex_transform* r = make_record(k);
    tav_kolvex_transform* existing = nullptr;
    EXPECT_EQ(TAV_TC_add_xform_comp(tc, r, &existing, &err), 0) << c.text;
    EXPECT_EQ(existing, nullptr);
    EXPECT_NE(message().find(c.text), std::string::npos) << message();
    EXPECT_NE(message().find("tav-tc-cache-priv v? l"), std::string::npos) << message();
    EXPECT_EQ(code1(), 1u);
    EXPECT_EQ(r->in_cache, c.cached ? 1 : 0) << c.text;
    if (c.cached) {
      EXPECT_EQ(find(k), r);
      EXPECT_EQ(find_by_id(k), nullptr) << "no id-table node was made";
      release(r);
      release(r);
    } else {
      EXPECT_EQ(find(k), nullptr);
      free_record(r);
    }
    TMM_test_fail_nth(mem, 0);
  }
}

TEST_F(CacheTest, LockFailuresAreFatalCodes) {
  tav_kolvex_transform* a = add(Key{});
  const char* name = TOS_test_name(os, tc->tc_sem);
  ASSERT_NE(name, nullptr);
  char expected[64];
  snprintf(expected, sizeof expected, "TAV_TC_%p_Semaphore", static_cast<void*>(tc));
  EXPECT_STREQ(name, expected);

  struct Case {
    TOS_test_op op;
    const char* sem;
    const char* text;
  };
  const Case cases[] = {
      {TOS_TEST_WAIT, name, "TAV-TC: Cannot lock Semaphore."},
      {TOS_TEST_TASK_ID, nullptr, "TAV-TC: Cannot lock Semaphore."},
      {TOS_TEST_SIGNAL, name, "TAV-TC: Cannot unlock Semaphore."},
  };
  for (const Case& c : cases) {
    for (int op = 0; op < 4; op++) {
      TER_error_clear(&err);
      TOS_test_script(os, c.op, c.sem, 1, 6, 0);
      tav_kolvex_transform *out = nullptr, *existing = nullptr;
      Key k;
      uint8_t src[16], dst[16];
      fill_id(src, k.src);
      fill_id(dst, k.dst);
      const tav_kolvex_settings set = k.settings();
      int ok = 1;
      if (op == 0)
        ok = TAV_TC_find_xform_comp_colorimetric(tc, src, dst, nullptr, &set, &out, &err);
      else if (op == 1)
        ok = TAV_TC_find_xform_comp_colorimetric_by_id(tc, k.src_csd, k.dst_csd, 0, &set, &out, &err);
      else if (op == 2)
        ok = TAV_TC_add_xform_comp(tc, a, &existing, &err);
      else
        ok = TAV_TC_release_xform_comp(tc, a, &err);
      EXPECT_EQ(ok, 0) << c.text << " op " << op;
      EXPECT_EQ(code1(), 4u);
      EXPECT_EQ(code2(), 4u);
      EXPECT_NE(message().find(c.text), std::string::npos) << message();
      TOS_test_script_clear(os);
      // An unlock failure leaves the lock taken in the double; give it back.
      if (c.op == TOS_TEST_SIGNAL) TOS_sem_signal(os, tc->tc_sem);
      // A failed look-up or add hands nothing back and keeps no reference of its own.
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(existing, nullptr);
      if (op < 3) {
        EXPECT_EQ(a->ref_count, 1) << c.text << " op " << op;
      }
    }
  }
  // The signal failures ran the releases: put the count back to one holder.
  a->ref_count = 1;
  release(a);
}

TEST_F(CacheTest, AllocatorSemaphoreFailureInAnAddIsFatal) {
  TOS_test_script(os, TOS_TEST_WAIT, "TAV_ALLOC_SEM", 1, 0, 0);
  int ok = -1;
  EXPECT_EQ(add(Key{}, &ok), nullptr);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(code1(), 4u);
  EXPECT_EQ(code2(), 4u);
  EXPECT_NE(message().find("TAV-TC: Cannot lock allocation Semaphore."), std::string::npos) << message();
  EXPECT_EQ(find(Key{}), nullptr);
}

TEST_F(CacheTest, AllocatorSemaphoreFailuresInEvictionAndFreeAreOnlyLogged) {
  std::vector<tav_kolvex_transform*> held;
  for (int i = 0; i < TAV_TC_MAX_ENTRIES; i++) held.push_back(add(numbered(i)));
  release(held[0]);
  // Eviction cannot take the semaphore: the add ends with 0, records nothing, evicts nothing.
  TOS_test_script(os, TOS_TEST_WAIT, "TAV_ALLOC_SEM", 1, 6, 0);
  int ok = -1;
  EXPECT_EQ(add(numbered(100), &ok), nullptr);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(code1(), 0u) << message();
  EXPECT_EQ(released.count, 0);
  EXPECT_GE(TIO_test_log_find(log, "Cannot lock allocation semaphore tav-kv/tav-cache/tav-tc-cache", 0), 0);
  EXPECT_EQ(find(numbered(0)), held[0]);
  release(held[0]);

  // A free that cannot take the semaphore around a node still frees it.
  TIO_test_log_clear(log);
  {
    tav_alloc_sem_scope hold(os, alloc_sem, 0);
    ASSERT_TRUE(hold.held());
    TOS_test_script(os, TOS_TEST_WAIT, "TAV_ALLOC_SEM", 1, 6, 0);
    EXPECT_EQ(tav_tc_free_components(tc, 0), 1);
    EXPECT_TRUE(TOS_test_is_held(os, alloc_sem));
    EXPECT_TRUE(hold.give());
  }
  EXPECT_EQ(released.count, 1);
  EXPECT_GE(TIO_test_log_find(log, "Cannot lock allocation semaphore", 0), 0);
  for (size_t i = 1; i < held.size(); i++) release(held[i]);
}

TEST_F(CacheTest, CreationFailuresLeaveNothingBehind) {
  struct Case {
    const char* text;
    uint32_t c1, c2;
    std::function<void()> arrange;
    bool no_global_pool;
  };
  const Case cases[] = {
      {"TAV-TC: Cannot create TAV-TC Instance.", 1, 1, [&] { TMM_test_fail_nth(mem, 1); }, false},
      {"TAV-TC: Cannot create Semaphore.", 1, 4, [&] { TOS_test_script_nth(os, TOS_TEST_CREATE, 1, 0); }, false},
      {"TAV-TC: TMM_register_minimise() failed.", 1, 4, [] {}, true},
  };
  int64_t blocks = TMM_test_live_blocks(mem);
  int sems = TOS_test_live(os);
  for (const Case& c : cases) {
    TER_error_clear(&err);
    c.arrange();
    tav_tc* t = TAV_TC_new(reinterpret_cast<struct tav_instance*>(&released), mem, c.no_global_pool ? nullptr : mem,
                           alloc_sem, log, os, &err, release_cb);
    EXPECT_EQ(t, nullptr) << c.text;
    EXPECT_NE(message().find(c.text), std::string::npos) << message();
    EXPECT_EQ(code1(), c.c1);
    EXPECT_EQ(code2(), c.c2);
    EXPECT_EQ(TMM_test_live_blocks(mem), blocks);
    EXPECT_EQ(TOS_test_live(os), sems);
    TMM_test_fail_nth(mem, 0);
    TOS_test_script_clear(os);
  }
  // The registration that succeeded before the failure must not reach freed memory.
  tav_kolvex_transform* r = add(Key{});
  release(r);
  EXPECT_EQ(TMM_minimise(mem, 1), 1);
}

TEST_F(CacheTest, HashTableSizeAppliesToLaterCachesAndZeroIsRefused) {
  struct Case {
    uint32_t given, size;
  };
  for (Case c : {Case{1000, 512}, Case{256, 256}, Case{1, 1}, Case{0x80000001u, 1}, Case{0xFFFFFFFFu, 1u << 30}}) {
    tav_tc_set_hash_table_size(c.given);
    EXPECT_EQ(tav_tcc_hash_table_size, c.size) << c.given;
    EXPECT_EQ(tav_tcc_hash_table_mask, c.size - 1) << c.given;
  }
  tav_tc_set_hash_table_size(1000);
  tav_tc* big = make_cache();
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->size, 512u);
  EXPECT_EQ(tc->size, 256u) << "existing caches keep their size";

  // One bucket: everything chains in it and still works.
  tav_tc_set_hash_table_size(1);
  tav_tc* one = make_cache();
  ASSERT_NE(one, nullptr);
  std::swap(tc, one);
  std::vector<tav_kolvex_transform*> rs;
  for (int i = 0; i < 5; i++) rs.push_back(add(numbered(i)));
  for (int i = 0; i < 5; i++) EXPECT_EQ(find_by_id(numbered(i)), rs[i]);
  tc_stats s = stats();
  EXPECT_EQ(s.buckets_used, 1u);
  EXPECT_EQ(s.longest_chain, 5u);
  EXPECT_EQ(s.shortest_chain, 5u);
  EXPECT_FLOAT_EQ(s.average_chain, 5.0f);
  std::swap(tc, one);
  TAV_TC_delete(one);
  EXPECT_EQ(released.count, 5);

  // Bits 0 to 30 clear: no buckets at all, and no cache is made with none.
  tav_tc_set_hash_table_size(0x80000000u);
  EXPECT_EQ(tav_tcc_hash_table_size, 0u);
  EXPECT_EQ(tav_tcc_hash_table_mask, 0xFFFFFFFFu);
  TER_error_clear(&err);
  EXPECT_EQ(make_cache(), nullptr);
  EXPECT_EQ(code1(), 1u);
  EXPECT_EQ(code2(), 3u);
  tav_tc_set_hash_table_size(256);
  TAV_TC_delete(big);
}

TEST_F(CacheTest, StatisticsDescribeTheTable) {
  tc_stats s = stats();
  EXPECT_EQ(s.buckets_used, 0u);
  EXPECT_EQ(s.longest_chain, 0u);
  EXPECT_EQ(s.shortest_chain, 0u);
  EXPECT_EQ(s.average_chain, 0.0f);
  std::vector<tav_kolvex_transform*> rs;
  for (int i = 0; i < 20; i++) rs.push_back(add(numbered(i)));
  Key missing = numbered(99);
  EXPECT_EQ(find(missing), nullptr);
  for (int i = 0; i < 5; i++) release(rs[i]);
  s = stats();
  EXPECT_EQ(s.entries, 20u);
  EXPECT_EQ(s.entries_in_use, 15u);
  EXPECT_EQ(s.misses, 1u);
  EXPECT_GE(s.buckets_used, 1u);
  EXPECT_LE(s.shortest_chain, s.longest_chain);
  EXPECT_FLOAT_EQ(s.average_chain, 20.0f / static_cast<float>(s.buckets_used));
  for (int i = 5; i < 20; i++) release(rs[i]);
}

}  // namespace
}  // namespace tavtest
