// Start-up and shut-down with the real engine module, which the first start-up of this
// process selects by module path.  The engine bundle then stays for the life of the process.
// The suite's fixture makes that first start-up, whichever test runs first, so every test
// stands on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "instance_support.h"
#include "kcs/kcs_api.h"
#include "tav-cache/tav_tc.h"
#include "tav-if/tav_external.h"
#include "tav-util/tav_instance.h"
#include "test_profiles.h"

using namespace tav_test;

namespace {

using Codes = std::pair<uint32_t, uint32_t>;

// Looks for the executable inside the bundle, not just the folder, so a half-made bundle counts as
// absent. It shows only that the file exists; whether it loads is left to first_ok_.
bool bundle_built() {
  struct stat st;
  return stat(TAV_TEST_ENGINE_BUNDLE "/Contents/MacOS/KolvexCMMC", &st) == 0;
}

// The three statics carry the first start-up across tests, since googletest builds a new fixture
// object for each test. The success flag is separate from the instance pointer because the pointer
// goes back to null once the instance has been shut down, while later tests still need to know
// that the start worked.
class Engine : public ::testing::Test {
 protected:
  // The first start-up of the process names the engine bundle by its path; its instance is
  // kept for the test that examines it and shut down at the end of the suite otherwise.  The
  // driver stays for the life of the process, as the bundle does.
  static void SetUpTestSuite() {
    // googletest can run the suite set-up again in one process, for example when tests are
    // repeated. A second start by path would be refused, so the kept driver marks the work as
    // done.
    if (first_ != nullptr) return;
    first_ = new Driver;
    first_inst_ = first_->start(TAV_TEST_ENGINE_BUNDLE);
    first_ok_ = first_inst_ != nullptr;
  }
  static void TearDownTestSuite() {
    // Still set only when the test that examines the first instance did not run, for example
    // because a filter left it out.
    if (first_inst_ != nullptr) first_->stop();
    first_inst_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing bundle is reported
    // as such and not as a string of null instances.
    ASSERT_TRUE(bundle_built()) << "no engine bundle at " TAV_TEST_ENGINE_BUNDLE;
    ASSERT_TRUE(first_ok_) << "the first start-up failed: " << error_text(first_->err);
  }

