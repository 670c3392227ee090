// Engine transforms built through the real engine bundle: single colours match LittleCMS on
// the same profiles and intent, and the transform cache shares and frees them.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kolvex_settings.h"
#include "tav-cache/tav_kolvex_transform.h"
#include "tav-cache/tav_tc.h"
#include "tav-cticket/tav_cticket.h"
#include "tav-util/tav_alloc_sem.h"
#include "test_instance.h"

namespace tavtest {
namespace {

// The tests share a single started instance, and with it the transform cache, so what one test
// leaves cached is still there for the next. Ids are therefore kept apart: 41 and 42, 51 to 53,
// and 61 and 62 belong to one test each. Only the error record is new for each test.
class KolvexEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env = new StartedInstance(StartedOptions{.platform = Platform::kPlain});
    // The profiles are written only if the start succeeded. The outcome is kept in a flag so that
    // SetUp can fail each test with the instance's own error message.
    ok = env->start() && env->write_profiles();
  }
  static void TearDownTestSuite() {
    delete env;
    env = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ok) << TER_error_message(&env->err);
    inst = env->inst;
    // Errors of the test's own calls go to this record, apart from env->err, which reports the
    // start.
    TER_init(&err, env->mem, nullptr, 106, 2, "ticket: ");
  }

  static StartedInstance* env;
  static bool ok;
  tav_instance* inst = nullptr;
  TER_Instance err{};
};
StartedInstance* KolvexEngineTest::env = nullptr;
bool KolvexEngineTest::ok = false;

const uint8_t kSrcId[16] = {0xA1}, kDstId[16] = {0xB2};

// Builds a transform straight from two profile files, bypassing the cache. The caller owns the
// result and must either destroy it or hand it to the cache; on null the reason is read from err.
tav_kolvex_transform* build(tav_instance* inst, FileCsd& src, FileCsd& dst, uint32_t intent, uint32_t quality,
                            uint32_t performance, TER_Instance* err) {
  tav_kolvex_settings s =
      tavtest::kolvex_settings(intent, tav_determine_kolvex_hints(quality, performance, 0, 16) | 0x500u);
  // The settings helper is given only intent and hints, so quality and performance are filled in
  // here with the values the hints were computed from.
  s.xform_quality = quality;
  s.xform_performance = performance;
  tav_kolvex_transform* t = nullptr;
  if (!tav_kolvex_transform_create(inst, &src.csd, &dst.csd, nullptr, kSrcId, kDstId, nullptr, &s, nullptr, nullptr, &t,
                                   err))
    return nullptr;
  return t;
}

// Build counts of the threaded tests.
struct Tally {
  // Atomic because sixteen threads count at once. built minus dropped is the number of records
  // that entered the cache: if three threads race for one key and all build it, that is 3 - 2 = 1.
  std::atomic<int> built{0}, dropped{0}, failed{0};
};

// A converter's use of one key: a cache hit, or its own build added to the cache (where a racing
// builder's record wins and the own one is dropped); then one colour through it and its reference
// given back. `find` and `create` fill in the transform; `create` reports success.
template <class Find, class Create>
void use_cached(tav_instance* inst, Tally& tally, kcsColor16 in, TER_Instance* err, Find find, Create create) {
  tav_kolvex_transform* t = nullptr;
  // A hit comes with a reference for this caller; on a miss t stays null and the build path runs.
  find(&t);
  if (!t) {
    if (!create(&t)) {
      tally.failed++;
      return;
    }
    tally.built++;
    tav_kolvex_transform* existing = nullptr;
    // A null existing means the own record went in and t stays as it is. Otherwise existing is the
    // record that was there first, already referenced for this caller.
    if (TAV_TC_add_xform_comp(inst->tc, t, &existing, err) && existing) {
      // The losing record never entered the cache, so no other thread can hold it and it is
      // destroyed outright instead of released.
      tav_kolvex_transform_destroy(inst, t);
      tally.dropped++;
      t = existing;
    }
  }
  kcsColor16 out{};
  if (inst->kv.match_colors(inst, *t->xform, &in, &out, 1) != 0) tally.failed++;
  // Hit, own build and adopted record all end here with one reference to give back. A reference
  // left over would show up in entries_in_use and keep the entry from being freed.
  tav_kolvex_transform_release(inst, t);
}

