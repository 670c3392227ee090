// Format conversions and under-colour removal: the worked values, and saturation where
// plain arithmetic would wrap.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tnc_test_util.h"

namespace {

using namespace tnctest;

std::vector<uint8_t> conv8(int fc, std::vector<uint8_t> in, const tav_ucr_t* ucr = &tav_ucr,
                           const float* weights = kWeights, int ac = TNC_AC_NONE) {
  const int ns = tnc_num_format_chans_from_conv[fc][0] + tnc_has_alpha_from_conv[ac][0];
  const int nd = tnc_num_format_chans_from_conv[fc][1] + tnc_has_alpha_from_conv[ac][1];
  const int n = static_cast<int>(in.size()) / ns;
  std::vector<uint8_t> out(n * nd);
  Pix{.ac = ac, .fc = fc, .ucr = ucr, .weights = weights}.run(in.data(), out.data(), n);
  // The planar kernel gives the same samples.
  std::vector<std::vector<uint8_t>> sp(ns, std::vector<uint8_t>(n)), dp(nd, std::vector<uint8_t>(n));
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < ns; ++c) sp[c][i] = in[i * ns + c];
  uint8_t *spp[5] = {}, *dpp[5] = {};
  for (int c = 0; c < ns; ++c) spp[c] = sp[c].data();
  for (int c = 0; c < nd; ++c) dpp[c] = dp[c].data();
  Pla{.ac = ac, .fc = fc, .ucr = ucr, .weights = weights}.run(spp, dpp, n);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < nd; ++c) EXPECT_EQ(dp[c][i], out[i * nd + c]) << "planar, code " << fc;
  return out;
}

using V = std::vector<uint8_t>;

TEST(TncFormat, EightBitWorkedValues) {
  EXPECT_EQ(conv8(TNC_FC_RGB_TO_K, {255, 255, 255, 0, 0, 0}), (V{0, 255}));
  EXPECT_EQ(conv8(TNC_FC_RGB_TO_GRAY, {255, 255, 255}), (V{255}));
  EXPECT_EQ(conv8(TNC_FC_RGB_TO_CMYK, {0, 0, 0, 255, 0, 0, 255, 255, 255}),
            (V{0, 0, 0, 255, 0, 255, 255, 0, 0, 0, 0, 0}));
  tav_ucr_t full = {};
  full.level = 1.0f;
  EXPECT_EQ(conv8(TNC_FC_RGB_TO_CMYK, {0, 0, 0}, &full), (V{255, 255, 255, 255}));
  EXPECT_EQ(conv8(TNC_FC_RGB_TO_YMCK, {255, 0, 0}), (V{255, 255, 0, 0}));
  EXPECT_EQ(conv8(TNC_FC_CMYK_TO_RGB, {200, 0, 0, 100}), (V{0, 155, 155}));
  EXPECT_EQ(conv8(TNC_FC_CMYK_TO_BGR, {200, 0, 0, 100}), (V{155, 155, 0}));
  EXPECT_EQ(conv8(TNC_FC_CMYK_TO_GRAY, {0, 0, 0, 0}), (V{255}));
  EXPECT_EQ(conv8(TNC_FC_CMYK_TO_K, {0, 0, 0, 0, 255, 255, 255, 255}), (V{0, 255}));
  EXPECT_EQ(conv8(TNC_FC_SWAP_4, {1, 2, 3, 4}), (V{3, 2, 1, 4}));
  EXPECT_EQ(conv8(TNC_FC_GRAY_TO_4, {55}), (V{0, 0, 0, 200}));
  EXPECT_EQ(conv8(TNC_FC_K_TO_3, {55}), (V{200, 200, 200}));
  // BGR to gray applies the red weight to channel 2.
  const float red_only[3] = {1.0f, 0.0f, 0.0f};
  EXPECT_EQ(conv8(TNC_FC_BGR_TO_GRAY, {10, 20, 30}, &tav_ucr, red_only), (V{30}));
  // Premultiplied alpha kept: the gray comes from the premultiplied colour, the alpha follows it.
  EXPECT_EQ(conv8(TNC_FC_RGB_TO_GRAY, {255, 255, 255, 128}, &tav_ucr, kWeights, TNC_AC_PREMUL), (V{128, 128}));
  // GRAY to RGBA adds an opaque alpha after the colour.
  EXPECT_EQ(conv8(TNC_FC_GRAY_TO_3, {9}, &tav_ucr, kWeights, TNC_AC_ADD), (V{9, 9, 9, 255}));
}

