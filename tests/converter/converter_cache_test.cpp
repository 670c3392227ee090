// The ticket's converter cache and the converter's references, over pre-render converters that
// need no colour transform: the ticket's RGB input space is its render space, so a converter
// for RGB objects carries only the ticket's gamma adjustment.  Several threads share and
// destroy cached converters while a setter clears the cache (also under ThreadSanitizer).
#include <atomic>
#include <thread>
#include <vector>

#include "tav-cache/tav_converter_cache.h"
#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-converter/tav-transform/tav_transform_separation.h"
#include "tav-cticket/tav_cticket_ops.h"
#include "tav-if/tav_call_log.h"
#include "ticket_fixture.h"

namespace {

using tkt::TestCsd;

// sRGB input for every object type, sRGB render space at 8 bits, gamma 2.2 before rendering.
struct GammaTicket {
  tkt::Instance in;
  TestCsd rgb, render;
  input_family_defn rgb_family{};
  tav_cticket* t = nullptr;
  int64_t base = 0;  // before the ticket
  int64_t held = 0;  // with the ticket and its gamma tables

  GammaTicket() {
    for (TestCsd* c : {&rgb, &render}) {
      tkt::make_analytical(*c, TAV_AN_CS_SRGB);
      uint8_t valid = 0;
      EXPECT_TRUE(tav_validate_csd(in.get(), c->get(), nullptr, &valid));
      EXPECT_TRUE(valid);
    }
    for (auto& d : rgb_family.defn) d = {rgb.get(), 0, 0};
    base = in.live();
    EXPECT_TRUE(tav_cticket_new(in.get(), in.mem, &in.err, &rgb_family, nullptr, nullptr, nullptr, render.get(),
                                tkt::kIntents, 0, 0, 8, 0, 0, nullptr, 8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, &t));
    EXPECT_TRUE(tav_cticket_set_pre_rgb_gamma_adjustment(t, 1, 0, 2.2f, 2.2f, 2.2f, 2.2f));
    held = in.live();
  }
  ~GammaTicket() {
    EXPECT_TRUE(tav_cticket_release(t));
    EXPECT_EQ(in.live(), base);
    EXPECT_EQ(TMM_test_bad_frees(in.mem), 0u);
  }
  // A pre-render converter for RGB objects of a type at 8 bits; null when none was made.
  tav_converter* image(uint32_t obj_type = TAV_OBJECT_IMAGE, uint8_t gray_test = 0) {
    uint8_t identical = 1;
    tav_converter* c = nullptr;
    EXPECT_TRUE(tav_converter_init_pre_render(t, obj_type, 1, nullptr, 8, 0, 0, 8, gray_test, nullptr, &identical, &c))
        << tkt::message(t->err);
    EXPECT_EQ(identical, 0);
    return c;
  }
  // What a setter does to the cache, with the ticket semaphore held.
  void clear() { ASSERT_TRUE(tav_cticket_set_grayscale_detect_mode(t, 0, 0.01f, 0.01f)) << tkt::message(t->err); }
  int32_t refs(const tav_converter* c) const { return __atomic_load_n(&c->ref_count, __ATOMIC_ACQUIRE); }
};

TEST(ConverterCache, SlotsFollowTheRequest) {
  // Object type, family, input bits, output bits, alpha and gray preservation.
  const struct {
    uint32_t obj, family;
    int32_t in_bits, out_bits;
    uint8_t alpha, gray_preserve;
    uint32_t slot;
  } cases[] = {
      {TAV_OBJECT_TEXT, 1, 8, 8, 0, 0, 0},
      {TAV_OBJECT_IMAGE, 2, 32, 16, 1, 1, 263},
      {TAV_OBJECT_IMAGE, 0, 32, 16, 1, 1, 287},
      {TAV_OBJECT_LINE, 0, 16, 8, 0, 1, 1 * 72 + 2 * 24 + 1 * 8 + 1},
  };
  GammaTicket g;
  for (const auto& c : cases) {
    uint32_t slot = 0;
    ASSERT_TRUE(tav_converter_cache_slot(c.obj, c.family, nullptr, c.in_bits, c.alpha, 0, c.out_bits, 0,
                                         c.gray_preserve, nullptr, &slot));
    EXPECT_EQ(slot, c.slot);
  }
  // A converter goes into its request's slot and is found there by the same request.
  tav_converter* c = g.image(TAV_OBJECT_TEXT);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(g.t->converter_cache[0], c);
  EXPECT_TRUE(tav_converter_destroy(g.t, c));
}

TEST(ConverterCache, RequestsThatCannotBeCachedBypassIt) {
  GammaTicket g;
  tav_separation separation{};
  uint8_t map[3] = {1, 0, 0};
  const struct {
    const char* what;
    uint32_t family;
    const tav_separation* separation;
    int32_t in_bits, out_bits;
    uint8_t premul, gray_test;
    const uint8_t* map;
  } cases[] = {
      {"4-bit input", 1, nullptr, 4, 8, 0, 0, nullptr},   {"32-bit output", 1, nullptr, 8, 32, 0, 0, nullptr},
      {"gray testing", 1, nullptr, 8, 8, 0, 1, nullptr},  {"a separation", 3, &separation, 8, 8, 0, 0, nullptr},
      {"premultiplied", 1, nullptr, 8, 8, 1, 0, nullptr}, {"an attribute map", 1, nullptr, 8, 8, 0, 0, map},
      {"named colours", 3, nullptr, 8, 8, 0, 0, nullptr},
  };
  tav_converter* c = g.image(TAV_OBJECT_TEXT, 1);  // gray testing: uncached itself
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->in_cache, 0);
  EXPECT_EQ(g.refs(c), 1);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    uint32_t slot = 0;
    EXPECT_FALSE(tav_converter_cache_slot(TAV_OBJECT_TEXT, k.family, k.separation, k.in_bits, 0, k.premul, k.out_bits,
                                          k.gray_test, 0, k.map, &slot));
    EXPECT_TRUE(tav_converter_cache_add(g.t, c, TAV_OBJECT_TEXT, k.family, k.separation, k.in_bits, 0, k.premul,
                                        k.out_bits, k.gray_test, 0, k.map));
    tav_converter* hit = c;
    tav_converter_cache_search(g.t, TAV_OBJECT_TEXT, k.family, k.separation, k.in_bits, 0, k.premul, k.out_bits,
                               k.gray_test, 0, k.map, &hit);
    EXPECT_EQ(hit, nullptr);
  }
  for (tav_converter* slot : g.t->converter_cache) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(c->in_cache, 0);
  EXPECT_EQ(g.refs(c), 1);
  // Its only holder's destroy frees it at once (the fixture finds every block back).
  EXPECT_TRUE(tav_converter_destroy(g.t, c));
}

