// Creation of the colorimetric component: engine transforms shared through the instance's
// transform cache, the target's secondary profile, refused arguments, cache failures (fatal, and
// tolerated with "TER Error Cleared"), and a failure of every allocation in turn.
#include <cstring>
#include <string>

#include "co_fixture.h"
#include "tuvo/tbc.h"

namespace cotest {
namespace {

class CoCacheTest : public CoTest {
 protected:
  tc_stats stats() {
    tc_stats s{};
    tav_tc_get_stats(inst->tc, &s);
    return s;
  }
  // The engine transform a component holds.
  static tav_kolvex_transform* xform_of(tav_transform_comp* c) {
    return reinterpret_cast<tav_transform_comp_colorimetric*>(c)->xform;
  }
  // One 16-bit RGB colour through the component against LittleCMS from s to d.
  void expect_colour(tav_transform_comp* comp, const std::string& s, const std::string& d, uint32_t intent,
                     const char* what, const std::string& sim = "") {
    Oracle o(s, d, intent, 2, 2, sim);
    ASSERT_NE(o.t, nullptr) << what;
    const uint16_t rgb[3] = {0x1234, 0xC0DE, 0x7777};
    uint16_t want[4] = {};
    o.run(rgb, want, 1);
    tbc_color col{};
    col.count = 3;
    col.bits = 16;
    std::memcpy(&col.v[1], rgb, sizeof rgb);
    ASSERT_TRUE(comp->convert_color(comp, &col, nullptr)) << what;
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(col.v[1 + ch], want[ch]) << what << " channel " << ch;
  }
};

// Two components over one key share one engine transform: by the CSDs' numeric ids, then by the
// profile ids for CSDs without numeric ids; another intent builds another.  The last holder's
// release leaves the transform cached, and a trim frees it.
TEST_F(CoCacheTest, ComponentsOverOneKeyShareOneEngineTransform) {
  env->trim_cache();
  const int64_t before = TMM_test_live_blocks(env->mem);
  const std::string srgb = fixture(TAV_FIXTURE_SRGB), lut = env->written.cmyk_lut;
  {
    auto s = profile(srgb, 101), d = profile(lut, 102);
    auto s0 = profile(srgb), d0 = profile(lut);  // the same files, no numeric ids
    const tc_stats start = stats();
    tav_transform_comp *a = nullptr, *b = nullptr, *c = nullptr, *other = nullptr;
    ASSERT_TRUE(create(inst, *s, *d, 8, 8, Settings{}, &err, &a)) << TER_error_message(&err);
    ASSERT_TRUE(create(inst, *s, *d, 8, 8, Settings{}, &err, &b));
    EXPECT_EQ(xform_of(b), xform_of(a));
    EXPECT_EQ(stats().misses, start.misses + 1) << "the second creation is answered by the ids";
    ASSERT_TRUE(create(inst, *s0, *d0, 16, 16, Settings{}, &err, &c));
    EXPECT_EQ(xform_of(c), xform_of(a)) << "found by profile ids (the depths are not part of the key)";
    EXPECT_EQ(xform_of(a)->ref_count, 3);
    EXPECT_EQ(stats().adds, start.adds + 1);
    ASSERT_TRUE(create(inst, *s, *d, 16, 16, Settings{1}, &err, &other));
    EXPECT_NE(xform_of(other), xform_of(a));
    expect_colour(c, srgb, lut, 0, "shared transform");
    expect_colour(other, srgb, lut, 1, "relative intent");

    tav_kolvex_transform* shared = xform_of(a);
    for (tav_transform_comp* x : {a, b, c, other}) x->destroy(inst, x);
    EXPECT_EQ(shared->ref_count, 0);
    EXPECT_EQ(shared->in_cache, 1);
  }
  env->trim_cache();
  EXPECT_EQ(TMM_test_live_blocks(env->mem), before);
}

// A simulation profile joins the key and the chain: components with it share one engine
// transform (by ids and by profile ids), none without it, and colours follow LittleCMS's
// proofing chain.
TEST_F(CoCacheTest, ASimulationJoinsTheKeyAndTheChain) {
  const std::string srgb = fixture(TAV_FIXTURE_SRGB), cmyk = fixture(TAV_FIXTURE_DEFAULT_CMYK),
                    lut = env->written.cmyk_lut;
  auto s = profile(srgb, 151), d = profile(lut, 152), m = profile(cmyk, 153);
  auto s0 = profile(srgb), d0 = profile(lut), m0 = profile(cmyk);
  Settings k;
  k.sim = m->csd();
  k.sim_intent = 1;
  tav_transform_comp *a = nullptr, *b = nullptr, *plain = nullptr;
  ASSERT_TRUE(create(inst, *s, *d, 16, 16, k, &err, &a)) << TER_error_message(&err);
  k.sim = m0->csd();
  ASSERT_TRUE(create(inst, *s0, *d0, 16, 16, k, &err, &b));
  ASSERT_TRUE(create(inst, *s, *d, 16, 16, Settings{}, &err, &plain));
  EXPECT_EQ(xform_of(b), xform_of(a));
  EXPECT_NE(xform_of(plain), xform_of(a));
  expect_colour(a, srgb, lut, 0, "simulated", cmyk);
  expect_colour(plain, srgb, lut, 0, "not simulated");
  for (tav_transform_comp* x : {a, b, plain}) x->destroy(inst, x);
}

// Intents 4 to 7 match against the target's secondary profile, others against the target itself.
TEST_F(CoCacheTest, IlluminantIntentsUseTheTargetsSecondaryProfile) {
  const std::string srgb = fixture(TAV_FIXTURE_SRGB), cmyk = fixture(TAV_FIXTURE_DEFAULT_CMYK),
                    lut = env->written.cmyk_lut;
  auto s = profile(srgb, 201), d = profile(cmyk, 202);
  d->f->desc.csd_HasSecondary = 1;
  d->f->csd.cp_SecondaryProfileName = const_cast<char*>(lut.c_str());
  struct Case {
    uint32_t intent;
    const std::string* target;
    uint32_t lcms;  // the library intent LittleCMS is asked for
  };
  const Case cases[] = {{5, &lut, 1}, {1, &cmyk, 1}, {4, &lut, 0}, {0, &cmyk, 0}};
  for (const Case& c : cases) {
    tav_transform_comp* comp = nullptr;
    ASSERT_TRUE(create(inst, *s, *d, 16, 16, Settings{c.intent}, &err, &comp)) << TER_error_message(&err);
    expect_colour(comp, srgb, *c.target, c.lcms, ("intent " + std::to_string(c.intent)).c_str());
    comp->destroy(inst, comp);
  }
}

// Arguments outside what the component converts are refused with codes 1,3 before anything is
// made; the slot stays as it was.
TEST_F(CoCacheTest, ArgumentsOutsideTheRangesAreRefused) {
  const std::string srgb = fixture(TAV_FIXTURE_SRGB), lut = env->written.cmyk_lut;
  auto s = profile(srgb, 301), d = profile(lut, 302);
  FileCsd unvalidated(lut, 303);  // no channel count yet
  struct Case {
    const char* what;
    CsdPointer* src;
    CsdPointer* dst;
    uint32_t in_format, out_format, in_depth, out_depth, intent;
  };
  const Case cases[] = {
      {"no source", nullptr, d->csd(), 1, 2, 8, 8, 0},
      {"a 4-bit side", s->csd(), d->csd(), 1, 2, 4, 8, 0},
      {"a float side", s->csd(), d->csd(), 1, 2, 16, 32, 0},
      {"format K", s->csd(), d->csd(), TAV_CS_FORMAT_K, 2, 8, 8, 0},
      {"format 9", s->csd(), d->csd(), 1, 9, 8, 8, 0},
      {"intent 9", s->csd(), d->csd(), 1, 2, 8, 8, 9},
      {"a target without channels", s->csd(), &unvalidated.csd, 1, 2, 8, 8, 0},
  };
  const int64_t before = TMM_test_live_blocks(env->mem);
  for (const Case& c : cases) {
    TER_error_clear(&err);
    auto* sentinel = reinterpret_cast<tav_transform_comp*>(0x1);
    tav_transform_comp* out = sentinel;
    EXPECT_FALSE(tav_transform_comp_colorimetric_create(
        inst, c.src, nullptr, c.dst, nullptr, c.in_format, 0.0f, c.out_format, c.in_depth, c.out_depth, c.intent,
        nullptr, 0, 0, 0, 1, 2, 0, 0, 0, nullptr, &err, 0, 1, kWhite, 5000, nullptr, &out))
        << c.what;
    EXPECT_EQ(out, sentinel) << c.what;
    EXPECT_EQ(err.result[0], 1u) << c.what;
    EXPECT_EQ(err.result[1], 3u) << c.what;
  }
  EXPECT_EQ(TMM_test_live_blocks(env->mem), before);
}

// A cache lock that cannot be taken is fatal (first code 4), in the look-up and in the add; the
// creation then leaves nothing behind, and the next one succeeds.
TEST_F(CoCacheTest, AFatalCacheErrorFailsTheCreation) {
  const std::string srgb = fixture(TAV_FIXTURE_SRGB), lut = env->written.cmyk_lut;
  const char* lock = TOS_test_name(env->os, inst->tc->tc_sem);
  ASSERT_NE(lock, nullptr);
  const std::string lock_name = lock;
  for (unsigned wait : {1u, 2u}) {  // the profile-key look-up's lock, then the add's
    env->trim_cache();
    const int64_t before = TMM_test_live_blocks(env->mem);
    auto s = profile(srgb), d = profile(lut);
    TER_error_clear(&err);
    TOS_test_script(env->os, TOS_TEST_WAIT, lock_name.c_str(), wait, 0, 0);
    tav_transform_comp* comp = nullptr;
    EXPECT_FALSE(create(inst, *s, *d, 8, 8, Settings{}, &err, &comp)) << "wait " << wait;
    TOS_test_script_clear(env->os);
    EXPECT_EQ(comp, nullptr);
    EXPECT_EQ(err.result[0], 4u) << "wait " << wait;
    EXPECT_EQ(TIO_test_log_find(env->log, "TER Error Cleared", 0), -1);
    env->trim_cache();
    EXPECT_EQ(TMM_test_live_blocks(env->mem), before) << "wait " << wait;
    ASSERT_TRUE(create(inst, *s, *d, 8, 8, Settings{}, &err, &comp));
    comp->destroy(inst, comp);
  }
}

// Each allocation of a creation fails in turn (the component, the profile ids, the engine's
// own, the engine transform record, the cache's nodes).  A failed creation records an error,
// leaves the slot untouched and frees all it made; a failure inside the cache's add is
// tolerated: it is logged as cleared, the record is cleared, and the component converts.
TEST_F(CoCacheTest, FailingEachAllocationInTurnLeaksNothing) {
  const std::string srgb = fixture(TAV_FIXTURE_SRGB), lut = env->written.cmyk_lut;
  {  // settle what the engine makes once, on first use
    auto s = profile(srgb), d = profile(lut);
    tav_transform_comp* comp = nullptr;
    ASSERT_TRUE(create(inst, *s, *d, 16, 16, Settings{}, &err, &comp));
    expect_colour(comp, srgb, lut, 0, "first use");
    comp->destroy(inst, comp);
  }
  int failed = 0, cleared = 0, k = 1;
  for (;; ++k) {
    env->trim_cache();
    auto s = profile(srgb, 401), d = profile(lut, 402);  // profile ids computed afresh
    TER_error_clear(&err);
    TIO_test_log_clear(env->log);
    const int64_t before = TMM_test_live_blocks(env->mem);
    const uint64_t failures = TMM_test_failures(env->mem);
    auto* sentinel = reinterpret_cast<tav_transform_comp*>(0x1);
    tav_transform_comp* comp = sentinel;
    TMM_test_fail_nth(env->mem, static_cast<uint64_t>(k));
    const bool made = create(inst, *s, *d, 16, 16, Settings{}, &err, &comp);
    TMM_test_fail_nth(env->mem, 0);
    const bool hit = TMM_test_failures(env->mem) > failures;
    if (made) {
      ASSERT_NE(comp, sentinel);
      if (TIO_test_log_find(env->log, "TER Error Cleared:1:1:", 0) >= 0) {
        ++cleared;
        EXPECT_EQ(TER_error_code(&err), 0u) << "allocation " << k;
      }
      expect_colour(comp, srgb, lut, 0, ("allocation " + std::to_string(k)).c_str());
      comp->destroy(inst, comp);
    } else {
      ++failed;
      EXPECT_EQ(comp, sentinel) << "allocation " << k;
      EXPECT_NE(TER_error_code(&err), 0u) << "allocation " << k;
    }
    env->trim_cache();
    ASSERT_EQ(TMM_test_live_blocks(env->mem), before) << "allocation " << k << (made ? " (made)" : " (failed)");
    if (!hit) break;  // every allocation of the creation has failed once
  }
  EXPECT_GT(failed, 3);
  EXPECT_GE(cleared, 1) << "no failure in the cache's add was tolerated";
  EXPECT_GT(k, 20);
}

}  // namespace
}  // namespace cotest