  static Driver* first_;
  static tav_instance* first_inst_;
  static bool first_ok_;
};
Driver* Engine::first_ = nullptr;
tav_instance* Engine::first_inst_ = nullptr;
bool Engine::first_ok_ = false;

TEST_F(Engine, TheFirstStartUpSelectsTheBundleByItsPath) {
  Driver& d = *first_;
  tav_instance* inst = first_inst_;
  ASSERT_NE(inst, nullptr) << "examined once";
  // Takes the instance over from the fixture: this test stops the driver itself, and a pointer
  // left here would make the suite's tear-down stop it a second time.
  first_inst_ = nullptr;
  EXPECT_EQ(TER_error_code(&d.err), 0u);

  EXPECT_NE(inst->engine_ctx, nullptr);
  EXPECT_EQ(inst->log, nullptr);
  EXPECT_EQ(inst->per_xform_illuminant, 1);
  EXPECT_EQ(inst->err, &d.err);
  EXPECT_EQ(inst->os, d.os);
  EXPECT_EQ(inst->allocator.memory, d.mem);
  EXPECT_EQ(inst->allocator.users, 0);
  ASSERT_NE(inst->tc, nullptr);
  EXPECT_EQ(inst->tc->log, nullptr);
  EXPECT_EQ(inst->tc->owner, inst);
  EXPECT_EQ(inst->tc->alloc_sem, inst->allocator.alloc_sem);

  // Every wrapped entry is its plain wrapper; the raw half holds the exported entry points.
#define CHECK_ENTRY(i, field, name, wrapper, params, args) \
  EXPECT_EQ(inst->kv.field, wrapper) << #field;            \
  EXPECT_EQ(inst->kv_raw.field, name) << #field;
  // The list macro expands the check once per entry, so an entry added to the list is compared
  // here without an edit. The index, parameter and argument columns are ignored.
  TAV_KV_CONTEXT_ENTRIES(CHECK_ENTRY)
#undef CHECK_ENTRY
  EXPECT_EQ(inst->kv.terminate, tav_kcs_terminate_log1);
  EXPECT_EQ(inst->kv.initialize, tav_kcs_initialise_log1);
  EXPECT_EQ(inst->kv.set_klvxs_module, tav_kcsg_set_klvxs_module_log1);
  EXPECT_EQ(inst->kv_raw.terminate, KCS_Terminate);
  EXPECT_EQ(inst->kv_raw.initialize, KCS_Initialize);
  EXPECT_EQ(inst->kv_raw.set_klvxs_module, KCSGSetKLVXSModule);

  // Start-up gave the instance semaphore back: shut-down takes it.
  EXPECT_EQ(d.scripted.live(), 3u);  // allocator, instance and cache semaphores
  d.stop();
  EXPECT_TRUE(d.nothing_left()) << d.live() << " blocks, " << d.scripted.live() << " semaphores";
}

TEST_F(Engine, ALaterStartUpNamingAModulePathIsRefused) {
  Driver d;
  // Relies on the fixture having already loaded the engine in this process. The refusal must also
  // release what this start had taken and leave the caller's function tables as they were.
  EXPECT_EQ(d.start(TAV_TEST_ENGINE_BUNDLE), nullptr);
  EXPECT_TRUE(starts_with(error_text(d.err), startup_record("Could not load CMM"))) << error_text(d.err);
  EXPECT_EQ(error_codes(d.err), (Codes{1, 4}));
  EXPECT_TRUE(d.nothing_left());
  EXPECT_TRUE(d.tables_untouched());
}

TEST_F(Engine, AStartUpWithoutAPathUsesTheBundleAlreadyHeld) {
  Driver a, b;
  tav_instance* first = a.start(nullptr);
  ASSERT_NE(first, nullptr) << error_text(a.err);
  EXPECT_EQ(first->kv_raw.set_klvxs_module, KCSGSetKLVXSModule);
  tav_instance* second = b.start(nullptr);
  ASSERT_NE(second, nullptr) << error_text(b.err);
  // The bundle is shared but each instance has its own engine context, which is what lets one shut
  // down while the other goes on working.
  EXPECT_NE(first->engine_ctx, second->engine_ctx);
  a.stop();
  EXPECT_TRUE(a.nothing_left());
  // The other instance is unaffected.
  kcsProfileDescriptor desc = path_descriptor(tav_test_fixture_path(TAV_FIXTURE_SRGB));
  void* h = nullptr;
  // Opening and closing a real profile makes the engine do work after the first instance has gone,
  // which comparing pointers would not show.
  EXPECT_EQ(second->kv.open_profile(second, &desc, &h, 1), 0);
  EXPECT_EQ(second->kv.close_profile(second, h), 0);
  b.stop();
  EXPECT_TRUE(b.nothing_left());
}

TEST_F(Engine, EveryFailedAllocationLeavesNothing) {
  Driver probe;
  tav_instance* inst = probe.start(nullptr);
  ASSERT_NE(inst, nullptr);
  // Read before the shut-down so that only attempts up to the end of start-up are counted. With 40
  // attempts the loop below runs k from 1 to 41, the last lying past the measured start-up.
  const uint64_t allocations = probe.attempts();
  probe.stop();
  ASSERT_TRUE(probe.nothing_left());
  // Past the library's own allocations these are the engine's, made through the host's
  // memory callbacks while Initialize runs.
  for (uint64_t k = 1; k <= allocations + 1; ++k) {
    SCOPED_TRACE(k);
    Driver d;
    TMM_test_fail_nth(d.mem, k);
    inst = d.start(nullptr);
    if (inst == nullptr) {
      EXPECT_NE(TER_error_code(&d.err), 0u);
    } else {
      // A start may survive some failed allocations, but never the very first one. A surviving
      // instance must still shut down without leaving anything.
      EXPECT_GT(k, 1u);
      d.stop();
    }
    EXPECT_TRUE(d.nothing_left()) << d.live() << " blocks, " << d.scripted.live() << " semaphores";
  }
}

TEST_F(Engine, EverySemaphoreResultInTurnLeavesNothing) {
  Driver probe;
  tav_instance* inst = probe.start(nullptr);
  ASSERT_NE(inst, nullptr);
  // This count bounds the inner loop: with 10 calls, the three results give 30 separate starts,
  // each with a single call failing.
  const int calls = probe.scripted.calls();  // those of start-up
  probe.stop();
  for (int result : {TOS_SEM_RES_ERROR, TOS_SEM_RES_TIMEOUT, 9}) {
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE(::testing::Message() << "call " << n << " answers " << result);
      Driver d;
      d.scripted.fail_any(n, result);
      inst = d.start(nullptr);
      if (inst == nullptr)
        EXPECT_NE(TER_error_code(&d.err), 0u);
      else
        d.stop();
      // Either outcome of the start is accepted; what counts is that no block or semaphore
      // remains, whether the start undid itself or the shut-down did it.
      EXPECT_TRUE(d.nothing_left()) << d.live() << " blocks, " << d.scripted.live() << " semaphores";
    }
  }
}