// Runs body(task, err) on sixteen threads at once, each task with its own error record.
template <class Body>
void on_sixteen_tasks(TMM_context* mem, Body body) {
  std::vector<std::thread> ts;
  // task is captured by value because the loop goes on changing it while threads start. The rest
  // is captured by reference, which holds because every thread is joined before this function
  // returns.
  for (int task = 0; task < 16; task++)
    ts.emplace_back([&, task] {
      TER_Instance mine;
      TER_init(&mine, mem, nullptr, 106, 2, "");
      body(task, &mine);
    });
  for (auto& th : ts) th.join();
}

// For each case, builds the transform through the library and a reference through LittleCMS from
// the same two files, then requires identical 16-bit output on a grid of colours.
TEST_F(KolvexEngineTest, SingleColoursMatchLittleCmsOnTheSameProfiles) {
  struct Case {
    const char* what;
    std::string src, dst;
    uint32_t intent;   // the library's intent
    uint32_t quality;  // 1 prefers accuracy, 0 speed
    cmsUInt32Number lcms_intent, lcms_flags;
  };
  const char* srgb = tav_test_fixture_path(TAV_FIXTURE_SRGB);
  const char* adobe = tav_test_fixture_path(TAV_FIXTURE_ADOBE_RGB);
  const char* cmyk = tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK);
  // Hints 0x512 and 0x902 | 0x500: black point compensation with high- or low-resolution
  // precalculation (the engine's documented reading of the hint bits).
  const cmsUInt32Number bpc = cmsFLAGS_BLACKPOINTCOMPENSATION;
  std::vector<Case> cases = {
      {"sRGB to the CMYK LUT profile, perceptual", srgb, env->written.cmyk_lut, 0, 1, INTENT_PERCEPTUAL,
       bpc | cmsFLAGS_HIGHRESPRECALC},
      {"sRGB to the CMYK LUT profile, relative", srgb, env->written.cmyk_lut, 1, 0, INTENT_RELATIVE_COLORIMETRIC,
       bpc | cmsFLAGS_LOWRESPRECALC},
      {"Adobe RGB to sRGB, perceptual", adobe, srgb, 0, 1, INTENT_PERCEPTUAL, bpc | cmsFLAGS_HIGHRESPRECALC},
      {"Adobe RGB to sRGB, saturation", adobe, srgb, 2, 1, INTENT_SATURATION, bpc | cmsFLAGS_HIGHRESPRECALC},
  };
  // The default CMYK fixture is optional: without a path its case is left out and the others still
  // run.
  if (cmyk)
    cases.push_back({"sRGB to default CMYK, relative", srgb, cmyk, 1, 1, INTENT_RELATIVE_COLORIMETRIC,
                     bpc | cmsFLAGS_HIGHRESPRECALC});
  for (const Case& c : cases) {
    // Ids 1 and 2 stand for different files from case to case. That causes no mix-up because these
    // transforms are not added to the cache.
    FileCsd src(c.src, 1), dst(c.dst, 2);
    tav_kolvex_transform* t = build(inst, src, dst, c.intent, c.quality, 2, &err);
    ASSERT_NE(t, nullptr) << c.what << ": " << TER_error_message(&err);

    cmsHPROFILE ps = cmsOpenProfileFromFile(c.src.c_str(), "r");
    cmsHPROFILE pd = cmsOpenProfileFromFile(c.dst.c_str(), "r");
    ASSERT_TRUE(ps && pd);
    // The channel count comes from the destination profile: 4 selects the CMYK output format and a
    // four-channel comparison, anything else RGB.
    const int out_n = static_cast<int>(cmsChannelsOf(cmsGetColorSpace(pd)));
    cmsHTRANSFORM ref =
        cmsCreateTransform(ps, TYPE_RGB_16, pd, out_n == 4 ? TYPE_CMYK_16 : TYPE_RGB_16, c.lcms_intent, c.lcms_flags);
    ASSERT_NE(ref, nullptr);
    int mismatches = 0;
    // 13107 is 65535 / 5 and 4369 is 65535 / 15, so both ends of the range are hit and each case
    // tries 6 * 6 * 16 = 576 colours. The counters are int because the last step goes past 65535,
    // where a 16-bit counter would wrap and loop on.
    for (int r = 0; r <= 65535; r += 13107)
      for (int g = 0; g <= 65535; g += 13107)
        for (int b = 0; b <= 65535; b += 4369) {
          kcsColor16 in{}, out{};
          in.ch[0] = static_cast<uint16_t>(r);
          in.ch[1] = static_cast<uint16_t>(g);
          in.ch[2] = static_cast<uint16_t>(b);
          ASSERT_EQ(inst->kv.match_colors(inst, *t->xform, &in, &out, 1), 0);
          uint16_t want[4] = {};
          cmsDoTransform(ref, in.ch, want, 1);
          for (int i = 0; i < out_n; i++)
            if (out.ch[i] != want[i] && mismatches++ < 5)
              ADD_FAILURE() << c.what << " at " << r << "," << g << "," << b << " channel " << i << ": " << out.ch[i]
                            << " against " << want[i];
        }
    // The loop reports only the first five differences in detail but counts them all. A non-fatal
    // check here lets the handles below still be closed.
    EXPECT_EQ(mismatches, 0) << c.what;
    cmsDeleteTransform(ref);
    cmsCloseProfile(ps);
    cmsCloseProfile(pd);
    tav_kolvex_transform_destroy(inst, t);
  }
}

