// The colour ticket's life: create, keep, clone, release, destroy, with failure sweeps over
// every allocation and semaphore call.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tav-cache/tav_converter_cache.h"
#include "tav-cache/tav_tc.h"
#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-util/tav_memory.h"
#include "ticket_fixture.h"

using tkt::Instance;
using tkt::TestCsd;

namespace {

// Drives the reference-counted ticket through test doubles for memory, semaphores and the log,
// then reads their counters back. The usual pattern is to note a baseline from in.live(), act,
// release, and expect live blocks, live semaphores and held semaphores to return to where they
// were. Driver-owned CSDs from Spaces are only referenced by a ticket, while library-owned ones
// are copied, so the tests compare pointers to tell the two apart. The failure sweeps arm the k-th
// allocation or wait and raise k until the operation succeeds. Instance and Spaces must outlive
// the tickets made from them.
char kPathA[] = "/profiles/a.icc";
char kPathB[] = "/profiles/named.icc";
char kPlugin[] = "plug-in";

using tkt::kIntents;
using tkt::make_ticket;
using tkt::message;
using tkt::Spaces;

// Passing false twice leaves out the input families and the output space, so the null and default
// fields of a minimal ticket can be checked one by one.
TEST(CticketNew, OnlyARenderSpace) {
  Instance in;
  Spaces s;
  tav_cticket* t = nullptr;
  ASSERT_TRUE(make_ticket(in, s, &t, false, false));
  EXPECT_EQ(t->ref_count, 1);
  EXPECT_EQ(t->id_valid, 0);
  EXPECT_EQ(t->render_csd, s.render.get());  // driver-owned: referenced
  EXPECT_EQ(t->output_csd, nullptr);
  EXPECT_EQ(t->output_bit_depth, 16u);  // format stored without an output space
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t->rgb_family.defn[i].csd, nullptr);
    EXPECT_EQ(t->settings.gray_preserve_pre[i], 1);
    EXPECT_EQ(t->settings.post_render_intents[i], kIntents[i]);
  }
  EXPECT_EQ(t->settings.pure_black_preserve[0], 1);
  EXPECT_EQ(t->settings.pure_black_preserve[1], 0);
  EXPECT_EQ(t->settings.xform_quality, 3u);
  EXPECT_EQ(t->settings.xform_performance, 7u);
  EXPECT_EQ(t->settings.pcs_lab_csd, &tav_csd_pointer_lab_d50);
  EXPECT_EQ(t->settings.pcs_xyz_csd, &tav_csd_pointer_xyz_d50);
  EXPECT_EQ(t->instance, in.get());
  EXPECT_EQ(t->allocator->users, 1);
  // The ticket has an allocator record of its own with its own user count, but borrows the
  // instance's semaphore. Creating a ticket therefore adds one semaphore, not two.
  EXPECT_EQ(t->allocator->alloc_sem, in.inst.allocator.alloc_sem);
  ASSERT_NE(t->err, nullptr);
  EXPECT_EQ(t->err->log_module, 106u);
  EXPECT_EQ(t->err->log_level, 2u);
  EXPECT_EQ(t->err->aux, 255u);
  // The prefix length excludes the terminating null: "TAV - " is six characters, counting both
  // spaces.
  EXPECT_EQ(t->err->prefix_length, 6u);
  EXPECT_STREQ(t->err->text, "TAV - ");
  EXPECT_EQ(TOS_test_live(in.os), 2);  // the allocator semaphore and the ticket's
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_EQ(in.live(), 0);
  // The ticket's semaphore is gone, and the allocator's, which belongs to the instance, must
  // survive.
  EXPECT_EQ(TOS_test_live(in.os), 1);
  EXPECT_EQ(TOS_test_held(in.os), 0);
}