TEST_F(Engine, AFailedFinalSignalCleansUp) {
  Driver d;
  // Only the signal on the instance semaphore fails, so start-up has to undo an instance that is
  // otherwise built.
  d.scripted.fail(ScriptedOs::kSignal, "TAV_INST_SEM", 1, TOS_SEM_RES_ERROR);
  EXPECT_EQ(d.start(nullptr), nullptr);
  EXPECT_TRUE(starts_with(error_text(d.err), startup_record("tav global semaphore signal failed")))
      << error_text(d.err);
  EXPECT_EQ(error_codes(d.err), (Codes{1, 2}));
  EXPECT_TRUE(d.nothing_left());
  // The tables never held the instance that the failure freed.
  EXPECT_TRUE(d.tables_untouched());
}

TEST_F(Engine, ShutDownWhoseWaitFailsStillFreesEverything) {
  for (bool with_log : {false, true}) {
    SCOPED_TRACE(with_log);
    Driver d;
    tav_instance* inst = d.start(nullptr);
    ASSERT_NE(inst, nullptr);
    // Start-up leaves the log null, so it is attached by hand. The loop covers both cases: the
    // message is written when there is a log, and a null log is tolerated.
    if (with_log) inst->log = d.log;
    // Scripted after the start so that the failure meets the wait made by shut-down, not one made
    // by start-up.
    d.scripted.fail(ScriptedOs::kWait, "TAV_INST_SEM", 1, TOS_SEM_RES_TIMEOUT);
    d.stop();
    EXPECT_TRUE(d.nothing_left());
    EXPECT_EQ(TIO_test_log_lines(d.log), with_log ? std::vector<std::string>{"TAV Terminate could not access semaphore"}
                                                  : std::vector<std::string>{});
  }
}

// ---- The engine reads profiles through the host callbacks ------------------------------------

struct ProfileFixture {
  std::vector<unsigned char> bytes;
  std::string path;
  bool load(tav_test_fixture f) {
    path = tav_test_fixture_path(f);
    const char* p = path.c_str();
    size_t size = 0;
    unsigned char* b = tav_test_read_file(p, &size);
    if (b == nullptr) return false;
    // Copies the bytes so that the block from the reader can be freed at once and the vector owns
    // the data.
    bytes.assign(b, b + size);
    free(b);
    return true;
  }
};

// The engine's reading of the header against the profile's own bytes.
void expect_header(tav_instance* inst, void* handle, const std::vector<unsigned char>& bytes) {
  // ICC header fields are big-endian at fixed offsets. The illuminant's X, Y and Z start at byte
  // 68 with four bytes each, so index 1, the Y value, is at 68 + 4 = 72.
  kcsProfileInfo info;
  std::memset(&info, 0, sizeof info);
  ASSERT_EQ(inst->kv.get_profile_info(inst, handle, &info), 0);
  EXPECT_EQ(info.size, be32(&bytes[0]));
  EXPECT_EQ(info.deviceClass, be32(&bytes[12]));
  EXPECT_EQ(info.dataColorSpace, be32(&bytes[16]));
  EXPECT_EQ(info.pcs, be32(&bytes[20]));
  EXPECT_EQ(info.illuminant[1], static_cast<int32_t>(be32(&bytes[72])));
}