TEST(ConverterCache, TheSameRequestGetsTheSameConverterUntilAClear) {
  GammaTicket g;
  tav_converter* a = g.image();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->base_transform, nullptr);
  ASSERT_NE(a->gamma_transform, nullptr);
  EXPECT_EQ(a->in_cache, 1);
  EXPECT_EQ(g.refs(a), 2);  // the caller and the slot
  tav_converter* b = g.image();
  EXPECT_EQ(b, a);
  EXPECT_EQ(g.refs(a), 3);
  // The callers' destroys leave the slot's reference.
  EXPECT_TRUE(tav_converter_destroy(g.t, a));
  EXPECT_TRUE(tav_converter_destroy(g.t, b));
  EXPECT_EQ(g.refs(a), 1);
  EXPECT_EQ(g.t->converter_cache[3 * 72 + 24 * 0], a);
  // A clear drops it; the next request builds another.
  g.clear();
  EXPECT_EQ(g.in.live(), g.held);
  tav_converter* c = g.image();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(g.refs(c), 2);
  // A converter a caller still holds outlives the clear.
  g.clear();
  EXPECT_EQ(c->in_cache, 0);
  EXPECT_EQ(g.refs(c), 1);
  EXPECT_TRUE(tav_converter_destroy(g.t, c));
  // Clearing an empty cache does nothing.
  g.clear();
}

TEST(ConverterCache, DestroyAnswersTrueWhileReferencesRemainAndFalseForNoConverter) {
  GammaTicket g;
  EXPECT_FALSE(tav_converter_destroy(g.t, nullptr));
  tav_converter* c = g.image(TAV_OBJECT_LINE, 1);  // uncached: the caller's reference only
  ASSERT_NE(c, nullptr);
  // Counts whose low byte is 0 are references all the same.
  __atomic_store_n(&c->ref_count, 513, __ATOMIC_RELEASE);
  EXPECT_TRUE(tav_converter_destroy(g.t, c));
  EXPECT_EQ(g.refs(c), 512);
  __atomic_store_n(&c->ref_count, 257, __ATOMIC_RELEASE);
  EXPECT_TRUE(tav_converter_destroy(g.t, c));
  EXPECT_EQ(g.refs(c), 256);
  __atomic_store_n(&c->ref_count, 1, __ATOMIC_RELEASE);
  EXPECT_TRUE(tav_converter_destroy(nullptr, c));  // the converter's own ticket serves
  EXPECT_EQ(g.in.live(), g.held);
}

