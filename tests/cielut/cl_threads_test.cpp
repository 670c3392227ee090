// One CIE LUT component converting on several threads at once: the operations only read it,
// so every thread's result is the one-thread result.
#include <thread>

#include "cl_fixture.h"

namespace {

using clt::Comp;
using clt::Instance;
using clt::LutSet;

TEST(ClThreads, OneComponentServesSeveralThreads) {
  Instance in;
  LutSet set(3, 8, 9);
  // The factor 37 is odd, so the node bytes run through all 256 values before they repeat.
  for (size_t i = 0; i < set.grid.size(); ++i) set.grid[i] = static_cast<uint8_t>(i * 37u);
  Comp c(in, set, 8, 16, true, true);
  constexpr int kW = 300, kH = 20, kThreads = 4;
  // Five bytes a source pixel are four 8-bit channels and an alpha; the eight of a target pixel
  // are three 16-bit channels and an alpha.
  std::vector<uint8_t> src(kW * kH * 5);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7919u >> 3);
  std::vector<uint8_t> want(kW * kH * 8);
  ASSERT_TRUE(
      c.head()->convert_pixseq_bitmap(c.head(), src.data(), 0, want.data(), 0, nullptr, kW * 5, kW * 8, kW, kH));
  // Sized before any thread starts, so each thread writes only its own element and no vector is
  // resized meanwhile.
  std::vector<std::vector<uint8_t>> got(kThreads, std::vector<uint8_t>(want.size()));
  std::vector<tbc_color> colours(kThreads);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while earlier threads still run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each pass overwrites the same buffer, so the comparison below sees the last one.
      for (int r = 0; r < 3; ++r)
        c.head()->convert_pixseq_bitmap(c.head(), src.data(), 0, got[t].data(), 0, nullptr, kW * 5, kW * 8, kW, kH);
      tbc_color col = ant::codes(8, {1, 2, 3, 4}, 200);
      c.head()->convert_color(c.head(), &col, &colours[t]);
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(got[t], want);
    EXPECT_EQ(0, std::memcmp(&colours[t], &colours[0], sizeof(tbc_color)));
  }
}

}  // namespace