TEST_F(Engine, ProfilesOpenFromAFileAStreamAForwardOnlyStreamAndMemory) {
  ProfileFixture srgb;
  ASSERT_TRUE(srgb.load(TAV_FIXTURE_SRGB));
  Driver d;
  tav_instance* inst = d.start(nullptr);
  ASSERT_NE(inst, nullptr);

  DriverStream seekable(srgb.bytes, false);
  DriverStream forward(srgb.bytes, true);
  // Small chunks force the reader to loop: the 128-byte header alone takes at least two reads.
  forward.set_chunk(100);
  // A separate copy is handed to the engine, so the comparison at the end shows whether it wrote
  // into the caller's buffer.
  std::vector<unsigned char> memory = srgb.bytes;
  struct Case {
    const char* what;
    kcsProfileDescriptor desc;
  };
  const Case cases[] = {
      {"file", path_descriptor(srgb.path)},
      {"stream", pointer_descriptor(kcsProfileLocationStream, seekable.stream())},
      {"forward-only stream", pointer_descriptor(kcsProfileLocationStream, forward.stream())},
      {"forward-only stream again", pointer_descriptor(kcsProfileLocationStream, forward.stream())},
      {"memory", pointer_descriptor(kcsProfileLocationMemory, memory.data(), memory.size())},
  };
  size_t forward_reads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kcsProfileDescriptor desc = c.desc;
    void* handle = nullptr;
    ASSERT_EQ(inst->kv.open_profile(inst, &desc, &handle, 1), 0);
    ASSERT_NE(handle, nullptr);
    expect_header(inst, handle, srgb.bytes);
    EXPECT_EQ(inst->kv.validate_profile(inst, handle), 0);
    EXPECT_EQ(inst->kv.close_profile(inst, handle), 0);
    // Matches the first forward-only case only, not the one ending in "again", so the count is
    // taken before the second open can add to it.
    if (std::string(c.what) == "forward-only stream") forward_reads = forward.reads();
  }
  EXPECT_EQ(seekable.position(), 0u);         // rewound for the next open
  EXPECT_EQ(forward.reads(), forward_reads);  // the second open used the copy
  EXPECT_EQ(forward.position(), srgb.bytes.size());
  // One entry for two opens: the copy outlives closing the profile and is freed only with the
  // instance.
  EXPECT_EQ(TUT_map_count(&inst->seek_fwd_only_accessor_cache), 1u);
  EXPECT_EQ(memory, srgb.bytes);

  d.stop();
  EXPECT_TRUE(d.nothing_left()) << d.live() << " blocks, " << d.scripted.live() << " semaphores";
}

TEST_F(Engine, AShortOrLyingForwardOnlyStreamFailsTheOpenCleanly) {
  ProfileFixture srgb;
  ASSERT_TRUE(srgb.load(TAV_FIXTURE_SRGB));
  const std::vector<unsigned char>& b = srgb.bytes;
  auto with_size = [&](uint32_t size) {
    std::vector<unsigned char> v = b;
    // Writes the size big-endian into the first four bytes, each assignment keeping the low 8
    // bits. A size of 6000, which is 0x1770, becomes 0, 0, 0x17, 0x70.
    v[0] = size >> 24, v[1] = size >> 16, v[2] = size >> 8, v[3] = size;
    return v;
  };
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    int64_t reported;
  };
  const Case cases[] = {
      {"cut in half", std::vector<unsigned char>(b.begin(), b.begin() + b.size() / 2), -1},
      {"cut inside the header", std::vector<unsigned char>(b.begin(), b.begin() + 60), -1},
      {"size field twice the bytes, size unknown", with_size(static_cast<uint32_t>(b.size() * 2)), -1},
      {"size field twice what the stream says it holds", with_size(static_cast<uint32_t>(b.size() * 2)),
       static_cast<int64_t>(b.size())},
      {"size field of 0", with_size(0), -1},
  };
  Driver d;
  tav_instance* inst = d.start(nullptr);
  ASSERT_NE(inst, nullptr);
  // Taken after the start, so each failed open is measured against a running instance and a leak
  // shows in the case that caused it.
  const long baseline = d.live();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own stream, because a forward-only stream cannot be rewound after a
    // failed open.
    DriverStream stream(c.bytes, true);
    stream.set_reported_size(c.reported);
    kcsProfileDescriptor desc = pointer_descriptor(kcsProfileLocationStream, stream.stream());
    void* handle = nullptr;
    EXPECT_NE(inst->kv.open_profile(inst, &desc, &handle, 1), 0);
    // A partial copy must not stay in the cache, since a later open of the same stream would be
    // answered from it.
    EXPECT_EQ(TUT_map_count(&inst->seek_fwd_only_accessor_cache), 0u);
    EXPECT_EQ(d.live(), baseline);
  }
  d.stop();
  EXPECT_TRUE(d.nothing_left());
}

}  // namespace
