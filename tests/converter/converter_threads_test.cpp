// Converters initialised on one ticket by several threads at once over the real engine bundle:
// one request built once and shared, and different requests built side by side, each
// converting as LittleCMS does; one DeviceN converter serving several threads (also under
// ThreadSanitizer).
#include <atomic>
#include <thread>

#include "conv_fixture.h"
#include "device_n_fixture.h"
#include "planes_fixture.h"
#include "tav-converter/tav-transform/tav_transform_named.h"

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

// One converter of named channels and one of named colours serve eight threads at once: colours,
// named colours (each built through the engine and the transform cache on the calling thread)
// and rows of pixels come out as they do on one thread.
TEST_F(ConverterThreads, NamedColoursOnEightThreads) {
  Profile& rgb = space(fixture(TAV_FIXTURE_ADOBE_RGB));
  Profile& render = space(env->written.cmyk_lut);
  char red[] = "Alpha Warm Red CV", blue[] = "Alpha Process Blue CV", sky[] = "Delta Sky Screen";
  NamedChannels& inks = named_channels({red, blue, sky});
  uint8_t valid = 0;
  ASSERT_TRUE(tav_validate_csd(inst, inks.csd(), &err, &valid));
  tav_cticket* t = ticket({.rgb = rgb.csd(), .render = render.csd(), .render_bits = 8});
  char* paths[] = {env->written.named_cmyk, env->written.named_rgb};
  uint8_t use[] = {1, 0};
  ASSERT_TRUE(tav_cticket_set_named_color_profiles(t, 2, paths, use)) << message(t);
  Held channels, names;
  channels.t = names.t = t;
  ASSERT_TRUE(tav_converter_init_misc(t, TAV_OBJECT_IMAGE, inks.csd(), 8, 1, 0, render.csd(), 8, 1, 0, 0, nullptr,
                                      &channels.identical, &channels.c))
      << message(t);
  ASSERT_TRUE(tav_converter_init_pre_render(t, TAV_OBJECT_GRAPHICS, 1, nullptr, 8, 0, 0, 8, 0, nullptr,
                                            &names.identical, &names.c))
      << message(t);
  constexpr int kPixels = 500;
  const std::vector<uint16_t> tints = cotest::samples(kPixels * 4, 8, 3);
  std::vector<uint8_t> row(tints.begin(), tints.end());
  const tav_named_pixels px{8, 0, 1, 8, 4, 0, 1, 0};
  const char* const colour_names[] = {red, blue, sky, "Alpha Paper CV"};
  // What one thread makes.
  auto run = [&](std::vector<uint8_t>& colours, std::vector<uint8_t>& pixels, std::vector<uint8_t>& named) {
    for (int i = 0; i < kPixels; ++i) {
      tbc_color in{}, out{};
      in.bits = 8;
      in.has_alpha = 1;
      in.count = 4;
      for (int j = 0; j < 3; ++j) in.v[1 + j] = tints[size_t(i) * 4 + j];
      in.v[0] = tints[size_t(i) * 4 + 3];
      if (!tav_convert_color(channels.c, &in, &out, nullptr)) return false;
      for (int j = 0; j < 5; ++j) colours.push_back(uint8_t(out.v[j]));
    }
    pixels.assign(size_t(kPixels) * 5, 0);
    if (!tav_transform_named_pixseq_buffer(channels.c->named_transforms, row.data(), pixels.data(), nullptr, 0, 0, 3,
                                           &px, kPixels))
      return false;
    for (int k = 0; k < 12; ++k) {
      tbc_color out{};
      uint8_t found = 0;
      if (!tav_convert_named_color(names.c, colour_names[k % 4], &out, &found, nullptr, 0.25f * float(k % 4)) || !found)
        return false;
      for (int j = 1; j <= 4; ++j) named.push_back(uint8_t(out.v[j]));
    }
    return true;
  };
  std::vector<uint8_t> colours, pixels, named;
  ASSERT_TRUE(run(colours, pixels, named)) << message(t);
  constexpr int kThreads = 8;
  std::vector<std::vector<uint8_t>> c(kThreads), p(kThreads), n(kThreads);
  std::vector<int> ok(kThreads, 0);
  together(kThreads, [&](int i) { ok[size_t(i)] = run(c[size_t(i)], p[size_t(i)], n[size_t(i)]); });
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ok[size_t(i)]);
    EXPECT_EQ(c[size_t(i)], colours);
    EXPECT_EQ(p[size_t(i)], pixels);
    EXPECT_EQ(n[size_t(i)], named);
  }
  // The rows of the runner are the colours of the colour road.
  for (int i = 0; i < kPixels; ++i)
    for (int j = 0; j < 4; ++j) ASSERT_EQ(pixels[size_t(i) * 5 + j], colours[size_t(i) * 5 + 1 + j]) << i;
}

