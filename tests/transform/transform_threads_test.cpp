// One transform of device components serves several threads at once: the runners and the
// components only read it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tav-converter/tav-transform/tav_transform_base.h"
#include "transform_fixture.h"

namespace {

using trt::DeviceCsd;
using trt::Instance;

// Runs a two-stage colour transform once on the main thread to get reference pixels and one
// reference colour, then has eight threads repeat the work through the same transform. Each thread
// writes only its own buffers and failure count, so a mismatch points to state shared through the
// transform.
TEST(TransformThreads, OneTransformManyThreads) {
  Instance in;
  DeviceCsd rgb(in, TNC_RGB), cmyk(in, TNC_CMYK);
  trt::Comp first(in, rgb, {8, true}, cmyk, {16, true, true});
  trt::Comp second(in, cmyk, {16, true, true}, rgb, {8});
  tav_transform t{};
  t.comps[0] = first.c;
  t.comps[1] = second.c;
  t.err = &in.err;
  constexpr int kPixels = 3000, kThreads = 8;
  std::vector<uint8_t> src(4 * kPixels);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7919u >> 3);
  // An intermediate pixel takes 10 bytes, five 16-bit samples, so 3000 pixels need 30000.
  std::vector<uint8_t> want(3 * kPixels), mid(10 * kPixels);
  ASSERT_TRUE(tav_transform_base_pixseq_buffer(&t, src.data(), 0, want.data(), 0, mid.data(), 0, nullptr, kPixels));
  tbc_color c = ant::codes(8, {9, 200, 14}, 77), c_want{};
  ASSERT_TRUE(tav_transform_color(&t, &c, &c_want));

  // Threads write neighbouring elements without a lock; vector<bool> would pack them into shared
  // bytes and race.
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      std::vector<uint8_t> row(want.size()), whole(10 * kPixels), scratch(mid.size());
      for (int round = 0; round < 4; ++round) {
        bad[k] +=
            !tav_transform_base_pixseq_buffer(&t, src.data(), 0, row.data(), 0, scratch.data(), 0, nullptr, kPixels) ||
            row != want;
        // Whole bitmaps run the second stage in the destination, which must hold the wider
        // intermediate pixels.
        bad[k] +=
            !tav_transform_base_pixseq_bitmap(&t, src.data(), whole.data(), 4 * kPixels, 10 * kPixels, kPixels, 1) ||
            std::memcmp(whole.data(), want.data(), want.size()) != 0;
        // Zeroed like c_want, so memcmp also matches on bytes the call leaves unwritten.
        tbc_color out{};
        bad[k] += !tav_transform_color(&t, &c, &out) || std::memcmp(&out, &c_want, sizeof out) != 0;
      }
    });
  // Joining comes before reading bad and keeps the captured locals alive.
  for (auto& th : threads) th.join();
  for (int k = 0; k < kThreads; ++k) EXPECT_EQ(bad[k], 0) << k;
}

}  // namespace
