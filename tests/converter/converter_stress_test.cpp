// Converters shared and built on one ticket while a setter changes it, over the real engine
// bundle: the sRGB profile as the RGB input space, the written CMYK LUT profile as a 16-bit
// render space, and a setter that switches between using and ignoring colorimetric data (each
// switch empties the converter cache).
//
// The stress: sixteen threads convert one bitmap through one shared converter while four
// threads build converters of the same ticket and the setter switches.  Every bitmap the shared
// converter gives equals its single-threaded result; every converter the setter asks for right
// after a switch is made from the value it set; the builders' converters give one of the two
// single-threaded results; and once every converter and the ticket have gone, the instance's
// memory holds what it held before.  Runs under ThreadSanitizer and AddressSanitizer too.
//
// The window the stress meets only now and then is also made certain, on one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-cticket/tav_cticket_ops.h"
#include "test_instance.h"
#include "test_profiles.h"

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 12;
#else
constexpr int kRounds = 60;
#endif
constexpr int kConverting = 16, kBuilding = 4;
constexpr int32_t kW = 97, kH = 7;  // 8-bit RGB in, 16-bit CMYK out

// A memory context over malloc that counts its live blocks and can run a step inside a build:
// `once` runs at the next allocation of a converter record, then is dropped.
struct HookMemory {
  std::function<void()> once;
  std::atomic<int64_t> live{0};
  TMM_context* ctx = nullptr;
  HookMemory() {
    static const TMM_ops ops = {&HookMemory::alloc, &HookMemory::realloc, &HookMemory::release};
    ctx = TMM_context_create_with(&ops, this);
  }
  static void* alloc(void* self, size_t size) {
    auto* m = static_cast<HookMemory*>(self);
    if (m->once && size == sizeof(tav_converter)) std::exchange(m->once, nullptr)();
    void* p = std::malloc(size);
    if (p) m->live.fetch_add(1);
    return p;
  }
  static void* realloc(void* self, void* block, size_t size) {
    void* p = std::realloc(block, size);
    if (!block && p) static_cast<HookMemory*>(self)->live.fetch_add(1);
    return p;
  }
  static void release(void* self, void* block) {
    if (block) static_cast<HookMemory*>(self)->live.fetch_sub(1);
    std::free(block);
  }
};

// One instance for the binary (the engine bundle is loaded once a process).
struct Env {
  HookMemory mem;
  // The instance is never ended: it serves the whole process.
  tavtest::StartedInstance e{tavtest::StartedOptions{.platform = tavtest::Platform::kPlain, .mem = mem.ctx}};
  std::unique_ptr<tavtest::FileCsd> rgb, render;
  bool ok = false;
  Env() {
    ok = e.start() && e.write_profiles() && validated(rgb, tav_test_fixture_path(TAV_FIXTURE_SRGB)) &&
         validated(render, e.written.cmyk_lut);
  }
  bool validated(std::unique_ptr<tavtest::FileCsd>& c, const std::string& path) {
    c = std::make_unique<tavtest::FileCsd>(path, 0);
    c->desc.csd_DefaultIntent = 0;
    uint8_t valid = 0;
    return tav_validate_csd(e.inst, &c->csd, &e.err, &valid) && valid;
  }
};
Env& env() {
  static Env* e = new Env;
  return *e;
}

tav_cticket* make_ticket() {
  Env& v = env();
  input_family_defn f{};
  for (auto& d : f.defn) d = {&v.rgb->csd, 0, 0};
  const uint32_t intents[4] = {};
  tav_cticket* t = nullptr;
  EXPECT_TRUE(tav_cticket_new(v.e.inst, v.e.mem, &v.e.err, &f, nullptr, nullptr, nullptr, &v.render->csd, intents, 0, 0,
                              16, 0, 0, nullptr, 16, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, &t))
      << TER_error_message(&v.e.err);
  return t;
}

tav_converter* build(tav_cticket* t, uint32_t type) {
  uint8_t identical = 0;
  tav_converter* c = nullptr;
  EXPECT_TRUE(tav_converter_init_pre_render(t, type, 1, nullptr, 8, 0, 0, 16, 0, nullptr, &identical, &c))
      << TER_error_message(t->err);
  return c;
}

std::vector<uint8_t> rgb_pixels() {
  std::vector<uint8_t> v(size_t(kW) * kH * 3);
  uint32_t x = 12345;
  for (auto& b : v) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
  return v;
}

std::vector<uint8_t> convert(tav_converter* c, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(size_t(kW) * kH * 8, 0);
  if (!tav_convert_bitmap(c, const_cast<uint8_t*>(in.data()), out.data(), kW * 3, kW * 8, nullptr, 0, 0, kW, kH,
                          nullptr))
    out.clear();
  return out;
}