// One DeviceN converter of packed inks on eight threads at once, through the interleaved
// operation and as planes: each call unpacks its rows in a buffer of its own, and every thread
// converts its bitmaps and colours as one thread alone does.
TEST_F(ConverterThreads, OneDeviceNConverterServesEightThreads) {
  Tint tint(env->written.six_channel, fixture(TAV_FIXTURE_SRGB));
  ASSERT_TRUE(tint.ready());
  Profile& process = space(fixture(TAV_FIXTURE_SRGB), 0);
  Profile& render = space(fixture(TAV_FIXTURE_DEFAULT_CMYK));
  DeviceN inks(process.csd(), &tint);
  tav_cticket* t = ticket({.render = render.csd(), .render_bits = 8});
  Held h;
  h.t = t;
  ASSERT_TRUE(tav_converter_init_misc(t, TAV_OBJECT_IMAGE, inks.csd(), 4, 1, 0, render.csd(), 8, 1, 0, 1, nullptr,
                                      &h.identical, &h.c))
      << message(t);
  const int32_t w = 2100, rows = 3, row = (w * 7 * 4 + 7) / 8;
  const std::vector<uint8_t> src = tight_source(7, 4, w, rows, 8);
  auto run = [&](bool planar, std::vector<uint8_t>& out, std::vector<uint16_t>& colours) {
    int32_t g = 0;
    if (planar) {
      PlanarBitmap p(Planes::apart, 7, 4, 5, 8, w, rows, src);
      if (!p.convert(h.c, &g)) return false;
      out = p.result();
    } else {
      std::vector<uint8_t> in = src;
      out.assign(size_t(w) * rows * 5, 0);
      if (!tav_convert_bitmap(h.c, in.data(), out.data(), row, w * 5, nullptr, 0, 0, w, rows, &g)) return false;
    }
    for (int32_t x = 0; x < 20; ++x) {
      tbc_color in = colour_at(src, 7, 4, true, w, x, 0), c{};
      if (!tav_convert_color(h.c, &in, &c, &g)) return false;
      colours.insert(colours.end(), c.v, c.v + 5);
    }
    return true;
  };
  std::vector<uint8_t> pixels;
  std::vector<uint16_t> colours;
  ASSERT_TRUE(run(false, pixels, colours)) << message(t);
  constexpr int kThreads = 8;
  std::vector<std::vector<uint8_t>> p(kThreads);
  std::vector<std::vector<uint16_t>> c(kThreads);
  std::vector<int> ok(kThreads, 0);
  together(kThreads, [&](int i) { ok[size_t(i)] = run(i % 2 == 1, p[size_t(i)], c[size_t(i)]); });
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ok[size_t(i)]);
    EXPECT_EQ(first_difference(p[size_t(i)], pixels, 5, 8, w, rows), -1);
    EXPECT_EQ(c[size_t(i)], colours);
  }
}

}  // namespace
}  // namespace cvt