TEST(CticketNew, BadFamiliesAreRefusedBeforeAnyAllocation) {
  Instance in;
  Spaces s;
  TestCsd four;
  tkt::make_tnc(four, TAV_CSD_TNC_CMYK, 4);
  // Sampled once, after the fixtures are built. The comparison at the end of the test covers all
  // three refused calls, and since it counts attempts it would also catch a block that was
  // allocated and freed again.
  const uint64_t attempts = TMM_test_attempts(in.mem);
  tav_cticket* t = nullptr;

  // A four-channel CMYK space in an RGB family entry. The other entries are left valid, so the
  // refusal can only come from entry 2.
  s.rgb_family.defn[2].csd = four.get();
  EXPECT_FALSE(make_ticket(in, s, &t));
  EXPECT_NE(message(&in.err).find("The CSD has invalid csd_NumBaseChansl"), std::string::npos);
  EXPECT_EQ(TER_error_code(&in.err), 1u);
  EXPECT_EQ(in.err.result[1], 3u);

  // Entry 2 is repaired first, because otherwise the channel count error could hide the null CSD
  // in the gray family.
  s.rgb_family.defn[2].csd = s.rgb[2].get();
  s.gray_family.defn[3].csd = nullptr;
  EXPECT_FALSE(make_ticket(in, s, &t));
  EXPECT_NE(message(&in.err).find("input_family_defn has NULL CSD"), std::string::npos);
  EXPECT_NE(message(&in.err).find("tav-kv/tav-cticket/tav-cticket-init v? L:"), std::string::npos);

  s.gray_family.defn[3].csd = s.gray.get();
  // Here the render CSD is null along with all four family pointers. The refusal must again come
  // before the first allocation.
  EXPECT_FALSE(tav_cticket_new(in.get(), in.mem, &in.err, nullptr, nullptr, nullptr, nullptr, nullptr, kIntents, 0, 0,
                               8, 0, 0, nullptr, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &t));
  EXPECT_EQ(TMM_test_attempts(in.mem), attempts);
}

// If the ticket kept one copy for equal pointers, or kept the caller's pointer, its release would
// free the same block several times. The pairwise comparison and the bad-free count check this
// from both ends.
TEST(CticketNew, ALibraryOwnedCsdSharedByFourEntriesGetsFourCopies) {
  Instance in;
  Spaces s;
  TestCsd drv;
  tkt::make_analytical(drv, TAV_AN_CS_SRGB);
  CsdPointer* owned = nullptr;
  ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, drv.get(), &owned));
  input_family_defn fam{};
  for (auto& e : fam.defn) e.csd = owned;
  // The baseline includes the caller's own copy, so returning to it after the release shows that
  // the ticket freed its four copies and left the caller's alone.
  const int64_t base = in.live();
  tav_cticket* t = nullptr;
  ASSERT_TRUE(tav_cticket_new(in.get(), in.mem, &in.err, &fam, nullptr, nullptr, nullptr, s.render.get(), kIntents, 0,
                              0, 8, 0, 0, nullptr, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &t));
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(t->rgb_family.defn[i].csd, owned);
    for (int j = 0; j < i; ++j) EXPECT_NE(t->rgb_family.defn[i].csd, t->rgb_family.defn[j].csd);
  }
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_EQ(in.live(), base);
  EXPECT_EQ(TMM_test_bad_frees(in.mem), 0u);
  // The caller still owns the source CSD after the ticket is gone and must destroy it itself.
  tav_csd_destroy(in.get(), in.alloc(), &in.err, owned);
}

