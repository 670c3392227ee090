// The specialised 8-bit kernels: worked values through every road a conversion has, the
// textbook under-colour removal over every RGB value, and the vector paths against their
// scalar twins over every input they distinguish.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "noncolorimetric/tnc_kernel.h"
#include "tnc_test_util.h"

namespace {

using namespace tnctest;
using V = std::vector<uint8_t>;

struct VectorPaths {
  explicit VectorPaths(bool on) { tnc::set_vector_paths(on); }
  ~VectorPaths() { tnc::set_vector_paths(true); }
};

int src_chans(int fc) { return tnc_num_format_chans_from_conv[fc][0]; }
int dst_chans(int fc) { return tnc_num_format_chans_from_conv[fc][1]; }

// Converts the pixels of `in` by format code fc and returns their target colours, after
// checking that every road gives them: the four kernels of the code (byte-swap flags 0
// and 1 on each side), both layouts, no alpha and an alpha that must pass unchanged,
// vector paths on and off. The pixels repeat along a row long enough for vector steps
// and a tail.
V conv(int fc, const V& in, const tav_ucr_t* ucr = &tav_ucr, const float* weights = kWeights) {
  const int ns = src_chans(fc), nd = dst_chans(fc), count = static_cast<int>(in.size()) / ns;
  V want(static_cast<size_t>(count * nd));
  Pix{.fc = fc, .ucr = ucr, .weights = weights}.run(in.data(), want.data(), count);
  const int n = count * 37;
  for (bool vector : {true, false})
    for (int ac : {TNC_AC_NONE, TNC_AC_COPY})
      for (int swaps = 0; swaps < 4; ++swaps) {
        const VectorPaths paths(vector);
        const int sa = ac == TNC_AC_COPY ? 1 : 0, S = ns + sa, T = nd + sa;
        V src(static_cast<size_t>(n * S)), dst(static_cast<size_t>(n * T));
        std::vector<V> sp(S, V(n)), dp(T, V(n));
        for (int i = 0; i < n; ++i)
          for (int c = 0; c < S; ++c) {
            src[i * S + c] = c < ns ? in[(i % count) * ns + c] : static_cast<uint8_t>(i * 29 + 7);
            sp[c][i] = src[i * S + c];
          }
        const Pix pix{.ac = ac, .fc = fc, .sswap = swaps & 1, .dswap = swaps >> 1, .ucr = ucr, .weights = weights};
        pix.run(src.data(), dst.data(), n);
        uint8_t *spp[5] = {}, *dpp[5] = {};
        for (int c = 0; c < S; ++c) spp[c] = sp[c].data();
        for (int c = 0; c < T; ++c) dpp[c] = dp[c].data();
        Pla{.ac = ac, .fc = fc, .sswap = swaps & 1, .dswap = swaps >> 1, .ucr = ucr, .weights = weights}.run(spp, dpp,
                                                                                                             n);
        for (int i = 0; i < n; ++i)
          for (int c = 0; c < T; ++c) {
            const uint8_t expect = c < nd ? want[(i % count) * nd + c] : src[i * S + ns];
            if (dst[i * T + c] == expect && dp[c][i] == expect) continue;
            ADD_FAILURE() << "code " << fc << " alpha " << ac << " swaps " << swaps << (vector ? "" : " scalar")
                          << " pixel " << i << " sample " << c << ": " << int(dst[i * T + c]) << " / planar "
                          << int(dp[c][i]) << ", want " << int(expect);
            return want;
          }
      }
  return want;
}

struct Case {
  int fc;
  V in, out;
};

void run_cases(const std::vector<Case>& cases, const tav_ucr_t* ucr = &tav_ucr) {
  for (const Case& c : cases) EXPECT_EQ(conv(c.fc, c.in, ucr), c.out) << "code " << c.fc;
}

TEST(TncSpec8, OneAndThreeChannelWorkedValues) {
  run_cases({
      {TNC_FC_COPY_1, {7, 200}, {7, 200}},
      {TNC_FC_INVERT_1, {0, 255}, {255, 0}},
      {TNC_FC_GRAY_TO_3, {9}, {9, 9, 9}},
      {TNC_FC_K_TO_3, {255, 0}, {0, 0, 0, 255, 255, 255}},
      {TNC_FC_K_TO_4, {200}, {0, 0, 0, 200}},
      {TNC_FC_GRAY_TO_4, {255, 0}, {0, 0, 0, 0, 0, 0, 0, 255}},
      // (255, 255, 255) sums to 255.49999618530273.
      {TNC_FC_RGB_TO_GRAY, {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128}, {255, 77, 150, 28, 128}},
      {TNC_FC_BGR_TO_GRAY, {0, 0, 255}, {77}},
      // 128.5 truncates to 128.
      {TNC_FC_RGB_TO_K,
       {255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128},
       {0, 255, 178, 105, 227, 127}},
      {TNC_FC_BGR_TO_K, {255, 0, 0}, {227}},
      {TNC_FC_COPY_3, {1, 2, 3}, {1, 2, 3}},
      {TNC_FC_SWAP_3, {1, 2, 3}, {3, 2, 1}},
  });
  // Caller weights whose sum exceeds 1 saturate: white sums to 383.0 and stays white,
  // where keeping the low 8 bits would give 127.
  const float half[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(conv(TNC_FC_RGB_TO_GRAY, {255, 255, 255}, &tav_ucr, half), (V{255}));
}

TEST(TncSpec8, LevelWorkedValues) {
  struct Level {
    float level;
    std::vector<Case> cases;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Level levels[] = {
      {0.0f,
       {{TNC_FC_RGB_TO_CMYK, {0, 0, 0, 255, 255, 255, 255, 0, 0}, {0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 0}},
        {TNC_FC_RGB_TO_CMYK, {128, 128, 128, 100, 150, 200}, {95, 95, 95, 32, 141, 91, 41, 14}},
        {TNC_FC_RGB_TO_YMCK, {100, 150, 200}, {41, 91, 141, 14}},
        // The black product follows the stored order: the same colour as RGB and as BGR
        // comes out one apart.
        {TNC_FC_RGB_TO_CMYK, {5, 102, 102}, {160, 62, 62, 90}},
        {TNC_FC_RGB_TO_YMCK, {102, 102, 5}, {160, 63, 63, 90}}}},
      {0.5f, {{TNC_FC_RGB_TO_CMYK, {128, 128, 128}, {111, 111, 111, 32}}}},
      {1.0f, {{TNC_FC_RGB_TO_CMYK, {128, 128, 128, 0, 0, 0}, {127, 127, 127, 32, 255, 255, 255, 255}}}},
      {0.25f, {{TNC_FC_RGB_TO_CMYK, {100, 150, 200}, {144, 94, 44, 14}}}},
      {2.0f, {{TNC_FC_RGB_TO_CMYK, {128, 128, 128}, {127, 127, 127, 32}}}},
      {1e10f, {{TNC_FC_RGB_TO_CMYK, {128, 128, 128}, {127, 127, 127, 32}}}},
      {-1.0f, {{TNC_FC_RGB_TO_CMYK, {128, 128, 128}, {95, 95, 95, 32}}}},
      {nan, {{TNC_FC_RGB_TO_CMYK, {128, 128, 128}, {95, 95, 95, 32}}}},
  };
  for (const Level& l : levels) {
    tav_ucr_t u = {};
    u.level = l.level;
    SCOPED_TRACE(l.level);
    run_cases(l.cases, &u);
  }
}

float g_result = 0;
float constant(float) { return g_result; }
float identity(float f) { return f; }
float one(float) { return 1.0f; }

TEST(TncSpec8, TablesAndFunctionsWorkedValuesSaturate) {
  std::vector<uint8_t> t8(512);
  for (int i = 0; i < 256; ++i) t8[2 * i] = t8[2 * i + 1] = static_cast<uint8_t>(i);
  tav_ucr_t u8 = {};
  u8.ucr_method = TNC_UCR_TABLE8;
  u8.byte_table = t8.data();
  run_cases({{TNC_FC_RGB_TO_CMYK_TABLE8, {100, 150, 200}, {100, 50, 0, 55}},
             {TNC_FC_RGB_TO_YMCK_TABLE8, {200, 150, 100}, {100, 50, 0, 55}}},
            &u8);
  std::fill(t8.begin(), t8.end(), 0);
  run_cases({{TNC_FC_RGB_TO_CMYK_TABLE8, {100, 150, 200}, {155, 105, 55, 0}}}, &u8);
  // Entry 0 removes 10 from inks of 255, 255 and 0: the empty ink stays empty (wrapping
  // would give 246, nearly full ink).
  t8[0] = 10, t8[1] = 33;
  run_cases({{TNC_FC_RGB_TO_CMYK_TABLE8, {0, 0, 255}, {245, 245, 0, 33}}}, &u8);

  // The 16-bit table is read at 257 x the smallest complement and its high bytes used.
  std::vector<uint16_t> t16(2 * 65536, 0);
  t16[2 * 14135] = 0x12FF, t16[2 * 14135 + 1] = 0x80FF;
  tav_ucr_t u16 = {};
  u16.ucr_method = TNC_UCR_TABLE16;
  u16.word_table = t16.data();
  run_cases({{TNC_FC_RGB_TO_CMYK_TABLE16, {100, 150, 200}, {137, 87, 37, 128}}}, &u16);

  tav_ucr_t fn = {};
  fn.ucr_method = TNC_UCR_FUNC;
  fn.ucr_fn = identity;
  fn.black_fn = identity;
  run_cases(
      {{TNC_FC_RGB_TO_CMYK_FUNC, {255, 255, 255, 0, 0, 0, 200, 100, 50}, {0, 0, 0, 0, 0, 0, 0, 255, 0, 100, 150, 55}},
       {TNC_FC_RGB_TO_YMCK_FUNC, {200, 100, 50}, {150, 100, 0, 55}},
       // The smallest complement does not depend on the channel order.
       {TNC_FC_RGB_TO_YMCK_FUNC, {50, 100, 200}, {0, 100, 150, 55}}},
      &fn);
  // A removal of everything leaves no ink, where wrapping would give (56, 156, 206).
  fn.ucr_fn = one;
  run_cases({{TNC_FC_RGB_TO_CMYK_FUNC, {200, 100, 50}, {0, 0, 0, 55}}}, &fn);
  // Function results on black (inks 255, fraction 1): removal and black alike.
  fn.ucr_fn = fn.black_fn = constant;
  const struct {
    float result;
    uint8_t amount;
  } results[] = {{-0.5f, 0}, {0.5f, 127}, {1.0f, 255}, {2.0f, 255}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& r : results) {
    g_result = r.result;
    const uint8_t ink = static_cast<uint8_t>(255 - r.amount);
    EXPECT_EQ(conv(TNC_FC_RGB_TO_CMYK_FUNC, {0, 0, 0}, &fn), (V{ink, ink, ink, r.amount})) << r.result;
  }
}

TEST(TncSpec8, FourChannelWorkedValues) {
  run_cases({
      // (0, 45, 45) sums to 31.999999999999996.
      {TNC_FC_CMYK_TO_K,
       {0, 45, 45, 0, 255, 255, 255, 0, 255, 255, 255, 10, 0, 0, 0, 77, 10, 20, 30, 40, 200, 0, 0, 100, 5, 5, 5, 0},
       {31, 255, 255, 77, 58, 160, 5}},
      {TNC_FC_YMCK_TO_K, {0, 45, 45, 0}, {40}},
      {TNC_FC_CMYK_TO_GRAY, {0, 45, 45, 0, 0, 0, 0, 0, 10, 20, 30, 40, 255, 255, 255, 0}, {224, 255, 197, 0}},
      {TNC_FC_YMCK_TO_GRAY, {45, 45, 0, 0}, {224}},
      {TNC_FC_CMYK_TO_RGB,
       {10, 20, 30, 40, 0, 45, 45, 0, 0, 0, 0, 255, 200, 0, 0, 100},
       {205, 195, 185, 255, 210, 210, 0, 0, 0, 0, 155, 155}},
      {TNC_FC_CMYK_TO_BGR, {10, 20, 30, 40}, {185, 195, 205}},
      {TNC_FC_COPY_4, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {TNC_FC_SWAP_4, {10, 20, 30, 40, 30, 20, 10, 40}, {30, 20, 10, 40, 10, 20, 30, 40}},
  });
}

// Every RGB value once: a 4096 x 4096 image.
V every_rgb() {
  V v(size_t(3) << 24);
  for (uint32_t i = 0; i < (1u << 24); ++i) {
    v[3 * i] = static_cast<uint8_t>(i >> 16);
    v[3 * i + 1] = static_cast<uint8_t>(i >> 8);
    v[3 * i + 2] = static_cast<uint8_t>(i);
  }
  return v;
}

// Identity tables and identity functions remove the whole shared ink: black is the
// smallest complement, 255 - max(R, G, B), and each ink its complement less the black.
TEST(TncSpec8, IdentityRemovalIsTheTextbookOneForEveryRgbValue) {
  const V rgb = every_rgb();
  std::vector<uint8_t> t8(512);
  std::vector<uint16_t> t16(2 * 65536);
  for (int i = 0; i < 256; ++i) t8[2 * i] = t8[2 * i + 1] = static_cast<uint8_t>(i);
  for (int i = 0; i < 65536; ++i) t16[2 * i] = t16[2 * i + 1] = static_cast<uint16_t>(i);
  tav_ucr_t u[3] = {};
  u[0].ucr_method = TNC_UCR_TABLE8, u[0].byte_table = t8.data();
  u[1].ucr_method = TNC_UCR_TABLE16, u[1].word_table = t16.data();
  u[2].ucr_method = TNC_UCR_FUNC, u[2].ucr_fn = identity, u[2].black_fn = identity;
  V out(size_t(4) << 24);
  for (int fc = TNC_FC_RGB_TO_CMYK_TABLE8; fc <= TNC_FC_RGB_TO_YMCK_FUNC; ++fc) {
    Pix{.fc = fc, .srb = 3 * 4096, .drb = 4 * 4096, .ucr = &u[(fc - TNC_FC_RGB_TO_CMYK_TABLE8) / 2]}.run(
        rgb.data(), out.data(), 4096, 4096);
    const bool swap = fc % 2 == 1;
    for (uint32_t i = 0; i < (1u << 24); ++i) {
      const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
      const int k = 255 - std::max({r, g, b});
      const uint8_t want[4] = {static_cast<uint8_t>((swap ? 255 - b : 255 - r) - k), static_cast<uint8_t>(255 - g - k),
                               static_cast<uint8_t>((swap ? 255 - r : 255 - b) - k), static_cast<uint8_t>(k)};
      if (std::memcmp(&out[4 * i], want, 4) != 0) {
        ADD_FAILURE() << "code " << fc << " RGB " << r << " " << g << " " << b;
        break;
      }
    }
  }
}

// Runs one conversion with the vector paths on and off and compares every target byte.
void expect_twins(const char* what, const std::function<void(V&)>& run, size_t bytes) {
  V vec(bytes, 0xA5), scalar(bytes, 0xA5);
  {
    const VectorPaths on(true);
    run(vec);
  }
  {
    const VectorPaths off(false);
    run(scalar);
  }
  if (vec == scalar) return;
  size_t i = 0;
  while (vec[i] == scalar[i]) ++i;
  ADD_FAILURE() << what << ": byte " << i << " is " << int(vec[i]) << " on the vector path, " << int(scalar[i])
                << " on the scalar twin";
}

// The level method over every RGB value at kept shares 0, 63, 127, 200 and 255 (the black
// does not depend on the level, so every black the 8-bit pixels give is among them), both
// channel orders, with an alpha, and in planes.
TEST(TncSpec8, LevelVectorPathMatchesItsTwinForEveryRgbValue) {
  const V rgb = every_rgb();
  for (float level : {0.0f, 0.25f, 0.5f, 0.785f, 1.0f}) {
    tav_ucr_t u = {};
    u.level = level;
    const std::string what = "level " + std::to_string(level);
    expect_twins(
        what.c_str(), [&](V& out) { Pix{.fc = TNC_FC_RGB_TO_CMYK, .ucr = &u}.run(rgb.data(), out.data(), 1 << 24); },
        size_t(4) << 24);
  }
  tav_ucr_t u = {};
  u.level = 0.3f;
  expect_twins(
      "YMCK", [&](V& out) { Pix{.fc = TNC_FC_RGB_TO_YMCK, .ucr = &u}.run(rgb.data(), out.data(), 1 << 24); },
      size_t(4) << 24);
  V rgba(size_t(4) << 24);
  for (uint32_t i = 0; i < (1u << 24); ++i) {
    std::memcpy(&rgba[4 * i], &rgb[3 * i], 3);
    rgba[4 * i + 3] = static_cast<uint8_t>(i * 7);
  }
  expect_twins(
      "with alpha",
      [&](V& out) {
        Pix{.ac = TNC_AC_COPY, .fc = TNC_FC_RGB_TO_CMYK, .ucr = &u}.run(rgba.data(), out.data(), 1 << 24);
      },
      size_t(5) << 24);
  expect_twins(
      "planar",
      [&](V& out) {
        // The three source planes lie in the interleaved image (step 24 bits); the
        // target planes one after another.
        uint8_t* sp[5] = {const_cast<uint8_t*>(&rgb[0]), const_cast<uint8_t*>(&rgb[1]), const_cast<uint8_t*>(&rgb[2])};
        uint8_t* dp[5] = {&out[0], &out[size_t(1) << 24], &out[size_t(2) << 24], &out[size_t(3) << 24]};
        Pla{.fc = TNC_FC_RGB_TO_CMYK, .srb = 3 * 4096, .drb = 4096, .sstep = 24, .ucr = &u}.run(sp, dp, 4096, 4096);
      },
      size_t(4) << 24);
}

// The byte moves with every alpha code they serve: random pixels over rows that end in
// a part step, and for CMYK to RGB every pair of ink and black.
TEST(TncSpec8, ByteMoveVectorPathsMatchTheirTwins) {
  std::mt19937 rng(77);
  V src(4 * 65536 + 64);
  for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
  for (int i = 0; i < 65536; ++i) src[4 * i] = static_cast<uint8_t>(i), src[4 * i + 3] = static_cast<uint8_t>(i >> 8);
  int paths = 0;
  for (int ac = TNC_AC_NONE; ac <= TNC_AC_COPY; ++ac)
    for (int fc = 0; fc < TNC_NUM_FORMAT_CONV; ++fc) {
      if (!tnc::vector_fused8(fc, ac) || fc == TNC_FC_RGB_TO_CMYK || fc == TNC_FC_RGB_TO_YMCK) continue;
      ++paths;
      const int S = src_chans(fc) + tnc_has_alpha_from_conv[ac][0];
      const int T = dst_chans(fc) + tnc_has_alpha_from_conv[ac][1];
      const int w = 999, h = static_cast<int>(src.size()) / (S * w);
      const std::string what = "code " + std::to_string(fc) + " alpha " + std::to_string(ac);
      expect_twins(
          what.c_str(),
          [&](V& out) { Pix{.ac = ac, .fc = fc, .srb = S * w, .drb = T * w}.run(src.data(), out.data(), w, h); },
          size_t(T) * w * h);
    }
  EXPECT_GT(paths, 0);
}

}  // namespace