// The single-threaded results of a graphics converter with colorimetric data used (0) and
// ignored (1); the ticket ends using it, with an empty cache.
void results(tav_cticket* t, const std::vector<uint8_t>& in, std::vector<uint8_t> (&want)[2]) {
  for (uint8_t ignore : {1, 0}) {
    ASSERT_TRUE(tav_cticket_set_ignore_colorimetric_data(t, ignore));
    tav_converter* c = build(t, TAV_OBJECT_GRAPHICS);
    ASSERT_NE(c, nullptr);
    want[ignore] = convert(c, in);
    EXPECT_TRUE(tav_converter_destroy(t, c));
  }
  ASSERT_TRUE(tav_cticket_set_ignore_colorimetric_data(t, 0));
  ASSERT_FALSE(want[0].empty());
  ASSERT_NE(want[0], want[1]) << "ignoring colorimetric data changes nothing: the tests would show nothing";
}

class ConverterStress : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env().ok) << TER_error_message(&env().e.err); }
};

TEST_F(ConverterStress, OneSharedConverterBesideBuildsAndCacheClears) {
  const int64_t before = env().mem.live.load();
  tav_cticket* t = make_ticket();
  ASSERT_NE(t, nullptr);
  const std::vector<uint8_t> in = rgb_pixels();
  std::vector<uint8_t> want[2];
  results(t, in, want);
  tav_converter* shared = build(t, TAV_OBJECT_IMAGE);
  ASSERT_NE(shared, nullptr);
  const std::vector<uint8_t> shared_want = convert(shared, in);
  ASSERT_EQ(shared_want, want[0]);

  std::atomic<int> waiting{kConverting + kBuilding + 1}, wrong{0}, stale{0}, failed{0};
  auto start = [&] {
    waiting.fetch_sub(1);
    while (waiting.load() > 0) std::this_thread::yield();
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kConverting; ++i)
    threads.emplace_back([&] {
      start();
      for (int r = 0; r < 4 * kRounds; ++r)
        if (convert(shared, in) != shared_want) wrong.fetch_add(1);
    });
  for (int i = 0; i < kBuilding; ++i)
    threads.emplace_back([&, i] {
      start();
      const uint32_t types[2] = {TAV_OBJECT_GRAPHICS, i % 2 ? TAV_OBJECT_LINE : TAV_OBJECT_TEXT};
      for (int r = 0; r < 2 * kRounds; ++r) {
        tav_converter* c = build(t, types[r % 2]);
        if (!c) {
          failed.fetch_add(1);
          continue;
        }
        const std::vector<uint8_t> got = convert(c, in);
        if (got != want[0] && got != want[1]) wrong.fetch_add(1);
        if (!tav_converter_destroy(t, c)) failed.fetch_add(1);
      }
    });
  threads.emplace_back([&] {
    start();
    for (int r = 0; r < kRounds; ++r) {
      const uint8_t ignore = uint8_t(r % 2 == 0);
      if (!tav_cticket_set_ignore_colorimetric_data(t, ignore)) {
        failed.fetch_add(1);
        continue;
      }
      tav_converter* c = build(t, TAV_OBJECT_GRAPHICS);
      if (!c) {
        failed.fetch_add(1);
        continue;
      }
      if (convert(c, in) != want[ignore]) stale.fetch_add(1);
      if (!tav_converter_destroy(t, c)) failed.fetch_add(1);
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(stale.load(), 0) << "converters made from the value before a switch came out of the cache after it";
  EXPECT_EQ(failed.load(), 0) << TER_error_message(t->err);

  EXPECT_TRUE(tav_converter_destroy(t, shared));
  EXPECT_TRUE(tav_cticket_release(t));
  EXPECT_EQ(env().mem.live.load(), before);
}

// A setter changes the value a converter is being built from, after the build has begun: it
// runs inside the build, at the allocation of the converter's record.  The build's converter is
// its caller's, made from the ticket as the request found it; the cache hands out only
// converters made from the new value.
TEST_F(ConverterStress, AConverterBuiltAcrossASetterStaysOutOfTheCache) {
  tav_cticket* t = make_ticket();
  ASSERT_NE(t, nullptr);
  const std::vector<uint8_t> in = rgb_pixels();
  std::vector<uint8_t> want[2];
  results(t, in, want);

  // The cache is empty, so the setter inside the build frees nothing.
  env().mem.once = [&] { EXPECT_TRUE(tav_cticket_set_ignore_colorimetric_data(t, 1)); };
  tav_converter* across = build(t, TAV_OBJECT_GRAPHICS);
  EXPECT_EQ(env().mem.once, nullptr) << "the build allocated no converter record";
  ASSERT_NE(across, nullptr);
  EXPECT_EQ(convert(across, in), want[0]);
  tav_converter* after = build(t, TAV_OBJECT_GRAPHICS);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, across) << "the converter made from the value before the setter came out of the cache";
  EXPECT_EQ(convert(after, in), want[1]);
  EXPECT_TRUE(tav_converter_destroy(t, across));
  EXPECT_TRUE(tav_converter_destroy(t, after));
  EXPECT_TRUE(tav_cticket_release(t));
}

}  // namespace
