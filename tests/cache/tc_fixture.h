// A transform cache over the platform test doubles, with fake engine transform records: the
// release callback counts and frees them, so every test sees exactly what the cache dropped.
#ifndef TC_FIXTURE_H
#define TC_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "kolvex_settings.h"
#include "tav-cache/tav_kolvex_transform.h"
#include "tav-cache/tav_tc.h"
#include "tav-util/tav_alloc_sem.h"
#include "tuvo/testing/tio_test.h"
#include "tuvo/testing/tmm_test.h"
#include "tuvo/testing/tos_test.h"

namespace tavtest {

// The engine settings of one fake record; ids are filled from small numbers.
struct Key {
  uint8_t src = 1, dst = 2;  // first byte of the 16-byte profile ids
  int sim = 0;               // first byte of the simulation id, 0 = no simulation
  uint32_t src_csd = 11, dst_csd = 12, sim_csd = 0;
  uint32_t intent = 0;
  int32_t sim_intent = 0;
  uint32_t quality = 1, performance = 2;
  uint8_t use_illum = 0, extra_hints = 0;
  int32_t lamp_group = 0;
  uint8_t use_white = 1;
  float white[3] = {0.9642f, 1.0f, 0.8249f};
  uint32_t temp = 5000;
  float luminance = 80.0f;
  uint32_t hints = 0x512;

  tav_kolvex_settings settings() const {
    return kolvex_settings(intent, sim_intent, quality, performance, use_illum, extra_hints, lamp_group, use_white,
                           white, temp, luminance, hints);
  }
};

inline void fill_id(uint8_t out[16], uint8_t first) {
  for (int i = 0; i < 16; i++) out[i] = static_cast<uint8_t>(first * 7 + i);
}

// Records are malloc'ed, outside the cache's memory: the memory context counts only the
// cache's own blocks.
inline tav_kolvex_transform* make_record(const Key& k) {
  auto* r = static_cast<tav_kolvex_transform*>(calloc(1, sizeof(tav_kolvex_transform)));
  fill_id(r->src_id, k.src);
  fill_id(r->dst_id, k.dst);
  r->settings = k.settings();
  r->settings.sim_intent = 0;
  if (k.sim) {
    r->sim_id = static_cast<uint8_t*>(malloc(16));
    fill_id(r->sim_id, static_cast<uint8_t>(k.sim));
    r->settings.sim_intent = k.sim_intent;
    r->sim_csd_id = k.sim_csd;
  }
  r->src_csd_id = k.src_csd;
  r->dst_csd_id = k.dst_csd;
  r->ref_count = 1;
  return r;
}

inline void free_record(tav_kolvex_transform* r) {
  free(r->sim_id);
  free(r);
}

struct Released {
  std::atomic<int> count{0};
};

inline void release_cb(struct tav_instance* owner, tav_kolvex_transform* r) {
  reinterpret_cast<Released*>(owner)->count++;
  free_record(r);
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem = TMM_test_context_create();
    os = TOS_test_services_create();
    log = TIO_test_log_create();
    TER_init(&err, mem, nullptr, 106, 2, "test: ");
    ASSERT_EQ(TOS_sem_create(os, "TAV_ALLOC_SEM", &alloc_sem, 1, 1), 5);
    tc = make_cache();
    ASSERT_NE(tc, nullptr);
  }

  void TearDown() override {
    if (tc) TAV_TC_delete(tc);
    EXPECT_EQ(TMM_test_live_blocks(mem), 0) << "the cache leaked blocks";
    EXPECT_EQ(TMM_test_bad_frees(mem), 0u);
    TOS_sem_destroy(os, alloc_sem);
    EXPECT_EQ(TOS_test_live(os), 0) << "the cache leaked a semaphore";
    TIO_close(log);
    TOS_test_services_destroy(os);
    TMM_test_context_destroy(mem);
  }

  tav_tc* make_cache() {
    return TAV_TC_new(reinterpret_cast<struct tav_instance*>(&released), mem, mem, alloc_sem, log, os, &err,
                      release_cb);
  }

  // The colorimetric component's order: look up by CSD ids, then by profile key.
  tav_kolvex_transform* find(const Key& k) {
    tav_kolvex_transform* out = nullptr;
    uint8_t src[16], dst[16], sim[16];
    fill_id(src, k.src);
    fill_id(dst, k.dst);
    fill_id(sim, static_cast<uint8_t>(k.sim));
    const tav_kolvex_settings s = k.settings();
    EXPECT_EQ(TAV_TC_find_xform_comp_colorimetric(tc, src, dst, k.sim ? sim : nullptr, &s, &out, &err), 1);
    return out;
  }

  tav_kolvex_transform* find_by_id(const Key& k) {
    tav_kolvex_transform* out = nullptr;
    const tav_kolvex_settings s = k.settings();
    EXPECT_EQ(
        TAV_TC_find_xform_comp_colorimetric_by_id(tc, k.src_csd, k.dst_csd, k.sim ? k.sim_csd : 0, &s, &out, &err), 1);
    return out;
  }

  // Adds a new record for k; returns the record the caller now holds (its own or the cached
  // twin), or nullptr when the cache refused it (then the record is freed here).
  tav_kolvex_transform* add(const Key& k, int* result = nullptr) {
    tav_kolvex_transform* r = make_record(k);
    tav_kolvex_transform* existing = nullptr;
    int ok = TAV_TC_add_xform_comp(tc, r, &existing, &err);
    if (result) *result = ok;
    if (ok && existing) {
      free_record(r);
      return existing;
    }
    if (ok) return r;
    if (!r->in_cache) free_record(r);
    return nullptr;
  }

  void release(tav_kolvex_transform* r) { ASSERT_EQ(TAV_TC_release_xform_comp(tc, r, &err), 1); }

  // What a ticket's last release does.
  int free_unreferenced() {
    tav_alloc_sem_scope hold(os, alloc_sem, 0);
    EXPECT_TRUE(hold.held());
    int freed = tav_tc_free_components(tc, 0);
    EXPECT_TRUE(TOS_test_is_held(os, alloc_sem)) << "free must return holding the allocator semaphore";
    EXPECT_TRUE(hold.give()) << "the hold that free gave back for a while is the caller's again";
    return freed;
  }

  tc_stats stats() {
    tc_stats s{};
    EXPECT_EQ(tav_tc_get_stats(tc, &s), 1);
    return s;
  }

  std::string message() const { return TER_error_message(&err); }
  uint32_t code1() const { return err.result[0]; }
  uint32_t code2() const { return err.result[1]; }

  TMM_context* mem = nullptr;
  TOS_services* os = nullptr;
  TIO_stream* log = nullptr;
  TER_Instance err{};
  TOS_sem alloc_sem = nullptr;
  Released released;
  tav_tc* tc = nullptr;
};

}  // namespace tavtest

#endif
