// One component serves several threads at once: kernels and single colours only read it.
#include <thread>
#include <vector>

#include "an_fixture.h"
#include "tuvo/tbc.h"

namespace {

using namespace ant;

// Takes reference results on one thread, then has eight threads repeat the same conversions on the
// same two components and count the results that differ. Each thread writes only its own output
// and its own slot of bad, so a mismatch points to state changed inside a component.
TEST(AnThreads, OneComponentManyThreads) {
  Instance in;
  Comp bitmap(in, {&kSrgb, 0, 8, false, true}, {&kLab, 0, 16, false, true, true});
  Comp colour(in, {&kSrgb, 0, 4}, {&kAdobe, 0, 4});
  constexpr int kPixels = 5000, kThreads = 8;
  std::vector<uint8_t> src(4 * kPixels);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7919u >> 3);
  std::vector<uint16_t> want(4 * kPixels);
  bitmap->pixseq_kernel(bitmap.c, src.data(), 0, reinterpret_cast<uint8_t*>(want.data()), 0, 0, 0, kPixels, 1);
  tbc_color c = codes(4, {9, 3, 14});
  // Cleared, like out below, because memcmp compares all bytes, including those a conversion may
  // not write.
  tbc_color c_want{};
  colour->head.convert_color(colour.head(), &c, &c_want);

  // Elements of int can be written by different threads at once; vector<bool> would pack several
  // into one word.
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<uint16_t> got(4 * kPixels);
      for (int round = 0; round < 5; ++round) {
        bitmap->head.convert_pixseq_bitmap(bitmap.head(), src.data(), 0, reinterpret_cast<uint8_t*>(got.data()), 0,
                                           nullptr, 0, 0, kPixels, 1);
        bad[t] += got != want;
        tbc_color out{};
        colour->head.convert_color(colour.head(), &c, &out);
        bad[t] += std::memcmp(&out, &c_want, sizeof out) != 0;
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << t;
  EXPECT_EQ(colour->src_depth, 4);
  EXPECT_EQ(colour->dst_depth, 4);
}

}  // namespace