// The initialisers' call-logging wrappers write their lines after the call, on the instance of
// the ticket (of ticket B for in-render), and answer as the initialiser does.
TEST(ConverterCallLog, EachInitialiserWrapperWritesItsLines) {
  GammaTicket g, b;
  TIO_test_log_clear(g.in.log);
  TIO_test_log_clear(b.in.log);
  uint8_t identical = 0;
  tav_converter* c = nullptr;
  EXPECT_TRUE(
      tav_converter_init_pre_render_log2(g.t, TAV_OBJECT_IMAGE, 1, nullptr, 8, 0, 0, 8, 0, nullptr, &identical, &c));
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(tav_converter_destroy(g.t, c));
  EXPECT_TRUE(tav_converter_init_pre_render_override_log2(g.t, g.rgb.get(), TAV_OBJECT_TEXT, 8, 1, 0, 16, 1, 0, 1,
                                                          nullptr, &identical, &c));
  EXPECT_TRUE(tav_converter_destroy(g.t, c));
  EXPECT_FALSE(
      tav_converter_init_misc_log2(g.t, 3, g.rgb.get(), 8, 0, 0, g.render.get(), 8, 1, 1, 0, nullptr, &identical, &c));
  EXPECT_TRUE(tav_converter_init_in_render_log2(g.t, b.t, 0, nullptr, &identical, &c));
  EXPECT_EQ(identical, 1);
  const std::vector<std::string> want = {
      "tav_converter_init_pre_render: ret=1",
      "  in(obj_type=8, obj_family=1, bits=8, alpha=0, premul=0), out(bits=8), gray_test=0",
      "tav_converter_init_pre_render_override: ret=1",
      "  override_csd(type=3, name=, channels=3, secondary=, intent=2, use_illum=0)",
      "  in(obj_type=1, bits=8, alpha=1, premul=0), out(bits=16), gray_test=1, named=0, device=1",
      "tav_converter_init_misc: ret=0",
      "  source_csd(type=3, name=, channels=3, secondary=, intent=2, use_illum=0)",
      "  target_csd(type=3, name=, channels=3, secondary=, intent=2, use_illum=0)",
      "  in(obj_type=3, bits=8, alpha=0, premul=0), out(bits=8, alpha=1, premul=1), gray_test=0",
  };
  EXPECT_EQ(TIO_test_log_lines(g.in.log), want);
  EXPECT_EQ(TIO_test_log_lines(b.in.log), std::vector<std::string>{"tav_converter_init_in_render: gray_test=0, ret=1"});
}

// Eight threads ask for one converter at once: one is built and all eight hold it.
TEST(ConverterCacheThreads, ConcurrentRequestsOfOneKeyBuildOneConverter) {
  GammaTicket g;
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    std::vector<tav_converter*> got(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        uint8_t identical = 0;
        EXPECT_TRUE(tav_converter_init_pre_render(g.t, TAV_OBJECT_GRAPHICS, 1, nullptr, 8, 0, 0, 8, 0, nullptr,
                                                  &identical, &got[i]));
      });
    for (auto& t : threads) t.join();
    ASSERT_NE(got[0], nullptr);
    for (tav_converter* c : got) EXPECT_EQ(c, got[0]);
    EXPECT_EQ(g.refs(got[0]), kThreads + 1);
    for (tav_converter* c : got) EXPECT_TRUE(tav_converter_destroy(g.t, c));
    g.clear();
    EXPECT_EQ(g.in.live(), g.held);
  }
}

// Eight threads take cached converters and destroy them while a setter clears the cache again
// and again; every converter ends with its last holder.
TEST(ConverterCacheThreads, HoldersAndClearsRace) {
  GammaTicket g;
  constexpr int kThreads = 8, kRounds = 200;
  std::atomic<bool> stop{false};
  std::thread clearer([&] {
    while (!stop.load()) g.clear();
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      const uint32_t types[4] = {TAV_OBJECT_TEXT, TAV_OBJECT_LINE, TAV_OBJECT_GRAPHICS, TAV_OBJECT_IMAGE};
      for (int r = 0; r < kRounds; ++r) {
        uint8_t identical = 0;
        tav_converter* c = nullptr;
        ASSERT_TRUE(
            tav_converter_init_pre_render(g.t, types[(i + r) % 4], 1, nullptr, 8, 0, 0, 8, 0, nullptr, &identical, &c));
        ASSERT_NE(c, nullptr);
        EXPECT_NE(c->gamma_transform, nullptr);
        EXPECT_TRUE(tav_converter_destroy(g.t, c));
      }
    });
  for (auto& t : threads) t.join();
  stop.store(true);
  clearer.join();
  g.clear();
  EXPECT_EQ(g.in.live(), g.held);
}

}  // namespace