TEST(CticketNew, FailingAnyAllocationOrSemaphoreLeavesNothing) {
  Spaces s;
  TestCsd drv;
  tkt::make_analytical(drv, TAV_AN_CS_SRGB);
  for (int mode = 0; mode < 3; ++mode) {  // allocation, semaphore wait, semaphore create
    // The number of the call that fails. In modes 0 and 1 it rises until creation succeeds, which
    // happens once k is past the last such call that creation makes. Mode 2 has a single creation
    // to fail and runs one round.
    unsigned k = 1;
    for (;; ++k) {
      Instance in;
      CsdPointer* owned = nullptr;
      ASSERT_TRUE(tav_csd_copy(in.get(), in.alloc(), &in.err, 1, drv.get(), &owned));
      input_family_defn fam{};
      for (auto& e : fam.defn) e.csd = owned;
      s.render.p.cp_Format = 0;
      const int64_t base = in.live();
      if (mode == 0) TMM_test_fail_nth(in.mem, k);
      // Odd k gives a timeout and even k an error, so k = 1 times out and k = 2 fails outright.
      // Both results are thus tried along the sweep.
      if (mode == 1) TOS_test_script_nth(in.os, TOS_TEST_WAIT, k, k % 2 ? TOS_SEM_RES_TIMEOUT : TOS_SEM_RES_ERROR);
      if (mode == 2 && k > 1) break;
      if (mode == 2) TOS_test_script_nth(in.os, TOS_TEST_CREATE, 1, TOS_SEM_RES_ERROR);
      tav_cticket* t = nullptr;
      const bool ok = tav_cticket_new(in.get(), in.mem, &in.err, &fam, nullptr, nullptr, &fam, owned, kIntents, 0, 0, 8,
                                      0, 0, owned, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &t);
      // In the round that succeeds, the armed failure may not have been used up. It must be
      // disarmed here, or it would strike the release and the destroy below instead.
      TMM_test_fail_nth(in.mem, 0);
      TOS_test_script_clear(in.os);
      if (!ok) {
        EXPECT_EQ(in.live(), base) << "mode " << mode << " call " << k;
        EXPECT_EQ(TOS_test_held(in.os), 0) << "mode " << mode << " call " << k;
        // The one semaphore left is the instance allocator's. A second one would be the failed
        // ticket's own, left behind.
        EXPECT_EQ(TOS_test_live(in.os), 1) << "mode " << mode << " call " << k;
        // Allocation failures are reported; a semaphore failure at the error record is silent.
        if (mode == 0) {
          EXPECT_NE(TER_error_code(&in.err), 0u) << "call " << k;
        }
        if (mode == 2) {
          EXPECT_NE(message(&in.err).find("Could not create cticket semaphore"), std::string::npos);
        }
      } else {
        EXPECT_TRUE(tav_cticket_release(t));
      }
      tav_csd_destroy(in.get(), in.alloc(), &in.err, owned);
      EXPECT_EQ(in.live(), 0);
      if (ok) break;
    }
    if (mode < 2) {
      // Guards against a sweep that ends too soon. The loop stops at the first success, so k = 9
      // means eight failures were each reported by creation, and a failure that creation swallowed
      // among the first eight calls would be caught here.
      EXPECT_GT(k, 8u) << "mode " << mode;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Keep and release.

TEST(CticketShare, KeepKeepReleaseReleaseRelease) {
  Instance in;
  Spaces s;
  tav_cticket* t = nullptr;
  ASSERT_TRUE(make_ticket(in, s, &t));
  EXPECT_TRUE(tav_cticket_keep(t));
  EXPECT_TRUE(tav_cticket_keep(t));
  EXPECT_EQ(t->ref_count, 3);
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_EQ(t->ref_count, 1);
  // With the count back at 1 nothing may have been freed yet; only the third release, matching the
  // reference from creation, empties the heap.
  EXPECT_GT(in.live(), 0);
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_EQ(in.live(), 0);
  EXPECT_EQ(TOS_test_held(in.os), 0);
}

TEST(CticketShare, SemaphoreFailuresChangeNothingAndAreReportedInTheTicket) {
  Instance in;
  Spaces s;
  tav_cticket* t = nullptr;
  ASSERT_TRUE(make_ticket(in, s, &t));
  // Expected outcome per scripted result. A failed wait stops the call before the count is
  // touched, so it stays 1. The signal comes after the change, so a keep whose signal fails
  // returns false with the count already at 2. Error and timeout give code 1, an unknown wait
  // result or a failed signal code 3.
  const struct {
    TOS_test_op op;
    int result;
    bool keep;
    int32_t count_after;
    uint32_t code;
    const char* text;
  } cases[] = {
      {TOS_TEST_WAIT, TOS_SEM_RES_ERROR, true, 1, 1,
       "Could not access colour ticket due to TOS_SEM_RES_ERROR or TOS_SEM_RES_TIMEOUT"},
      {TOS_TEST_WAIT, TOS_SEM_RES_TIMEOUT, false, 1, 1, "Could not access colour ticket due to TOS_SEM_RES_ERROR"},
      {TOS_TEST_WAIT, 7, true, 1, 3, "Could not access colour ticket due to unknown TOS error"},
      {TOS_TEST_SIGNAL, TOS_SEM_RES_ERROR, true, 2, 3, "TOS_SemSignal returns error"},
  };
  for (const auto& c : cases) {
    // The ticket's error record persists between calls, so it is cleared to make sure the code and
    // text checked below belong to this case.
    TER_error_clear(t->err);
    TOS_test_script(in.os, c.op, "", 1, c.result, 0);
    EXPECT_FALSE(c.keep ? tav_cticket_keep(t) : tav_cticket_release(t)) << c.text;
    TOS_test_script_clear(in.os);
    EXPECT_EQ(t->ref_count, c.count_after) << c.text;
    EXPECT_EQ(TER_error_code(t->err), c.code) << c.text;
    EXPECT_NE(message(t->err).find(c.text), std::string::npos) << message(t->err);
    EXPECT_EQ(TER_error_code(&in.err), 0u) << "the caller's record stays clean";
    // A failed signal leaves the semaphore held by the scripted double; give it back.
    if (c.op == TOS_TEST_SIGNAL) TOS_sem_signal(in.os, t->sem);
  }
  // Two releases are needed: one for the reference from creation and one for the keep in the last
  // case, which counted although it returned false.
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_EQ(in.live(), 0);
}

TEST(CticketShare, ReleasesFromOtherThreads) {
  Instance in;
  Spaces s;
  tav_cticket* t = nullptr;
  ASSERT_TRUE(make_ticket(in, s, &t));
  constexpr int kThreads = 8, kRounds = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The reference is taken before the thread starts, so the count cannot reach zero while that
    // thread still uses the ticket, whatever the others do.
    ASSERT_TRUE(tav_cticket_keep(t));
    threads.emplace_back([&] {
      // A round releases only if its keep succeeded, because the || stops at a failed keep. One
      // failure is counted and no reference is given back that was not taken.
      for (int r = 0; r < kRounds; ++r)
        if (!tav_cticket_keep(t) || !tav_cticket_release(t)) ++failures;
      // Each thread gives back the reference the main thread took for it; the last of
      // these may come from any thread.
      if (!tav_cticket_release(t)) ++failures;
    });
  }
  // The count is read below as a plain field, without the ticket's semaphore, so all threads must
  // have finished first.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(t->ref_count, 1);
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_EQ(in.live(), 0);

  // The very last release on another thread.
  ASSERT_TRUE(make_ticket(in, s, &t));
  std::thread([&] { EXPECT_TRUE(tav_cticket_release(t)); }).join();
  EXPECT_EQ(in.live(), 0);
  EXPECT_EQ(TOS_test_held(in.os), 0);
}

TEST(CticketShare, LastReleaseTrimsTheTransformCacheUnderItsAllocatorSemaphore) {
  Instance in;
  Spaces s;
  in.inst.tc = TAV_TC_new(in.get(), in.mem, in.mem, in.inst.allocator.alloc_sem, in.log, in.os, &in.err, nullptr);
  ASSERT_NE(in.inst.tc, nullptr);
  tav_cticket* t = nullptr;
  ASSERT_TRUE(make_ticket(in, s, &t));
  EXPECT_TRUE(tav_cticket_release(t));
  // Starting at 9 makes sure the zeros checked below were written by the double. The cache's wait
  // is the last one of the release, so these are its arguments.
  uint32_t timeout = 9, spare = 9;
  TOS_test_last_wait_timing(in.os, &timeout, &spare);
  EXPECT_EQ(timeout, 0u);
  EXPECT_EQ(spare, 0u);
  EXPECT_EQ(TOS_test_held(in.os), 0);

  // Without the semaphore the trim is skipped and the release still succeeds.  The cache's
  // wait follows those of the destroy: count them on a twin without a cache, then fail the next.
  tav_tc* tc = in.inst.tc;
  // The local pointer keeps the cache reachable while the instance is made to look as if it had
  // none.
  in.inst.tc = nullptr;
  tav_cticket* twin = nullptr;
  ASSERT_TRUE(make_ticket(in, s, &twin));
  // Sampled after the twin is created, so that only the waits of its release are counted.
  const unsigned w0 = TOS_test_calls(in.os, TOS_TEST_WAIT);
  EXPECT_TRUE(tav_cticket_release(twin));
  // The added 1 is the cache's own wait. If the twin's release takes five waits, the sixth wait of
  // a release with a cache is the one to fail.
  const unsigned per_release = TOS_test_calls(in.os, TOS_TEST_WAIT) - w0 + 1;
  in.inst.tc = tc;
  // Creation waits on semaphores too, so the ticket must exist before the script is armed, or the
  // count would start too early and hit the wrong wait.
  ASSERT_TRUE(make_ticket(in, s, &t));
  TIO_test_log_clear(in.log);
  TOS_test_script_nth(in.os, TOS_TEST_WAIT, per_release, TOS_SEM_RES_ERROR);
  EXPECT_TRUE(tav_cticket_release(t));
  TOS_test_script_clear(in.os);
  EXPECT_TRUE(in.logged("Cannot lock allocation semaphore tav-kv/tav-cticket/tav-cticket-usage"));
  EXPECT_EQ(TOS_test_held(in.os), 0);
  // The cache holds blocks from the same memory double, so it has to be deleted before the final
  // count can be zero.
  TAV_TC_delete(in.inst.tc);
  in.inst.tc = nullptr;
  EXPECT_EQ(in.live(), 0);
}

// ---------------------------------------------------------------------------------------
// Clone.

// A source that holds one of everything a clone copies.
struct RichTicket {
  Spaces s;
  TestCsd sim, gp;
  simulation_family_defn sim_family{};
  tav_cticket* t = nullptr;
  char* names[2] = {kPathA, kPathB};
  uint8_t use_device[2] = {1, 0};
  tav_named_profile_info info[2] = {{"Alpha", "CV"}, {"Beta", ""}};

  // Stops at the first failure and leaves the ticket partly filled, so callers assert on the
  // result. The blocks hung on the ticket come from its own allocator, as the ticket's release is
  // what gives them back.
  bool make(Instance& in) {
    if (!make_ticket(in, s, &t)) return false;
    tkt::make_tnc(sim, TAV_CSD_TNC_CMYK, 4);
    tkt::make_tnc(gp, TAV_CSD_TNC_GRAY, 1);
    // Library-owned copies, so that the clone must copy them again.
    if (!tav_csd_copy(in.get(), t->allocator, t->err, 1, sim.get(), &t->post_sim_csd)) return false;
    if (!tav_csd_copy(in.get(), t->allocator, t->err, 1, sim.get(), &t->override_sim_csd)) return false;
    if (!tav_csd_copy(in.get(), t->allocator, t->err, 1, gp.get(), &t->gray_preserve_render)) return false;
    if (!tav_csd_copy(in.get(), t->allocator, t->err, 1, s.rgb[0].get(), &t->device_rgb)) return false;
    sim_family.defn[1] = {sim.get(), 3};
    if (!tav_simulation_family_defn_copy(t, &sim_family, &t->simulation_families[2])) return false;
    // The count has to match the length of the three parallel arrays: paths, use-device flags and
    // info records.
    t->named_profile_count = 2;
    if (!tav_file_name_array_copy(t, names, 2, &t->named_profile_paths)) return false;
    t->named_profile_use_device =
        static_cast<uint8_t*>(tav_memory_alloc(t->allocator, in.os, nullptr, in.log, sizeof use_device));
    std::memcpy(t->named_profile_use_device, use_device, sizeof use_device);
    t->named_profile_info =
        static_cast<tav_named_profile_info*>(tav_memory_alloc(t->allocator, in.os, nullptr, in.log, sizeof info));
    std::memcpy(t->named_profile_info, info, sizeof info);
    // Fills sets 0 and 3 at slots 0, 2 and 4, six strings in all. The gaps let a test check that
    // an empty slot stays null in a clone, and [3][4] is the last one filled.
    for (int set = 0; set < 4; set += 3)
      for (int n = 0; n < 5; n += 2) {
        t->profile_plugins[set][n] =
            static_cast<char*>(tav_memory_alloc(t->allocator, in.os, nullptr, in.log, sizeof kPlugin));
        std::memcpy(t->profile_plugins[set][n], kPlugin, sizeof kPlugin);
      }
    // From here on, fields a clone must carry are mixed with fields it must reset. The illuminant
    // switch, complex flag, id validity and identification entry are non-zero so that a reset can
    // be seen.
    t->illum_set = 1;
    t->settings.restrict_intent[8] = 1;
    t->settings.lamp_group = 2;
    t->settings.white[1] = 0.5f;
    t->allow_complex_render_space = 1;
    t->id = 1234;
    t->id_valid = 1;
    t->csd_identification[8] = 2;
    t->settings.rgb_threshold = 0.25f;
    t->settings.gamma_pre_render = 1;
    return true;
  }
};

TEST(CticketClone, CopiesSettingsOwnsItsCopiesAndSharesTheAllocator) {
  Instance in;
  RichTicket r;
  ASSERT_TRUE(r.make(in));
  tav_cticket* t = r.t;
  // Two extra references raise the source's count to 3, so a clone that copied the count instead
  // of starting at 1 would show.
  ASSERT_TRUE(tav_cticket_keep(t));
  ASSERT_TRUE(tav_cticket_keep(t));
  tav_cticket* c = nullptr;
  ASSERT_TRUE(tav_cticket_clone(t, &in.err, 0, &c));
  EXPECT_EQ(c->ref_count, 1);
  EXPECT_EQ(t->ref_count, 3);
  EXPECT_EQ(c->allocator, t->allocator);
  // The user count is one per ticket, not one per reference: three references to the source plus
  // one clone make 2.
  EXPECT_EQ(t->allocator->users, 2);
  EXPECT_NE(c->err, t->err);
  EXPECT_NE(c->sem, t->sem);
  // Driver-owned CSDs are referenced, library-owned ones copied.
  EXPECT_EQ(c->render_csd, t->render_csd);
  EXPECT_EQ(c->rgb_family.defn[2].csd, t->rgb_family.defn[2].csd);
  // Of the two flags in a family entry, gray_preserve travels with the clone and aux_flag is
  // dropped, while the source keeps both.
  EXPECT_EQ(c->rgb_family.defn[1].gray_preserve, 1);
  EXPECT_EQ(c->rgb_family.defn[1].aux_flag, 0);
  EXPECT_EQ(t->rgb_family.defn[1].aux_flag, 1);
  EXPECT_NE(c->post_sim_csd, t->post_sim_csd);
  EXPECT_TRUE(c->post_sim_csd->cp_Format & TAV_CSD_LIBRARY_OWNED);
  EXPECT_NE(c->device_rgb, t->device_rgb);
  EXPECT_NE(c->gray_preserve_render, t->gray_preserve_render);
  ASSERT_NE(c->simulation_families[2], nullptr);
  EXPECT_NE(c->simulation_families[2], t->simulation_families[2]);
  EXPECT_EQ(c->simulation_families[2]->defn[1].intent, 3u);
  EXPECT_EQ(c->output_csd, t->output_csd);
  EXPECT_EQ(c->output_bit_depth, 16u);
  // Named profiles and plug-ins: equal contents in blocks of the clone's own.
  ASSERT_EQ(c->named_profile_count, 2u);
  EXPECT_NE(c->named_profile_paths[1], t->named_profile_paths[1]);
  EXPECT_STREQ(c->named_profile_paths[1], kPathB);
  EXPECT_EQ(c->named_profile_use_device[0], 1);
  EXPECT_STREQ(c->named_profile_info[0].prefix, "Alpha");
  EXPECT_NE(c->profile_plugins[3][4], t->profile_plugins[3][4]);
  EXPECT_STREQ(c->profile_plugins[3][4], kPlugin);
  EXPECT_EQ(c->profile_plugins[1][0], nullptr);
  // Illuminant values are kept but switched off; caches, id and complex flag start empty.
  EXPECT_EQ(c->illum_set, 0);
  EXPECT_EQ(c->settings.restrict_intent[8], 1);
  EXPECT_EQ(c->settings.lamp_group, 2);
  EXPECT_FLOAT_EQ(c->settings.white[1], 0.5f);
  EXPECT_EQ(c->allow_complex_render_space, 0);
  EXPECT_EQ(c->id_valid, 0);
  EXPECT_EQ(c->csd_identification[8], 0);
  EXPECT_FLOAT_EQ(c->settings.rgb_threshold, 0.25f);
  EXPECT_EQ(c->settings.gamma_pre_render, 1);
  EXPECT_EQ(c->instance, in.get());

  // Clone of the clone with the output space taken from the render space.
  tav_cticket* cc = nullptr;
  // The flag of 1 replaces the output CSD, bit depth and alpha with those of the render space.
  // They can be compared with the first ticket because the render CSD is passed on by reference.
  ASSERT_TRUE(tav_cticket_clone(c, &in.err, 1, &cc));
  EXPECT_EQ(cc->output_csd, t->render_csd);
  EXPECT_EQ(cc->output_bit_depth, t->settings.render_bit_depth);
  EXPECT_EQ(cc->output_alpha, t->settings.render_alpha);
  EXPECT_EQ(t->allocator->users, 3);

  // The allocator record outlives the ticket that made it and goes with the last user.
  tav_allocator* alloc = t->allocator;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_TRUE(TMM_test_owns(in.mem, alloc));
  EXPECT_EQ(alloc->users, 2);
  EXPECT_TRUE(tav_cticket_release(c));
  EXPECT_EQ(alloc->users, 1);
  EXPECT_TRUE(tav_cticket_release(cc));
  EXPECT_EQ(in.live(), 0);
  EXPECT_EQ(TMM_test_bad_frees(in.mem), 0u);
  EXPECT_EQ(TOS_test_live(in.os), 1);
}

// Every plain setting by name.  A setting that leaves the settings record must still reach
// the clone, so the names are listed here rather than taken from the record.
// clang-format off
#define TICKET_SETTINGS(X)                                                                              \
  X(post_render_intents) X(render_bit_depth) X(render_alpha) X(render_premul) X(post_conv)             \
  X(pure_black_preserve) X(override) X(pre_conv) X(pre_conv_image) X(xform_quality)                   \
  X(xform_performance) X(grayscale_detect) X(gray_preserve_pre) X(gray_preserve_post)                 \
  X(rgb_threshold) X(cmy_threshold) X(post_sim_intent) X(override_sim_intent)                         \
  X(override_intents_enable) X(override_intents) X(default_mode) X(restrict_intent) X(lamp_group)     \
  X(use_white) X(white) X(temp) X(luminance) X(ignore_colorimetric_data) X(recombine_separations)     \
  X(input_in_device_rgb) X(named_color_lookup_disable) X(pcs_lab_csd) X(pcs_xyz_csd) X(rgb_to_mono)   \
  X(rgb_gamma) X(gamma_pre_render) X(gamma_pre_render_override) X(pure_black_process_rgb)             \
  X(pure_black_process_cmyk)
// clang-format on

TEST(CticketClone, CarriesEverySetting) {
  Instance in;
  RichTicket r;
  ASSERT_TRUE(r.make(in));
  tav_cticket* t = r.t;
  // Every byte of every setting differs from zero, the value of a clone's fresh block.  The
  // two PCS pointers are never followed by a clone or a destroy.
  auto* bytes = reinterpret_cast<unsigned char*>(&t->settings);
  // The pattern runs from 0x11 to 0xFE and starts again after 238 bytes, so no byte is 0.
  // Neighbouring bytes differ, so a setting copied from a nearby offset shows as well. The
  // pointers the ticket frees lie outside this record and stay intact.
  for (size_t i = 0; i < sizeof t->settings; ++i) bytes[i] = static_cast<unsigned char>(0x11 + i % 0xEE);
  tav_cticket* c = nullptr;
  ASSERT_TRUE(tav_cticket_clone(t, &in.err, 0, &c)) << message(&in.err);
#define EXPECT_CARRIED(field) \
  EXPECT_EQ(std::memcmp(&c->settings.field, &t->settings.field, sizeof t->settings.field), 0) << #field;
  // Checking field by field puts the name of a lost setting in the failure message, which the
  // comparison of the whole record cannot do.
  TICKET_SETTINGS(EXPECT_CARRIED)
#undef EXPECT_CARRIED
  EXPECT_EQ(std::memcmp(&c->settings, &t->settings, sizeof t->settings), 0);
  EXPECT_EQ(c->named_profile_count, t->named_profile_count);
  // The output format is stored in the ticket itself, outside the settings record, so the
  // comparison above does not cover it.
  EXPECT_EQ(c->output_bit_depth, t->output_bit_depth);
  EXPECT_EQ(c->output_alpha, t->output_alpha);
  EXPECT_EQ(c->output_premul, t->output_premul);
  EXPECT_EQ(c->instance, t->instance);
  t->settings.pcs_lab_csd = &tav_csd_pointer_lab_d50;
  t->settings.pcs_xyz_csd = &tav_csd_pointer_xyz_d50;
  EXPECT_TRUE(tav_cticket_release(c));
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_EQ(in.live(), 0);
}

TEST(CticketClone, FailingAnyAllocationOrSemaphoreLeavesNothingAndReportsToTheCaller) {
  for (int mode = 0; mode < 2; ++mode) {  // allocation, semaphore wait
    unsigned k = 1;
    for (;; ++k) {
      Instance in;
      RichTicket r;
      ASSERT_TRUE(r.make(in));
      // Taken after the source is complete, so returning to it means that the failed clone freed
      // its own blocks and none of the source's.
      const int64_t base = in.live();
      TER_Instance caller;
      TER_init(&caller, in.mem, in.log, 106, 2, "TAV - ");
      if (mode == 0) TMM_test_fail_nth(in.mem, k);
      if (mode == 1) TOS_test_script_nth(in.os, TOS_TEST_WAIT, k, TOS_SEM_RES_TIMEOUT);
      tav_cticket* c = nullptr;
      // Odd k clones with the output taken from the render space and even k keeps the source's
      // output, so both forms meet failures during the sweep.
      const bool ok = tav_cticket_clone(r.t, &caller, uint8_t(k & 1), &c);
      TMM_test_fail_nth(in.mem, 0);
      TOS_test_script_clear(in.os);
      if (!ok) {
        const std::string where = "mode " + std::to_string(mode) + " call " + std::to_string(k);
        EXPECT_EQ(c, nullptr) << where;
        EXPECT_EQ(in.live(), base) << where;
        EXPECT_EQ(r.t->allocator->users, 1) << where;
        EXPECT_EQ(TOS_test_held(in.os), 0) << where;
        // The two semaphores left are the allocator's and the source ticket's.
        EXPECT_EQ(TOS_test_live(in.os), 2) << where;
        // The failure went to the caller's record; the shared source's record is untouched.
        EXPECT_EQ(TER_error_code(r.t->err), 0u) << where;
      } else {
        EXPECT_TRUE(tav_cticket_release(c));
      }
      // Releasing the source after a failed clone, and then finding no live block, shows that the
      // failure left it whole.
      EXPECT_TRUE(tav_cticket_release(r.t));
      EXPECT_EQ(in.live(), 0);
      if (ok) break;
    }
    EXPECT_GT(k, 10u) << "mode " << mode;
  }
}

TEST(CticketClone, AFailedSemaphoreCreationFailsTheClone) {
  Instance in;
  Spaces s;
  tav_cticket* t = nullptr;
  ASSERT_TRUE(make_ticket(in, s, &t));
  const int64_t base = in.live();
  // The source already has its semaphore, so the first creation counted from here is the clone's.
  TOS_test_script_nth(in.os, TOS_TEST_CREATE, 1, TOS_SEM_RES_ERROR);
  tav_cticket* c = nullptr;
  EXPECT_FALSE(tav_cticket_clone(t, &in.err, 0, &c));
  EXPECT_NE(message(&in.err).find("Could not create new semaphore"), std::string::npos);
  EXPECT_EQ(in.live(), base);
  EXPECT_EQ(t->allocator->users, 1);
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_EQ(in.live(), 0);
}

// ---------------------------------------------------------------------------------------
// Converter cache clear and CSD identification.

TEST(ConverterCache, IdentificationTable) {
  Instance in;
  Spaces s;
  tav_cticket* t = nullptr;
  ASSERT_TRUE(make_ticket(in, s, &t));
  // The expected indices follow family * 8 + 2 * the bit position of obj. Family 2 with obj 8,
  // which is bit 3, gives 16 + 6 = 22. Obj must be exactly one of the bits 1, 2, 4 and 8, so 0, 3
  // and 16 are refused, as is family 3.
  const struct {
    uint32_t family, obj;
    int index;  // -1: refused
  } cases[] = {{0, 1, 0},  {0, 8, 6},  {1, 4, 12}, {2, 2, 18}, {2, 8, 22},
               {3, 1, -1}, {1, 3, -1}, {0, 0, -1}, {1, 16, -1}};
  for (const auto& c : cases) {
    uint32_t index = 99;
    EXPECT_EQ(tav_converter_cache_get_csd_id_table_index(c.family, c.obj, &index), c.index >= 0);
    if (c.index >= 0) {
      EXPECT_EQ(index, uint32_t(c.index));
    }
    for (uint8_t lock : {0, 1}) {
      // The unlocked pass stores 2 and the locked pass 3, so the second read cannot be satisfied
      // by the value left from the first.
      EXPECT_EQ(tav_converter_cache_set_csd_identification(t, c.family, c.obj, 2 + lock, lock), c.index >= 0);
      int32_t v = -1;
      EXPECT_EQ(tav_converter_cache_get_csd_identicifation(t, c.family, c.obj, &v), c.index >= 0);
      if (c.index >= 0) {
        EXPECT_EQ(v, 2 + lock);
      }
    }
  }
  EXPECT_EQ(TOS_test_held(in.os), 0);
  TOS_test_script(in.os, TOS_TEST_WAIT, "", 1, TOS_SEM_RES_ERROR, 0);
  EXPECT_FALSE(tav_converter_cache_set_csd_identification(t, 1, 1, 5, 1));
  // Family 1 with obj 1 maps to entry 8, which no case above wrote. A 0 here means the 5 was not
  // stored once the wait had failed.
  EXPECT_EQ(t->csd_identification[8], 0);
  EXPECT_NE(message(t->err).find("Could not access colour ticket due to"), std::string::npos);
  // Entries 0, 6, 12, 18 and 22 still hold 3 from the loop, so this clears real values.
  EXPECT_TRUE(tav_converter_cache_init_csd_identication_info(t));
  for (int32_t e : t->csd_identification) EXPECT_EQ(e, 0);
  tav_converter_cache_clear(t);  // empty: nothing happens, twice is harmless
  tav_converter_cache_clear(t);
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_EQ(in.live(), 0);
}

// ---------------------------------------------------------------------------------------
// Layers that are not built yet: every call that reaches one fails with a clear error, and
// nothing is skipped in silence.  What the ticket holds of them goes with it.

TEST(LaterLayers, AnswerWithAClearErrorAndChangeNothing) {
  Instance in;
  Spaces s;
  tav_cticket* t = nullptr;
  ASSERT_TRUE(make_ticket(in, s, &t));
  const int64_t base = in.live();
  // A clone of a ticket that holds a spot definition it cannot copy (an entry type of neither
  // table) fails and frees it all.
  spot_color_defn record{};
  record.type = 7;
  // The ticket only borrows this stack record for the failing clone.
  t->spot_color_defn[1] = &record;
  tav_cticket* clone = nullptr;
  EXPECT_FALSE(tav_cticket_clone(t, &in.err, 0, &clone));
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(TER_error_code(&in.err), 1u);
  EXPECT_NE(message(&in.err).find("Spot Color Copy failed"), std::string::npos) << message(&in.err);
  EXPECT_EQ(in.live(), base);
  EXPECT_EQ(t->allocator->users, 1);
  // Must be taken out before the release, which would otherwise treat the stack record as the
  // ticket's own and try to free it.
  t->spot_color_defn[1] = nullptr;

  // A spot definition the ticket holds goes with it.
  auto* defn =
      static_cast<spot_color_defn*>(tav_memory_calloc(t->allocator, in.os, nullptr, in.log, TAV_SPOT_HEADER_BYTES));
  ASSERT_NE(defn, nullptr);
  // From here the ticket owns the block, and the test does not free it. The zero live count after
  // the release is the proof that the ticket did.
  t->spot_color_defn[0] = defn;
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_EQ(in.live(), 0);
}

}  // namespace
