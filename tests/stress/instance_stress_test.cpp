// Sixteen tasks work one instance started the way the driver starts it, over the real engine:
// they create colour tickets, clone and release them (a last release trims the transform
// cache), build engine transforms through the cache and match colours through them, take the
// profile id of a forward-only stream (copied into the instance's stream map), and now and then
// ask the memory manager for memory back.  Meanwhile the library's own allocations
// fail now and then.  Nothing may crash or block, and once the instance has ended its memory
// context holds nothing.
//
// The allocations made on behalf of the engine (any allocation with the engine bundle on the
// calling stack) never fail here: the engine's own handling of refused allocations is tested
// with the engine.
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "driver_stream.h"
#include "kolvex_settings.h"
#include "tav-cache/tav_kolvex_transform.h"
#include "tav-cache/tav_tc.h"
#include "tav-csd/tav_csd.h"
#include "tav-cticket/tav_cticket.h"
#include "test_instance.h"
#include "tuvo/tuvo.h"

namespace {

// Rounds of each task: a few seconds in every build (the sanitizers run several times slower).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 6;
#else
constexpr int kRounds = 12;
#endif

// The address ranges of the engine bundle's loaded segments.
struct Range {
  uintptr_t lo, hi;
};
std::vector<Range> g_engine;

int note_engine(dl_phdr_info* info, size_t, void*) {
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, "KolvexCMMC")) return 0;
  for (int i = 0; i < info->dlpi_phnum; i++)
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      const uintptr_t lo = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
      g_engine.push_back({lo, lo + info->dlpi_phdr[i].p_memsz});
    }
  return 0;
}

bool engine_on_stack() {
  void* frames[128];
  const int n = backtrace(frames, 128);
  for (int i = 0; i < n; i++) {
    const auto pc = reinterpret_cast<uintptr_t>(frames[i]);
    for (const Range& r : g_engine)
      if (pc >= r.lo && pc < r.hi) return true;
  }
  return false;
}

// A memory context over malloc that refuses about one allocation in `kOneIn` of those the
// library makes for itself.
class FailingMemory {
 public:
  static constexpr uint32_t kOneIn = 40;
  FailingMemory() {
    static const TMM_ops ops = {&FailingMemory::alloc, &FailingMemory::realloc, &FailingMemory::release};
    ctx_ = TMM_context_create_with(&ops, this);
  }
  ~FailingMemory() { TMM_context_destroy(ctx_); }
  TMM_context* get() { return ctx_; }
  void arm(bool on) { armed_ = on; }
  int64_t refused() const { return refused_; }

 private:
  bool refuse() {
    if (!armed_) return false;
    thread_local uint32_t x = 0x9E3779B9u ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&x));
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (x % kOneIn != 0 || engine_on_stack()) return false;
    refused_++;
    return true;
  }
  static void* alloc(void* self, size_t size) {
    return static_cast<FailingMemory*>(self)->refuse() ? nullptr : std::malloc(size);
  }
  static void* realloc(void* self, void* block, size_t size) {
    return static_cast<FailingMemory*>(self)->refuse() ? nullptr : std::realloc(block, size);
  }
  static void release(void*, void* block) { std::free(block); }

  TMM_context* ctx_ = nullptr;
  std::atomic<bool> armed_{false};
  std::atomic<int64_t> refused_{0};
};

using tavtest::FileCsd;

struct Tally {
  std::atomic<int> tickets{0}, clones{0}, matches{0}, ids{0}, wrong_ids{0};
};

