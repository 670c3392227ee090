// Converters initialised on one ticket by several threads at once over the real engine bundle:
// one request built once and shared, and different requests built side by side, each
// converting as LittleCMS does (also under ThreadSanitizer).
#include <atomic>
#include <thread>

#include "conv_fixture.h"

namespace cvt {
namespace {

// Starts `n` threads that run f(i) as close together as they can.
template <typename F>
void together(int n, F&& f) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < n) std::this_thread::yield();
      f(i);
    });
  for (auto& t : threads) t.join();
}

class ConverterThreads : public ConvTest {};

TEST_F(ConverterThreads, OneRequestOnEightThreadsIsBuiltOnce) {
  Profile& rgb = space(fixture(TAV_FIXTURE_SRGB));
  Profile& render = space(env->written.cmyk_lut);
  tav_cticket* t = ticket({.rgb = rgb.csd(), .render = render.csd()});
  constexpr int kThreads = 8;
  std::vector<tav_converter*> got(kThreads, nullptr);
  together(kThreads, [&](int i) {
    uint8_t identical = 0;
    EXPECT_TRUE(
        tav_converter_init_pre_render(t, TAV_OBJECT_IMAGE, 1, nullptr, 16, 0, 0, 16, 0, nullptr, &identical, &got[i]));
  });
  ASSERT_NE(got[0], nullptr) << message(t);
  for (tav_converter* c : got) EXPECT_EQ(c, got[0]);
  EXPECT_EQ(__atomic_load_n(&got[0]->ref_count, __ATOMIC_ACQUIRE), kThreads + 1);
  EXPECT_EQ(lcms_differences(got[0], fixture(TAV_FIXTURE_SRGB), env->written.cmyk_lut, 0, 3, 4, 40), 0);
  for (tav_converter* c : got) EXPECT_TRUE(tav_converter_destroy(t, c));
}

// Gray and RGB requests of the four object types, each on its own thread: every one builds its
// own converter from the ticket's shared spaces.
TEST_F(ConverterThreads, DifferentRequestsBuildSideBySide) {
  Profile& rgb = space(fixture(TAV_FIXTURE_ADOBE_RGB), 1);
  Profile& gray = space(fixture(TAV_FIXTURE_GRAY), 1);
  Profile& render = space(env->written.cmyk_lut);
  tav_cticket* t = ticket({.gray = gray.csd(), .rgb = rgb.csd(), .render = render.csd()});
  const uint32_t types[4] = {TAV_OBJECT_TEXT, TAV_OBJECT_LINE, TAV_OBJECT_GRAPHICS, TAV_OBJECT_IMAGE};
  constexpr int kThreads = 8;
  std::vector<tav_converter*> got(kThreads, nullptr);
  together(kThreads, [&](int i) {
    uint8_t identical = 0;
    EXPECT_TRUE(tav_converter_init_pre_render(t, types[i % 4], i < 4 ? 1 : 0, nullptr, 16, 0, 0, 16, 0, nullptr,
                                              &identical, &got[i]));
  });
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(got[i], nullptr) << message(t);
    for (int j = 0; j < i; ++j) EXPECT_NE(got[i], got[j]);
    const bool is_rgb = i < 4;
    EXPECT_EQ(lcms_differences(got[i], fixture(is_rgb ? TAV_FIXTURE_ADOBE_RGB : TAV_FIXTURE_GRAY),
                               env->written.cmyk_lut, 1, is_rgb ? 3 : 1, 4, 40),
              0);
    EXPECT_TRUE(tav_converter_destroy(t, got[i]));
  }
}

}  // namespace
}  // namespace cvt