// Follows one record's reference count: 1 after it is added, 2 when the second build is handed it,
// 3 after the lookup. Three releases bring it to zero, yet it stays cached until the components
// are freed.
TEST_F(KolvexEngineTest, TheInstanceCacheSharesAndFreesEngineTransforms) {
  const char* srgb = tav_test_fixture_path(TAV_FIXTURE_SRGB);
  FileCsd src(srgb, 41), dst(env->written.cmyk_lut, 42);
  tav_kolvex_transform* t = build(inst, src, dst, 0, 1, 2, &err);
  ASSERT_NE(t, nullptr) << TER_error_message(&err);
  tav_kolvex_transform* existing = nullptr;
  ASSERT_EQ(TAV_TC_add_xform_comp(inst->tc, t, &existing, &err), 1);
  ASSERT_EQ(existing, nullptr);

  // A second build of the same key is handed the first, and the caller drops its own.
  tav_kolvex_transform* again = build(inst, src, dst, 0, 1, 2, &err);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(TAV_TC_add_xform_comp(inst->tc, again, &existing, &err), 1);
  EXPECT_EQ(existing, t);
  tav_kolvex_transform_destroy(inst, again);

  tav_kolvex_transform* found = nullptr;
  const tav_kolvex_settings built = tavtest::kolvex_settings(0, t->settings.hints);
  // The return value 1 says only that the lookup worked; a miss returns 1 as well, so the hit is
  // read from found.
  ASSERT_EQ(TAV_TC_find_xform_comp_colorimetric_by_id(inst->tc, 41, 42, 0, &built, &found, &err), 1);
  EXPECT_EQ(found, t);
  EXPECT_EQ(t->ref_count, 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(tav_kolvex_transform_release(inst, t), 0);

  // A ticket's last release: the unreferenced transform goes back to the engine.
  EXPECT_EQ(tav_under_alloc_sem(
                inst->os, inst->allocator.alloc_sem, [&] { EXPECT_EQ(tav_tc_free_components(inst->tc, 0), 1); }, 0),
            tav_sem_call::done);
  const tav_kolvex_settings plain = tavtest::kolvex_settings(0, 0x512);
  // found still points to the freed record from the earlier hit, so the null expected below also
  // shows that a miss overwrites it.
  ASSERT_EQ(TAV_TC_find_xform_comp_colorimetric_by_id(inst->tc, 41, 42, 0, &plain, &found, &err), 1);
  EXPECT_EQ(found, nullptr);
}

// Two sources times two intents make four keys. An even task alternates between s1 with intent 0
// and s2 with intent 1, an odd task between s2 with intent 0 and s1 with intent 1, so eight
// threads compete for each key.
TEST_F(KolvexEngineTest, SixteenTasksBuildSharedKeysThroughTheCache) {
  const char* srgb = tav_test_fixture_path(TAV_FIXTURE_SRGB);
  const char* adobe = tav_test_fixture_path(TAV_FIXTURE_ADOBE_RGB);
  FileCsd s1(srgb, 51), s2(adobe, 52), d1(env->written.cmyk_lut, 53);
  FileCsd* sources[2] = {&s1, &s2};
  Tally tally;
  kcsColor16 in{};
  in.ch[0] = 30000;
  on_sixteen_tasks(env->mem, [&](int task, TER_Instance* mine) {
    for (int i = 0; i < 20; i++) {
      FileCsd& src = *sources[(task + i) % 2];
      uint32_t intent = static_cast<uint32_t>(i % 2);
      const tav_kolvex_settings s = tavtest::kolvex_settings(intent, tav_determine_kolvex_hints(1, 2, 0, 16) | 0x500u);
      // The first byte is the source's id, 51 or 52, so the two sources also differ in their
      // 16-byte ids.
      uint8_t src_id[16] = {static_cast<uint8_t>(src.csd.cp_Id)};
      use_cached(
          inst, tally, in, mine,
          [&](tav_kolvex_transform** t) {
            TAV_TC_find_xform_comp_colorimetric_by_id(inst->tc, src.csd.cp_Id, 53, 0, &s, t, mine);
          },
          [&](tav_kolvex_transform** t) {
            return tav_kolvex_transform_create(inst, &src.csd, &d1.csd, nullptr, src_id, kDstId, nullptr, &s, nullptr,
                                               nullptr, t, mine);
          });
    }
  });
  EXPECT_EQ(tally.failed, 0);
  EXPECT_EQ(tally.built - tally.dropped, 4) << "each of the four keys is cached once";
  tc_stats s{};
  ASSERT_EQ(tav_tc_get_stats(inst->tc, &s), 1);
  // Every use gave its reference back, so the four entries are cached but unheld and the call
  // below can free them.
  EXPECT_EQ(s.entries_in_use, 0u);
  EXPECT_EQ(tav_under_alloc_sem(
                inst->os, inst->allocator.alloc_sem, [&] { tav_tc_free_components(inst->tc, 0); }, 0),
            tav_sem_call::done);
}

// Converters built at once for one shared ticket whose illuminant applies: every creation
// opens its own destination profile, the ticket's slot stays empty, and the ticket's last
// release frees the transforms nobody holds.
TEST_F(KolvexEngineTest, TransformsForASharedTicketWithItsIlluminant) {
  const char* srgb = tav_test_fixture_path(TAV_FIXTURE_SRGB);
  tav_cticket* ticket = nullptr;
  ASSERT_TRUE(tav_cticket_initialise(inst, env->mem, &err, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, &ticket))
      << TER_error_message(&err);
  // The illuminant is written into the ticket before the threads start; the tasks' own code only
  // reads these settings.
  ticket->illum_set = 1;
  ticket->settings.lamp_group = 2;
  ticket->settings.use_white = 1;
  ticket->settings.white[0] = 0.9505f, ticket->settings.white[1] = 1.0f, ticket->settings.white[2] = 1.089f;
  ASSERT_TRUE(tav_cticket_keep(ticket));  // shared by two holders

  FileCsd src(srgb, 61), dst(env->written.cmyk_lut, 62);
  src.desc.use_illum = 1;
  const uint8_t src_id[16] = {0x61}, dst_id[16] = {0x62};
  Tally tally;
  kcsColor16 in{};
  in.ch[1] = 50000;
  on_sixteen_tasks(env->mem, [&](int task, TER_Instance* mine) {
    for (int i = 0; i < 6; i++) {
      // Each task uses both intents three times. Neighbouring tasks start on opposite ones, so
      // both keys are contested from the first round.
      uint32_t intent = static_cast<uint32_t>((task + i) % 2);
      const tav_cticket_settings& k = ticket->settings;
      tav_kolvex_settings s{};
      s.intent = intent;
      s.xform_quality = k.xform_quality;
      s.xform_performance = k.xform_performance;
      s.use_illum = 1;
      s.lamp_group = k.lamp_group;
      s.use_white = k.use_white;
      memcpy(s.white, k.white, sizeof s.white);
      s.temp = k.temp;
      s.luminance = k.luminance;
      s.hints = tav_determine_kolvex_hints(k.xform_quality, k.xform_performance, 0, 8) | 0x200u;
      use_cached(
          inst, tally, in, mine,
          [&](tav_kolvex_transform** t) {
            TAV_TC_find_xform_comp_colorimetric(inst->tc, src_id, dst_id, nullptr, &s, t, mine);
          },
          [&](tav_kolvex_transform** t) {
            return tav_kolvex_transform_create(inst, &src.csd, &dst.csd, nullptr, src_id, dst_id, nullptr, &s,
                                               &ticket->illum_profile, ticket->profile_plugins, t, mine);
          });
    }
  });
  EXPECT_EQ(tally.failed, 0);
  EXPECT_EQ(tally.built - tally.dropped, 2) << "one cached transform per intent";
  EXPECT_EQ(ticket->illum_profile, nullptr) << "the ticket's slot was written";

  const float w[3] = {ticket->settings.white[0], ticket->settings.white[1],
                      ticket->settings.white[2]};  // the ticket goes below
  // Looks up the record the tasks cached for an intent. The settings have to describe the same key
  // as theirs, hence quality 1, performance 2 and the copied white point. A non-null result
  // carries a reference that the caller must release.
  auto cached = [&](uint32_t intent) {
    tav_kolvex_transform* t = nullptr;
    tav_kolvex_settings s = tavtest::kolvex_settings(intent, tav_determine_kolvex_hints(1, 2, 0, 8) | 0x200u);
    s.use_illum = 1;
    s.lamp_group = 2;
    memcpy(s.white, w, sizeof s.white);
    s.temp = 0;
    TAV_TC_find_xform_comp_colorimetric(inst->tc, src_id, dst_id, nullptr, &s, &t, &err);
    return t;
  };
  tav_kolvex_transform* held = cached(1);  // a converter still holds this one
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(tav_cticket_release(ticket));
  tav_kolvex_transform* unheld = cached(0);
  EXPECT_NE(unheld, nullptr) << "a shared ticket's release frees nothing";
  // Without this release the lookup's own reference would keep the intent 0 transform alive
  // through the ticket's last release, and the check for null would fail.
  tav_kolvex_transform_release(inst, unheld);
  EXPECT_TRUE(tav_cticket_release(ticket));  // the last: unreferenced transforms go
  EXPECT_EQ(cached(0), nullptr);
  tav_kolvex_transform* again = cached(1);
  EXPECT_EQ(again, held) << "a held transform stays";
  tav_kolvex_transform_release(inst, again);
  // held and again are the same record, referenced once by each lookup, so it takes two releases.
  tav_kolvex_transform_release(inst, held);
}

}  // namespace
}  // namespace tavtest