TEST(TncFormat, WeightedGraySaturatesInsteadOfWrapping) {
  const float heavy[3] = {1.0f, 1.0f, 1.0f};
  EXPECT_EQ(conv8(TNC_FC_RGB_TO_GRAY, {200, 200, 200, 0, 0, 0}, &tav_ucr, heavy), (V{255, 0}));
  const float negative[3] = {-1.0f, 0.0f, 0.0f};
  EXPECT_EQ(conv8(TNC_FC_RGB_TO_GRAY, {200, 0, 0}, &tav_ucr, negative), (V{0}));
  uint16_t in[3] = {60000, 60000, 60000}, out = 1;
  Pix{.sd = D16, .dd = D16, .fc = TNC_FC_RGB_TO_GRAY, .weights = heavy}.run(in, &out, 1);
  EXPECT_EQ(out, 65535);
}

TEST(TncFormat, UcrByTableOrFunctionNeverTurnsAnEmptyInkFull) {
  // A table that removes 200 whatever the smallest complement: inks stop at 0.
  std::array<uint8_t, 512> greedy{};
  for (int i = 0; i < 256; ++i) greedy[2 * i] = 200, greedy[2 * i + 1] = 77;
  tav_ucr_t t8 = {};
  t8.ucr_method = TNC_UCR_TABLE8;
  t8.byte_table = greedy.data();
  EXPECT_EQ(conv8(TNC_FC_RGB_TO_CMYK_TABLE8, {0, 128, 255}, &t8), (V{55, 0, 0, 77}));
  EXPECT_EQ(conv8(TNC_FC_RGB_TO_YMCK_TABLE8, {0, 128, 255}, &t8), (V{0, 0, 55, 77}));

  std::vector<uint16_t> greedy16(2 * 65536);
  for (int i = 0; i < 65536; ++i) greedy16[2 * i] = 0xC8C8, greedy16[2 * i + 1] = 0x4D4D;
  tav_ucr_t t16 = {};
  t16.ucr_method = TNC_UCR_TABLE16;
  t16.word_table = greedy16.data();
  EXPECT_EQ(conv8(TNC_FC_RGB_TO_CMYK_TABLE16, {0, 128, 255}, &t16), (V{55, 0, 0, 77}));

  tav_ucr_t fn = {};
  fn.ucr_method = TNC_UCR_FUNC;
  fn.ucr_fn = [](float) { return 200.0f / 255.0f; };
  fn.black_fn = [](float f) { return f; };
  EXPECT_EQ(conv8(TNC_FC_RGB_TO_CMYK_FUNC, {0, 128, 255}, &fn), (V{55, 0, 0, 0}));

  // An identity 8-bit table read at 16 bits loses the low byte of the index and can remove
  // more than the ink: 0xFF00 of complement with 0xFFFF removed stays 0, not 0xFF01.
  std::array<uint8_t, 512> ident{};
  for (int i = 0; i < 256; ++i) ident[2 * i] = i, ident[2 * i + 1] = i;
  tav_ucr_t id8 = {};
  id8.ucr_method = TNC_UCR_TABLE8;
  id8.byte_table = ident.data();
  const uint16_t rgb[3] = {0x00FF, 0x00FF, 0x00FF};
  uint16_t cmyk[4];
  Pix{.sd = D16, .dd = D16, .fc = TNC_FC_RGB_TO_CMYK_TABLE8, .ucr = &id8}.run(rgb, cmyk, 1);
  EXPECT_EQ(cmyk[0], 0);
  EXPECT_EQ(cmyk[2], 0);
  EXPECT_EQ(cmyk[3], 0xFFFF);
  // The same in float: the table index rounds the complement up to a whole entry.
  const float frgb[3] = {0.001f, 0.001f, 0.001f};
  float fcmyk[4];
  Pix{.sd = DF, .dd = DF, .fc = TNC_FC_RGB_TO_CMYK_TABLE8, .ucr = &id8}.run(frgb, fcmyk, 1);
  EXPECT_EQ(fcmyk[0], 0.0f);
  EXPECT_EQ(fcmyk[3], 1.0f);
}