TEST(InstanceStress, SixteenTasksWithFailingLibraryAllocations) {
  FailingMemory mem;
  tavtest::StartedInstance started(tavtest::StartedOptions{.platform = tavtest::Platform::kPlain, .mem = mem.get()});
  tav_instance* inst = started.start();
  TER_Instance& err = started.err;
  ASSERT_NE(inst, nullptr) << TER_error_message(&err);
  dl_iterate_phdr(note_engine, nullptr);
  ASSERT_FALSE(g_engine.empty()) << "the engine bundle is not loaded";
  void* warm[4];
  (void)backtrace(warm, 4);  // the unwinder loads itself once, outside any allocation

  FileCsd srgb(tav_test_fixture_path(TAV_FIXTURE_SRGB), 61, 1),
      adobe(tav_test_fixture_path(TAV_FIXTURE_ADOBE_RGB), 62, 1),
      cmyk(tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK), 63, 1);
  FileCsd* sources[2] = {&srgb, &adobe};
  for (FileCsd* c : {&srgb, &adobe, &cmyk}) {
    uint8_t valid = 0;
    ASSERT_TRUE(tav_validate_csd(inst, &c->csd, &err, &valid));
    ASSERT_EQ(valid, 1);
  }
  uint32_t src_ids[2][4], dst_id[4];
  ASSERT_TRUE(tav_get_profile_id(inst, &srgb.csd, src_ids[0]));
  ASSERT_TRUE(tav_get_profile_id(inst, &adobe.csd, src_ids[1]));
  ASSERT_TRUE(tav_get_profile_id(inst, &cmyk.csd, dst_id));

  // Each task's own forward-only stream of the sRGB profile, read once into the stream map.
  const std::vector<unsigned char> srgb_bytes = tav_test_file_bytes(srgb.csd.cp_ProfileName);
  std::vector<std::unique_ptr<tav_test::DriverStream>> streams;
  for (int task = 0; task < 16; task++) streams.push_back(std::make_unique<tav_test::DriverStream>(srgb_bytes, true));

  Tally tally;
  mem.arm(true);
  std::vector<std::thread> ts;
  for (int task = 0; task < 16; task++)
    ts.emplace_back([&, task] {
      TER_Instance mine;
      TER_init(&mine, mem.get(), nullptr, 106, 2, "");
      input_family_defn family{};
      for (auto& e : family.defn) e.csd = &srgb.csd;
      const uint32_t intents[4] = {1, 1, 1, 1};
      for (int i = 0; i < kRounds; i++) {
        // A ticket, shared and cloned, then released by every holder.
        tav_cticket* t = nullptr;
        if (tav_cticket_new(inst, mem.get(), &mine, &family, nullptr, nullptr, nullptr, &cmyk.csd, intents, 0, 0, 8, 0,
                            0, nullptr, 8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, &t)) {
          tally.tickets++;
          const bool kept = tav_cticket_keep(t);
          tav_cticket* c = nullptr;
          if (tav_cticket_clone(t, &mine, i % 2, &c)) {
            tally.clones++;
            tav_cticket_release(c);
          }
          if (kept) tav_cticket_release(t);
          tav_cticket_release(t);
        }
        TER_error_clear(&mine);

        // An engine transform through the cache, and one colour through it.
        FileCsd& src = *sources[(task + i) % 2];
        const uint32_t intent = static_cast<uint32_t>(i % 2);
        const uint32_t hints = tav_determine_kolvex_hints(1, 2, 0, 16) | 0x500u;
        uint8_t sid[16], did[16];
        tav_profile_id_to_bytes(src_ids[(task + i) % 2], sid);
        tav_profile_id_to_bytes(dst_id, did);
        tav_kolvex_transform* x = nullptr;
        const tav_kolvex_settings s = tavtest::kolvex_settings(intent, hints);
        TAV_TC_find_xform_comp_colorimetric_by_id(inst->tc, src.csd.cp_Id, cmyk.csd.cp_Id, 0, &s, &x, &mine);
        if (!x && tav_kolvex_transform_create(inst, &src.csd, &cmyk.csd, nullptr, sid, did, nullptr, &s, nullptr,
                                              nullptr, &x, &mine)) {
          tav_kolvex_transform* existing = nullptr;
          if (TAV_TC_add_xform_comp(inst->tc, x, &existing, &mine) && existing) {
            tav_kolvex_transform_destroy(inst, x);
            x = existing;
          }
        }
        if (x) {
          kcsColor16 in{}, out{};
          in.ch[0] = static_cast<uint16_t>(1000 * i);
          if (inst->kv.match_colors(inst, *x->xform, &in, &out, 1) == 0) tally.matches++;
          tav_kolvex_transform_release(inst, x);
        }
        TER_error_clear(&mine);

        // A profile id from the task's forward-only stream (its copy is made once, then found).
        FileCsd fwd("", 0, 1);
        fwd.desc.csd_Type = TAV_CSD_TYPE_PROFILE_STREAM;
        fwd.csd.cp_ProfileName = nullptr;
        fwd.csd.cp_Stream = streams[task]->stream();
        uint32_t id[4];
        if (tav_get_profile_id(inst, &fwd.csd, id)) {
          tally.ids++;
          if (std::memcmp(id, src_ids[0], sizeof id) != 0) tally.wrong_ids++;
        }
        // Memory pressure from a task that holds no allocator semaphore.
        if (task % 4 == 3 && i % 3 == 0) TMM_minimise(mem.get(), 1);
      }
    });
  for (auto& th : ts) th.join();
  mem.arm(false);

  EXPECT_GT(mem.refused(), 0) << "no allocation was refused: the test tested nothing";
  EXPECT_GT(tally.tickets, 0);
  EXPECT_GT(tally.clones, 0);
  EXPECT_GT(tally.matches, 0);
  EXPECT_GT(tally.ids, 0);
  EXPECT_EQ(tally.wrong_ids, 0);
  started.stop();
  EXPECT_EQ(TMM_context_live_blocks(mem.get()), 0) << "the instance left blocks behind";
}

}  // namespace