TEST(TncFormat, SixteenBitAndPackedUcr) {
  // 8-bit table amount 0x10 removes 0x1010 at 16 bits; 16-bit (0x1234 x 3) reads entry 0xED.
  std::array<uint8_t, 512> tab{};
  for (int i = 0; i < 256; ++i) tab[2 * i] = 0x10, tab[2 * i + 1] = i;
  tav_ucr_t t8 = {};
  t8.ucr_method = TNC_UCR_TABLE8;
  t8.byte_table = tab.data();
  const uint16_t black[3] = {0, 0, 0}, mid[3] = {0x1234, 0x1234, 0x1234};
  uint16_t o[4];
  Pix{.sd = D16, .dd = D16, .fc = TNC_FC_RGB_TO_CMYK_TABLE8, .ucr = &t8}.run(black, o, 1);
  EXPECT_EQ(o[0], 0xFFFF - 0x1010);
  EXPECT_EQ(o[3], 0xFFFF);
  Pix{.sd = D16, .dd = D16, .fc = TNC_FC_RGB_TO_CMYK_TABLE8, .ucr = &t8}.run(mid, o, 1);
  EXPECT_EQ(o[3], 0xED * 257);

  tav_ucr_t full = {};
  full.level = 1.0f;
  const uint16_t white[3] = {65535, 65535, 65535};
  Pix{.sd = D16, .dd = D16, .fc = TNC_FC_RGB_TO_CMYK}.run(black, o, 1);
  EXPECT_EQ((std::vector<uint16_t>(o, o + 4)), (std::vector<uint16_t>{0, 0, 0, 65535}));
  Pix{.sd = D16, .dd = D16, .fc = TNC_FC_RGB_TO_CMYK, .ucr = &full}.run(black, o, 1);
  EXPECT_EQ((std::vector<uint16_t>(o, o + 4)), (std::vector<uint16_t>{65535, 65535, 65535, 65535}));
  Pix{.sd = D16, .dd = D16, .fc = TNC_FC_RGB_TO_CMYK}.run(white, o, 1);
  EXPECT_EQ((std::vector<uint16_t>(o, o + 4)), (std::vector<uint16_t>{0, 0, 0, 0}));

  // 1-bit RGB black to 1-bit CMYK: (0, 0, 0, 1) at level 0 and (1, 1, 1, 1) at level 1.
  const uint8_t rgb1 = 0;
  uint8_t cmyk1 = 0;
  Pix{.sd = D1, .dd = D1, .fc = TNC_FC_RGB_TO_CMYK}.run(&rgb1, &cmyk1, 1);
  EXPECT_EQ(cmyk1 >> 4, 0x1);
  Pix{.sd = D1, .dd = D1, .fc = TNC_FC_RGB_TO_CMYK, .ucr = &full}.run(&rgb1, &cmyk1, 1);
  EXPECT_EQ(cmyk1 >> 4, 0xF);

  // Float CMYK (0.5, 0.5, 0.5, 0.9) to K saturates at 1.
  const float cm[4] = {0.5f, 0.5f, 0.5f, 0.9f};
  float k;
  Pix{.sd = DF, .dd = DF, .fc = TNC_FC_CMYK_TO_K}.run(cm, &k, 1);
  EXPECT_EQ(k, 1.0f);
}

std::string g_calls;
std::vector<float> g_args;
float record_ucr(float f) {
  g_calls += 'u';
  g_args.push_back(f);
  return f / 2;
}
float record_black(float f) {
  g_calls += 'k';
  g_args.push_back(f);
  return f;
}

TEST(TncFormat, UcrFunctionsRunOncePerPixelRemovalFirst) {
  tav_ucr_t fn = {};
  fn.ucr_method = TNC_UCR_FUNC;
  fn.ucr_fn = record_ucr;
  fn.black_fn = record_black;
  for (int d : {D8, D16, DF, D4}) {
    g_calls.clear();
    std::vector<uint8_t> in(3 * 4 * 3, 0), out(4 * 4 * 3, 0);
    Pix{.sd = d, .dd = d, .fc = TNC_FC_RGB_TO_YMCK_FUNC, .ucr = &fn}.run(in.data(), out.data(), 3);
    EXPECT_EQ(g_calls, "ukukuk") << d;
  }
  // At 8 bits, black RGB: m = 255, u = trunc(0.5 x 255.9921875) = 127, K = 255.
  EXPECT_EQ(conv8(TNC_FC_RGB_TO_CMYK_FUNC, {0, 0, 0}, &fn), (V{128, 128, 128, 255}));

  // The 8-bit kernels call them in walk order: in place the walk runs backwards, from
  // the last pixel to the first, and gives the bytes of a separate target.
  V px = {0, 0, 0, 255, 255, 255, 51, 102, 153, 0, 0, 0};  // fractions 1, 0, 0.4
  V sep(12);
  g_args.clear();
  Pix{.fc = TNC_FC_RGB_TO_CMYK_FUNC, .ucr = &fn}.run(px.data(), sep.data(), 3);
  EXPECT_EQ(g_args, (std::vector<float>{1.0f, 1.0f, 0.0f, 0.0f, 102.0f / 255.0f, 102.0f / 255.0f}));
  g_args.clear();
  Pix{.fc = TNC_FC_RGB_TO_CMYK_FUNC, .ucr = &fn}.run(px.data(), nullptr, 3);
  EXPECT_EQ(g_args, (std::vector<float>{102.0f / 255.0f, 102.0f / 255.0f, 0.0f, 0.0f, 1.0f, 1.0f}));
  EXPECT_EQ(px, sep);
}

}  // namespace
