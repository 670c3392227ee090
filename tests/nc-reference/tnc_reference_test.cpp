// The reference model checked against hand-computed values and exact integer
// formulas, so that the differential test compares the kernels with something that
// is itself known to be right.
#include "tnc_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace tncr;

// Float samples travel through RawPixel as bit patterns, so tests compare exact bits. Copying the
// bytes avoids the undefined behaviour of reading a float through an integer pointer.
uint32_t fb(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
float bf(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

const float kDefaultWeights[3] = {0.3f, 0.59f, 0.11f};

// The weights point at a constant with static lifetime, so the returned record stays valid. ucr
// stays null, so a test of a conversion that needs a removal record must set it itself.
Codes codes(int sd, int dd, int fc, int ac) {
  Codes k;
  k.src_depth = sd;
  k.dst_depth = dd;
  k.format_conv = fc;
  k.alpha_conv = ac;
  k.weights = kDefaultWeights;
  k.tables = model_platform_tables();
  return k;
}

// The alpha goes to slot 4 however many colour channels are in use. It defaults to 0, which
// matters to the unpremultiply codes: they treat alpha 0 as a special case.
RawPixel px(uint32_t c0, uint32_t c1 = 0, uint32_t c2 = 0, uint32_t c3 = 0, uint32_t a = 0) {
  RawPixel p;
  p.s[0] = c0;
  p.s[1] = c1;
  p.s[2] = c2;
  p.s[3] = c3;
  p.s[4] = a;
  return p;
}

// One sample of gray through a depth change with no alpha and no format change.
uint32_t gray(int sd, int dd, uint32_t v) { return convert_pixel(codes(sd, dd, 0, kAcNone), px(v)).s[0]; }

TEST(TncReferenceTables, MasksScalesAndPackedAlpha) {
  // Near the right end a field is cut off at bit 0 instead of spilling into the next byte: width 4
  // at position 5 keeps three bits, 0x07, and at position 7 just 0x01.
  const uint8_t row2[8] = {0xC0, 0x60, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x01};
  const uint8_t row4[8] = {0xF0, 0x78, 0x3C, 0x1E, 0x0F, 0x07, 0x03, 0x01};
  for (int p = 0; p < 8; ++p) {
    EXPECT_EQ(bitmask(2, p), row2[p]);
    EXPECT_EQ(bitmask(4, p), row4[p]);
    EXPECT_EQ(bitmask(8, p), 0xFF >> p);
    EXPECT_EQ(bitmask(0, p), 0);
  }
  EXPECT_EQ(bitmask(1, 7), 0x01);
  EXPECT_EQ(bitmask(4, 6), 0x03);

  EXPECT_EQ(bit_scale(4, 8, 15), 255);
  EXPECT_EQ(bit_scale(2, 1, 2), 1);
  EXPECT_EQ(bit_scale(1, 4, 1), 15);
  EXPECT_EQ(bit_scale(4, 4, 9), 9);
  // Widening is exact: 1 * 255 / 3 = 85 = 0x55. Narrowing shifts instead, so 2 at two bits becomes
  // 2 >> 1 = 1.
  EXPECT_EQ(bit_scale(2, 8, 1), 0x55);
  EXPECT_EQ(bit_scale(1, 16, 1), 0xFFFF);
  // Alpha 0 gives the maximum even for a value of 0, so no division by zero takes place.
  EXPECT_EQ(bit_unpremul(1, 0, 0), 1);
  EXPECT_EQ(bit_premul(2, 2, 3), 2);
  // 1 * 15 / 2 = 7.5 comes out as 8, so a half rounds up.
  EXPECT_EQ(bit_unpremul(4, 2, 1), 8);

  // The 1-, 2- and 4-bit depths share class 0, so the first three rows are equal, and so are the
  // first three columns of each row.
  const int rows[6][6] = {{0, 0, 0, 1, 2, 3}, {0, 0, 0, 1, 2, 3},   {0, 0, 0, 1, 2, 3},
                          {4, 4, 4, 5, 6, 7}, {8, 8, 8, 9, 10, 11}, {12, 12, 12, 13, 14, 15}};
  for (int s = 0; s < 6; ++s)
    for (int t = 0; t < 6; ++t) EXPECT_EQ(bit_depth_code(s, t), rows[s][t]);
}

TEST(TncReferenceDepth, PackedWidenAndNarrow) {
  struct Case {
    int sd, dd;
    uint32_t in, out;
  };
  // Narrowing drops low bits and never rounds: 7 at four bits is 7 >> 2 = 1, and 127 at eight bits
  // still gives 0 at one bit. Widening scales: 9 * 65535 / 15 = 39321.
  const Case cases[] = {
      {kDepth1, kDepth4, 1, 15},     {kDepth2, kDepth4, 2, 10},      {kDepth4, kDepth2, 7, 1},
      {kDepth4, kDepth1, 7, 0},      {kDepth4, kDepth1, 8, 1},       {kDepth2, kDepth8, 1, 85},
      {kDepth4, kDepth16, 9, 39321}, {kDepth8, kDepth2, 200, 3},     {kDepth8, kDepth1, 127, 0},
      {kDepth8, kDepth1, 128, 1},    {kDepth16, kDepth4, 0x8000, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(gray(c.sd, c.dd, c.in), c.out) << c.sd << "->" << c.dd << " " << c.in;
  EXPECT_EQ(bf(gray(kDepth2, kDepthFloat, 1)), 0.33333334f);

  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct FCase {
    float in;
    uint32_t one_bit, four_bit;
  };
  // Fractions are cut off: 0.5 * 15 = 7.5 gives 7, not 8, and 0.5 gives 0 at one bit. Out-of-range
  // values, infinities and NaN are included because a plain cast of them to an integer is
  // undefined.
  const FCase fcases[] = {{0.5f, 0, 7}, {1.0f, 1, 15}, {1.5f, 1, 15}, {-0.2f, 0, 0}, {-1.0f, 0, 0},
                          {nan, 0, 0},  {inf, 1, 15},  {-inf, 0, 0},  {1e10f, 1, 15}};
  for (const FCase& c : fcases) {
    EXPECT_EQ(gray(kDepthFloat, kDepth1, fb(c.in)), c.one_bit) << c.in;
    EXPECT_EQ(gray(kDepthFloat, kDepth4, fb(c.in)), c.four_bit) << c.in;
  }
}

TEST(TncReferenceDepth, SixteenBitAndFloat) {
  EXPECT_EQ(gray(kDepth8, kDepth16, 0x00), 0x0000u);
  EXPECT_EQ(gray(kDepth8, kDepth16, 0x80), 0x8080u);
  EXPECT_EQ(gray(kDepth8, kDepth16, 0xFF), 0xFFFFu);
  EXPECT_EQ(gray(kDepth16, kDepth8, 0x80FF), 0x80u);
  EXPECT_EQ(gray(kDepth16, kDepth8, 0x00FF), 0x00u);
  EXPECT_EQ(gray(kDepth16, kDepth8, 0xFFFF), 0xFFu);
  EXPECT_EQ(bf(gray(kDepth8, kDepthFloat, 255)), 1.0f);
  EXPECT_EQ(bf(gray(kDepth8, kDepthFloat, 128)), 0.50196081f);
  // Both round trips must return the starting value. The float one is delicate because the way
  // back truncates: a product falling just short of v would yield v - 1, so every value is tried.
  for (uint32_t v = 0; v < 256; ++v) {
    EXPECT_EQ(gray(kDepth16, kDepth8, gray(kDepth8, kDepth16, v)), v);
    EXPECT_EQ(gray(kDepthFloat, kDepth8, gray(kDepth8, kDepthFloat, v)), v);
  }
  // ASSERT stops at the first mismatch, where EXPECT could print up to 65536 failures.
  for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(gray(kDepthFloat, kDepth16, gray(kDepth16, kDepthFloat, v)), v);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in;
    uint32_t to8, to16;
  };
  // Truncation shows at both widths: 0.5 * 255 = 127.5 gives 127 and 0.5 * 65535 = 32767.5 gives
  // 32767.
  const Case cases[] = {{1.0f, 255, 65535}, {0.5f, 127, 32767}, {0.25f, 63, 16383},
                        {1.5f, 255, 65535}, {2.0f, 255, 65535}, {-0.25f, 0, 0},
                        {-1.0f, 0, 0},      {nan, 0, 0},        {1e10f, 255, 65535}};
  for (const Case& c : cases) {
    EXPECT_EQ(gray(kDepthFloat, kDepth8, fb(c.in)), c.to8) << c.in;
    EXPECT_EQ(gray(kDepthFloat, kDepth16, fb(c.in)), c.to16) << c.in;
  }
  // With float on both sides nothing is clamped, so values above 1.0 and below 0.0 pass through
  // bit for bit.
  EXPECT_EQ(gray(kDepthFloat, kDepthFloat, fb(1.5f)), fb(1.5f));
  EXPECT_EQ(gray(kDepthFloat, kDepthFloat, fb(-0.25f)), fb(-0.25f));
}

TEST(TncReferenceDepth, ByteSwapTouchesAlphaToo) {
  Codes k = codes(kDepth16, kDepth16, 0, kAcCopy);
  // With the source flag alone the sample is swapped on reading and stored as it is, so 0x1234
  // ends as 0x3412. Setting the target flag as well swaps it back.
  k.src_byte_swap = 1;
  RawPixel out = convert_pixel(k, px(0x1234, 0, 0, 0, 0xABCD));
  EXPECT_EQ(out.s[0], 0x3412u);
  EXPECT_EQ(out.s[4], 0xCDABu);
  k.dst_byte_swap = 1;
  out = convert_pixel(k, px(0x1234, 0, 0, 0, 0xABCD));
  EXPECT_EQ(out.s[0], 0x1234u);
  EXPECT_EQ(out.s[4], 0xABCDu);

  // 8 to 16 bits: a copied 0x80 has two equal bytes; a weighted result does not.
  Codes w = codes(kDepth8, kDepth16, 0, kAcNone);
  w.dst_byte_swap = 1;
  EXPECT_EQ(convert_pixel(w, px(0x80)).s[0], 0x8080u);
  w.format_conv = 6;
  // The same conversion without a swap supplies the expected value, so this checks the swap alone
  // and not the gray arithmetic.
  const RawPixel plain = convert_pixel(codes(kDepth8, kDepth16, 6, kAcNone), px(10, 200, 30));
  EXPECT_EQ(convert_pixel(w, px(10, 200, 30)).s[0], ((plain.s[0] & 0xFF) << 8) | (plain.s[0] >> 8));
  // Guards the check before it: if both bytes were equal, a missing swap would go unnoticed.
  EXPECT_NE(plain.s[0] & 0xFF, plain.s[0] >> 8);
  // A byte-swap flag on a side without 16-bit samples does nothing.
  Codes e = codes(kDepth8, kDepth8, 0, kAcNone);
  e.src_byte_swap = e.dst_byte_swap = 1;
  EXPECT_EQ(convert_pixel(e, px(0x12)).s[0], 0x12u);
}

TEST(TncReferenceAlpha, EightBit) {
  // The add-and-shift division equals v * a / 255 to the nearest integer everywhere.
  const Codes k = codes(kDepth8, kDepth8, 0, kAcPremul);
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t v = 0; v < 256; ++v) {
      const RawPixel out = convert_pixel(k, px(v, 0, 0, 0, a));
      // Adding half the divisor before dividing rounds to nearest; both terms are doubled to keep
      // that half an integer. For 128 and 128: (32768 + 255) / 510 = 64. Ties cannot occur,
      // because 255 is odd.
      ASSERT_EQ(out.s[0], (2 * v * a + 255) / 510) << v << " " << a;
      ASSERT_EQ(out.s[4], a);
    }
  EXPECT_EQ(convert_pixel(k, px(128, 0, 0, 0, 128)).s[0], 64u);

  // Premultiplied RGBA to gray: the gray comes from the premultiplied colour.
  const Codes g = codes(kDepth8, kDepth8, 6, kAcPremul);
  const RawPixel out = convert_pixel(g, px(200, 100, 50, 0, 128));
  // Worked by hand, the premultiplied channels are 100, 50 and 25. Feeding them to format_int
  // gives the expected gray, so the test fails if the format step runs before the alpha step.
  const uint32_t r = (200 * 128 + 127) / 255, gg = (100 * 128 + 127) / 255, b = (50 * 128 + 127) / 255;
  const int32_t c[4] = {static_cast<int32_t>(r), static_cast<int32_t>(gg), static_cast<int32_t>(b), 0};
  int32_t o[4] = {};
  format_int(6, 8, c, o, nullptr, kDefaultWeights);
  EXPECT_EQ(out.s[0], static_cast<uint32_t>(o[0]));
  EXPECT_EQ(out.s[4], 128u);

  // Unpremultiply takes the platform byte as it stands.
  std::vector<uint8_t> div8(65536, 0x5A);
  Codes u = codes(kDepth8, kDepth8, 0, kAcUnpremulDrop);
  u.tables.alpha_div_8 = div8.data();
  // The alpha selects the row and the value the column. Every other entry holds 0x5A, so an index
  // with the two exchanged would return the filler and fail.
  div8[77 * 256 + 33] = 0xC3;
  EXPECT_EQ(convert_pixel(u, px(33, 0, 0, 0, 77)).s[0], 0xC3u);
  EXPECT_EQ(convert_pixel(u, px(33, 0, 0, 0, 77)).s[4], 0u);

  // An added alpha is the maximum of the target depth, whatever the source depth: 255, 0xFFFF or
  // 1.0.
  EXPECT_EQ(convert_pixel(codes(kDepth8, kDepth8, 2, kAcAdd), px(9)).s[4], 255u);
  EXPECT_EQ(convert_pixel(codes(kDepth8, kDepth16, 0, kAcAdd), px(9)).s[4], 0xFFFFu);
  EXPECT_EQ(bf(convert_pixel(codes(kDepth8, kDepthFloat, 0, kAcAdd), px(9)).s[4]), 1.0f);
  EXPECT_EQ(convert_pixel(codes(kDepthFloat, kDepth8, 0, kAcAdd), px(fb(0.5f))).s[4], 255u);
  // A copied alpha goes through the same depth change as a colour sample: 0x40 * 257 = 0x4040 when
  // widened, 0x40FF >> 8 = 0x40 when narrowed.
  EXPECT_EQ(convert_pixel(codes(kDepth8, kDepth16, 0, kAcCopy), px(1, 0, 0, 0, 0x40)).s[4], 0x4040u);
  EXPECT_EQ(convert_pixel(codes(kDepth16, kDepth8, 0, kAcCopy), px(1, 0, 0, 0, 0x40FF)).s[4], 0x40u);
  EXPECT_EQ(bf(convert_pixel(codes(kDepth16, kDepthFloat, 0, kAcCopy), px(1, 0, 0, 0, 0xFFFF)).s[4]), 1.0f);
}

TEST(TncReferenceAlpha, SixteenBitAndFloat) {
  struct Case {
    int ac;
    uint32_t v, a, out;
  };
  // Rounding is to nearest: 0x4000 over 0x8000 is 32767.5 and gives 0x8000, and 59999 over 60000
  // gives 65534. Alpha 0 and a value above its alpha both give 65535.
  const Case cases[] = {
      {kAcPremul, 0xFFFF, 0xFFFF, 0xFFFF}, {kAcPremul, 0xFFFF, 0x8000, 0x8000},
      {kAcPremul, 0x8000, 0x8000, 0x4000}, {kAcPremul, 0x1234, 0, 0},
      {kAcUnpremul, 0x1234, 0, 65535},     {kAcUnpremul, 0x4000, 0x4000, 65535},
      {kAcUnpremul, 0, 0x4000, 0},         {kAcUnpremul, 0x4000, 0x8000, 0x8000},
      {kAcUnpremul, 59999, 60000, 65534},  {kAcUnpremul, 0x9000, 0x8000, 65535},
  };
  for (const Case& c : cases)
    EXPECT_EQ(convert_pixel(codes(kDepth16, kDepth16, 0, c.ac), px(c.v, 0, 0, 0, c.a)).s[0], c.out)
        << c.ac << " " << c.v << " " << c.a;
  // Premultiply rounds to the nearest integer for every pair checked.
  const Codes pm = codes(kDepth16, kDepth16, 0, kAcPremul);
  // All pairs would be 2^32 conversions. Strides of 97 and 89 leave about half a million, spread
  // over both ranges.
  for (uint32_t a = 0; a < 65536; a += 97)
    for (uint32_t v = 0; v < 65536; v += 89)
      ASSERT_EQ(convert_pixel(pm, px(v, 0, 0, 0, a)).s[0], (uint32_t)((uint64_t{v} * a + 32767) / 65535));

  const auto f = [](int ac, float v, float a, int dd) {
    return convert_pixel(codes(kDepthFloat, dd, 0, ac), px(fb(v), 0, 0, 0, fb(a))).s[0];
  };
  EXPECT_EQ(bf(f(kAcPremul, 0.5f, 0.5f, kDepthFloat)), 0.25f);
  EXPECT_EQ(bf(f(kAcUnpremul, 0.25f, 0.5f, kDepthFloat)), 0.5f);
  // Float unpremultiply does not clamp, so 0.75 / 0.5 stays 1.5. Only the conversion to an integer
  // target saturates, which is why the same pixel gives 255 at eight bits.
  EXPECT_EQ(bf(f(kAcUnpremul, 0.75f, 0.5f, kDepthFloat)), 1.5f);
  EXPECT_EQ(f(kAcUnpremul, 0.75f, 0.5f, kDepth8), 255u);
  EXPECT_EQ(bf(f(kAcUnpremul, 0.3f, 0.0f, kDepthFloat)), 1.0f);
  // A tiny positive alpha counts as zero: a real division would give about 3e30 here. Negative
  // alphas take the same path.
  EXPECT_EQ(bf(f(kAcUnpremul, 0.3f, 1e-31f, kDepthFloat)), 1.0f);
  EXPECT_EQ(bf(f(kAcUnpremul, 0.3f, -0.5f, kDepthFloat)), 1.0f);
}

TEST(TncReferenceAlpha, PackedWorkingDepth) {
  struct Case {
    int ac;
    uint32_t v, a, out;
  };
  // The maximum at two bits is 3: premultiplying 2 by 2 gives 4 / 3, rounded to 1, and
  // unpremultiplying 1 by 2 gives 3 / 2, rounded to 2.
  const Case cases[] = {{kAcPremul, 3, 1, 1},
                        {kAcPremul, 2, 2, 1},
                        {kAcUnpremul, 1, 2, 2},
                        {kAcUnpremul, 0, 0, 3},
                        {kAcUnpremul, 2, 0, 3}};
  for (const Case& c : cases)
    EXPECT_EQ(convert_pixel(codes(kDepth2, kDepth2, 0, c.ac), px(c.v, 0, 0, 0, c.a)).s[0], c.out);
  // Adding alpha at a working depth wider than the target narrows to the target maximum.
  EXPECT_EQ(convert_pixel(codes(kDepth4, kDepth1, 0, kAcAdd), px(15)).s[4], 1u);
  EXPECT_EQ(convert_pixel(codes(kDepth1, kDepth4, 0, kAcAdd), px(1)).s[4], 15u);
}

TEST(TncReferenceFormat, WorkedValuesAtEightBits) {
  Ucr level0, level1;
  level1.level = 1.0f;
  struct Case {
    int fc;
    int32_t c[4];
    const Ucr* ucr;
    int32_t o[4];
    int n;
  };
  // Codes 12 and 13 give the same inks in opposite channel order, as 24 and 25 do for colours. In
  // the 24 case the first ink plus black is 300, which stops at 255 and leaves 0, while the others
  // keep 255 - 100 = 155.
  const Case cases[] = {
      {8, {255, 255, 255, 0}, nullptr, {0}, 1},
      {8, {0, 0, 0, 0}, nullptr, {255}, 1},
      {6, {255, 255, 255, 0}, nullptr, {255}, 1},
      {12, {0, 0, 0, 0}, &level0, {0, 0, 0, 255}, 4},
      {12, {0, 0, 0, 0}, &level1, {255, 255, 255, 255}, 4},
      {12, {255, 0, 0, 0}, &level0, {0, 255, 255, 0}, 4},
      {13, {255, 0, 0, 0}, &level0, {255, 255, 0, 0}, 4},
      {12, {255, 255, 255, 0}, &level0, {0, 0, 0, 0}, 4},
      {24, {200, 0, 0, 100}, nullptr, {0, 155, 155}, 3},
      {25, {200, 0, 0, 100}, nullptr, {155, 155, 0}, 3},
      {22, {0, 0, 0, 0}, nullptr, {255}, 1},
      {20, {0, 0, 0, 0}, nullptr, {0}, 1},
      {1, {55, 0, 0, 0}, nullptr, {200}, 1},
      {3, {55, 0, 0, 0}, nullptr, {200, 200, 200}, 3},
      {5, {55, 0, 0, 0}, nullptr, {0, 0, 0, 200}, 4},
      {27, {1, 2, 3, 4}, nullptr, {3, 2, 1, 4}, 4},
  };
  for (const Case& c : cases) {
    // The -1 fill makes a channel that was never written fail the comparison. Only the first n
    // channels are checked, since the rest are not part of the result.
    int32_t o[4] = {-1, -1, -1, -1};
    format_int(c.fc, 8, c.c, o, c.ucr, kDefaultWeights);
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(o[i], c.o[i]) << "code " << c.fc << " channel " << i;
  }
  // Level 0 removes all of the black from every ink: 8-bit gray 128 as RGB.
  int32_t o[4];
  const int32_t mid[4] = {128, 128, 128, 0};
  format_int(12, 8, mid, o, &level0, kDefaultWeights);
  // The black is the product of the three inks, each 127 / 255, or about 31.501 at eight bits.
  // Black rounds to nearest and gives 32, while the ink truncates 127 - 31.501 to 95.
  const float k = (127.0f / 255.0f) * (127.0f / 255.0f) * (127.0f / 255.0f);
  EXPECT_EQ(o[3], static_cast<int32_t>(static_cast<double>(k * 255.0f) + 0.5));
  EXPECT_EQ(o[0], static_cast<int32_t>(127.0f - 255.0f * k));
}

TEST(TncReferenceFormat, SixteenBitAndFloat) {
  Ucr level0, level1;
  level1.level = 1.0f;
  const auto run = [](int fc, int32_t c0, int32_t c1, int32_t c2, const Ucr* u, int32_t o[4]) {
    const int32_t c[4] = {c0, c1, c2, 0};
    format_int(fc, 16, c, o, u, kDefaultWeights);
  };
  int32_t o[4];
  run(12, 0, 0, 0, &level0, o);
  EXPECT_EQ(o[0], 0);
  EXPECT_EQ(o[1], 0);
  EXPECT_EQ(o[2], 0);
  EXPECT_EQ(o[3], 65535);
  run(12, 0, 0, 0, &level1, o);
  EXPECT_EQ(o[0], 65535);
  EXPECT_EQ(o[1], 65535);
  EXPECT_EQ(o[2], 65535);
  EXPECT_EQ(o[3], 65535);
  run(12, 65535, 65535, 65535, &level0, o);
  EXPECT_EQ(o[0], 0);
  EXPECT_EQ(o[1], 0);
  EXPECT_EQ(o[2], 0);
  EXPECT_EQ(o[3], 0);

  // The 8-bit table at 16 bits: index by the high byte of m, amounts times 257.
  std::vector<uint8_t> bt(512, 0);
  // The ink is 0xFFFF - 0x1234 = 0xEDCB, so its high byte 0xED selects the pair: first the
  // removal, then the black. Widened by 257, 0x10 becomes 0x1010 and 0x22 becomes 0x2222. All
  // other entries are 0, so a wrong index shows up.
  bt[2 * 0xED] = 0x10;
  bt[2 * 0xED + 1] = 0x22;
  Ucr t8;
  t8.method = kUcrTable8;
  t8.byte_table = bt.data();
  run(14, 0x1234, 0x1234, 0x1234, &t8, o);
  EXPECT_EQ(o[0], 0xEDCB - 0x1010);
  EXPECT_EQ(o[1], 0xEDCB - 0x1010);
  EXPECT_EQ(o[3], 0x2222);

  // Inks of 0.5 together with black 0.9 exceed full coverage, so code 20 stops at 1.0 and code 22,
  // its complement, at 0.0.
  const float fc[4] = {0.5f, 0.5f, 0.5f, 0.9f};
  float fo[4];
  format_float(20, fc, fo, nullptr, kDefaultWeights);
  EXPECT_EQ(fo[0], 1.0f);
  format_float(22, fc, fo, nullptr, kDefaultWeights);
  EXPECT_EQ(fo[0], 0.0f);
  // Level used unclamped in float work.
  Ucr level2;
  // Level 0 takes the whole black out of each ink and level 1 takes none, so level 2 adds it once
  // more: 1.0 + 1.0 = 2.0.
  level2.level = 2.0f;
  const float black[4] = {0, 0, 0, 0};
  format_float(12, black, fo, &level2, kDefaultWeights);
  EXPECT_EQ(fo[0], 2.0f);
  EXPECT_EQ(fo[3], 1.0f);
}

float half_of(float f) { return f * 0.5f; }
float same(float f) { return f; }
float twice(float f) { return f * 2.0f; }
// Stands for a caller's function with an unusable result; its conversion to an integer must give
// 0, which means no removal.
float nan_fn(float) { return std::numeric_limits<float>::quiet_NaN(); }
float huge_fn(float) { return 1e30f; }

// Removal and weights that overshoot stop at the ends of the sample range instead of
// wrapping; conversions of caller floats into integers saturate.
TEST(TncReferenceFormat, OvershootSaturates) {
  // With weights of 1 white sums to 765 and must stop at 255. A negative weight stops at 0, and a
  // NaN weight gives 0.
  const float heavy[3] = {1.0f, 1.0f, 1.0f}, negative[3] = {-1.0f, 0.0f, 0.0f}, nanw[3] = {NAN, 0, 0};
  int32_t o[4];
  const int32_t white[4] = {255, 255, 255, 0}, red[4] = {255, 0, 0, 0};
  format_int(6, 8, white, o, nullptr, heavy);
  EXPECT_EQ(o[0], 255);
  format_int(6, 8, red, o, nullptr, negative);
  EXPECT_EQ(o[0], 0);
  format_int(7, 16, white, o, nullptr, nanw);
  EXPECT_EQ(o[0], 0);

  // Identity 8-bit table at 16 bits: m 0x1200 would remove 0x1212.
  std::vector<uint8_t> id(512);
  for (int i = 0; i < 256; ++i) id[2 * i] = id[2 * i + 1] = static_cast<uint8_t>(i);
  Ucr t8;
  t8.method = kUcrTable8;
  t8.byte_table = id.data();
  // The inks are 0x1200, 65535 and 65535. The smallest has high byte 0x12, which widens to a
  // removal of 0x1212, more than that ink holds, so it stops at 0 instead of wrapping to a large
  // value.
  const int32_t c16[4] = {65535 - 0x1200, 0, 0, 0};
  format_int(14, 16, c16, o, &t8, nullptr);
  EXPECT_EQ(o[0], 0);
  EXPECT_EQ(o[1], 65535 - 0x1212);
  EXPECT_EQ(o[3], 0x1212);

  Ucr fn;
  fn.method = kUcrFunc;
  fn.ucr_fn = twice;
  fn.black_fn = same;
  // The inks are 100, 200 and 255. Taking away 200 leaves 0, 0 and 55, and the black stays at 100.
  const int32_t c8[4] = {155, 55, 0, 0};  // m = 100, removal 200
  format_int(18, 8, c8, o, &fn, nullptr);
  EXPECT_EQ(o[0], 0);
  EXPECT_EQ(o[1], 0);
  EXPECT_EQ(o[2], 55);
  EXPECT_EQ(o[3], 100);
  // In float work the inks stop at 0.0 and 1.0: a removal above the smallest ink, and a
  // source below 0 whose ink would exceed 1.
  std::vector<uint8_t> big(512, 200), small(512, 10);
  // Each table holds one value throughout, so the result does not depend on which entry is read,
  // only on the subtraction and the clamp.
  Ucr tf;
  tf.method = kUcrTable8;
  tf.byte_table = big.data();
  const float u_big = 200.0f / 255.0f, u_small = 10.0f / 255.0f;
  // The first colour has inks 0.1, 0.9 and 0.9, and a removal of about 0.78 pushes the smallest
  // below 0. The second has an ink of 1.25, still about 1.21 after the small removal, so it stops
  // at 1.0.
  const float dark_red[4] = {0.9f, 0.1f, 0.1f, 0.0f}, odd[4] = {0.5f, -0.25f, 0.25f, 0.0f};
  float fo[4];
  format_float(14, dark_red, fo, &tf, nullptr);
  EXPECT_EQ(fo[0], 0.0f);
  EXPECT_EQ(fo[1], (1.0f - 0.1f) - u_big);
  EXPECT_EQ(fo[3], u_big);
  tf.byte_table = small.data();
  format_float(15, odd, fo, &tf, nullptr);
  EXPECT_EQ(fo[0], (1.0f - 0.25f) - u_small);
  EXPECT_EQ(fo[1], 1.0f);
  EXPECT_EQ(fo[2], (1.0f - 0.5f) - u_small);
  fn.ucr_fn = nan_fn;
  fn.black_fn = huge_fn;
  // The NaN removal counts as 0, so the inks 255, 200 and 100 come out whole, in the reversed
  // order of code 19. The black of 1e30 stops at 255.
  format_int(19, 8, c8, o, &fn, nullptr);
  EXPECT_EQ(o[0], 255);
  EXPECT_EQ(o[1], 200);
  EXPECT_EQ(o[2], 100);
  EXPECT_EQ(o[3], 255);

  Ucr lv;
  // A NaN level becomes 0 when turned into an integer, so it acts like level 0 and not like an
  // undefined amount.
  lv.level = NAN;
  format_int(12, 8, white, o, &lv, nullptr);
  EXPECT_EQ(o[3], 0);
  const int32_t black[4] = {0, 0, 0, 0};
  format_int(12, 8, black, o, &lv, nullptr);  // u 0: full removal
  EXPECT_EQ(o[0], 0);
  EXPECT_EQ(o[3], 255);
  lv.level = 1e30f;
  format_int(12, 8, black, o, &lv, nullptr);  // u 255: no removal
  EXPECT_EQ(o[0], 255);
  EXPECT_EQ(o[3], 255);

  // Packed work: the removal by functions uses the factor (max + 1) - 1/128.
  Ucr half;
  half.method = kUcrFunc;
  half.ucr_fn = half_of;
  half.black_fn = same;
  const int32_t c4[4] = {0, 0, 0, 0};
  format_int(18, 4, c4, o, &half, nullptr);
  // The factor lies just under 16, so 1.0 maps to 15 and cannot reach 16, which four bits cannot
  // hold. Half of it is 7.996, cut to 7, which leaves an ink of 8.
  EXPECT_EQ(o[0], 15 - static_cast<int32_t>(0.5f * 15.9921875f));
  EXPECT_EQ(o[3], 15);
}

TEST(TncReferenceFormat, PackedLevel) {
  Ucr level0, level1;
  level1.level = 1.0f;
  const RawPixel black = px(0, 0, 0);
  Codes k = codes(kDepth1, kDepth1, 12, kAcNone);
  // Codes keeps only a pointer to the record, so the record must outlive each conversion that uses
  // it.
  k.ucr = &level0;
  RawPixel out = convert_pixel(k, black);
  EXPECT_EQ(out.s[0], 0u);
  EXPECT_EQ(out.s[1], 0u);
  EXPECT_EQ(out.s[2], 0u);
  EXPECT_EQ(out.s[3], 1u);
  k.ucr = &level1;
  out = convert_pixel(k, black);
  EXPECT_EQ(out.s[0], 1u);
  EXPECT_EQ(out.s[1], 1u);
  EXPECT_EQ(out.s[2], 1u);
  EXPECT_EQ(out.s[3], 1u);
}

// ---- frames --------------------------------------------------------------------

TEST(TncReferenceFrame, PackedLayoutMostSignificantBitFirst) {
  struct Case {
    int dd;
    std::vector<uint8_t> in;
    uint8_t byte;
  };
  // The first pixel lands in the highest bits. In the two-bit case 0x40, 0x80, 0xC0 and 0x00
  // become 1, 2, 3 and 0, or 01 10 11 00 = 0x6C.
  const Case cases[] = {{kDepth4, {0xA0, 0x50}, 0xA5},
                        {kDepth2, {0x40, 0x80, 0xC0, 0x00}, 0x6C},
                        {kDepth1, {0x80, 0, 0x80, 0x80, 0, 0, 0, 0x80}, 0xB1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> src = c.in;
    uint8_t dst = 0;
    run_pix(src.data(), &dst, 8, 1, 0, 0, codes(kDepth8, c.dd, 0, kAcNone), static_cast<int32_t>(src.size()), 1);
    EXPECT_EQ(dst, c.byte);
  }
  // 8-bit gray to 4-bit gray from bit 4 keeps the high half of the first byte.
  uint8_t src[3] = {0x10, 0x20, 0x30}, dst[3] = {0xE7, 0x77, 0x99};
  run_pix(src, dst, 3, 3, 5 /* ignored on a byte side */, 4, codes(kDepth8, kDepth4, 0, kAcNone), 3, 1);
  // The first pixel fills the low half of byte 0, and the other two fill byte 1. Byte 2 lies past
  // the last pixel and must stay as it was.
  EXPECT_EQ(dst[0], 0xE1);
  EXPECT_EQ(dst[1], 0x23);
  EXPECT_EQ(dst[2], 0x99);
}

TEST(TncReferenceFrame, InPlaceWalks) {
  // 8-bit gray to RGBA in place: backwards, every pixel right, every alpha 255.
  const Codes g2rgba = codes(kDepth8, kDepth8, 2, kAcAdd);
  // Each row is 16 bytes, but three RGBA pixels use only 12. The 0xEE in the last four reveals a
  // write past the row's pixels.
  std::vector<uint8_t> buf(2 * 16, 0xEE);
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 3; ++x) buf[r * 16 + x] = static_cast<uint8_t>(10 * r + x + 1);
  // A forward walk would write pixel 0 over bytes 0 to 3 and destroy the gray values of pixels 1
  // and 2 before they were read.
  EXPECT_TRUE(pix_walks_backwards(buf.data(), nullptr, 16, 16, 0, 0, g2rgba, 3, 2));
  run_pix(buf.data(), nullptr, 16, 16, 0, 0, g2rgba, 3, 2);
  for (int r = 0; r < 2; ++r) {
    for (int x = 0; x < 3; ++x) {
      const uint8_t v = static_cast<uint8_t>(10 * r + x + 1);
      EXPECT_EQ(buf[r * 16 + 4 * x + 0], v);
      EXPECT_EQ(buf[r * 16 + 4 * x + 1], v);
      EXPECT_EQ(buf[r * 16 + 4 * x + 2], v);
      EXPECT_EQ(buf[r * 16 + 4 * x + 3], 255);
    }
    for (int b = 12; b < 16; ++b) EXPECT_EQ(buf[r * 16 + b], 0xEE);
  }

  // RGBA to gray without alpha in place: forwards; the rest of the row keeps its bytes.
  const Codes rgba2g = codes(kDepth8, kDepth8, 6, kAcDrop);
  std::vector<uint8_t> row = {0, 0, 0, 9, 255, 255, 255, 9, 0xAB};
  // The target is narrower here, so each write lands at or behind the pixel just read: pixel 1 is
  // read from byte 4 on and written to byte 1.
  EXPECT_FALSE(pix_walks_backwards(row.data(), nullptr, 9, 9, 0, 0, rgba2g, 2, 1));
  run_pix(row.data(), nullptr, 9, 9, 0, 0, rgba2g, 2, 1);
  const std::vector<uint8_t> want = {0, 255, 0, 9, 255, 255, 255, 9, 0xAB};
  EXPECT_EQ(row, want);

  // Separate buffers, wider target after the source's last pixel: forwards.
  std::vector<uint8_t> both(64, 0);
  // The source occupies bytes 0 to 3 and the target starts at byte 8. A wider target alone does
  // not reverse the walk; the two must also overlap.
  EXPECT_FALSE(pix_walks_backwards(both.data(), both.data() + 8, 8, 32, 0, 0, g2rgba, 4, 1));

  // 1-bit gray from bit 3 widened in place to 4-bit gray from bit 4: backwards, and it
  // equals the same conversion into a separate buffer.
  const Codes w14 = codes(kDepth1, kDepth4, 0, kAcNone);
  std::vector<uint8_t> img = {0xB5, 0x3C, 0x00, 0x00, 0x5A, 0xE1, 0x00, 0x00};
  // Starting as a copy of img makes the later comparison cover the bits outside the pixels too. In
  // row 0 the source bits 1, 0, 1, 0, 1 turn the bytes B5 3C 00 into BF 0F 0F.
  std::vector<uint8_t> out = img;
  run_pix(img.data(), out.data(), 4, 4, 3, 4, w14, 5, 2);
  EXPECT_TRUE(pix_walks_backwards(img.data(), nullptr, 4, 4, 3, 4, w14, 5, 2));
  std::vector<uint8_t> inplace = img;
  run_pix(inplace.data(), nullptr, 4, 4, 3, 4, w14, 5, 2);
  EXPECT_EQ(inplace, out);
  EXPECT_EQ(out[0] >> 4, img[0] >> 4);  // bits before the offset untouched
}

TEST(TncReferenceFrame, Planar) {
  // GRAYA to RGB, alpha dropped: the alpha plane is untouched, three planes get the gray.
  const Codes k = codes(kDepth8, kDepth8, 2, kAcDrop);
  uint8_t gray_p[2] = {10, 20}, alpha_p[2] = {7, 8}, r[2] = {}, g[2] = {}, b[2] = {};
  // The alpha plane directly follows the colour planes in use, so for gray it sits at index 1.
  // Entries beyond the planes in use may be null.
  uint8_t* sp[5] = {gray_p, alpha_p, nullptr, nullptr, nullptr};
  uint8_t* dp[5] = {r, g, b, nullptr, nullptr};
  const int32_t offs[5] = {0, 0, 0, 0, 0};
  run_pla(sp, dp, 2, 2, offs, offs, 8, 8, k, 2, 1);
  EXPECT_EQ(r[1], 20);
  EXPECT_EQ(g[0], 10);
  EXPECT_EQ(b[1], 20);
  EXPECT_EQ(alpha_p[0], 7);
  EXPECT_EQ(alpha_p[1], 8);

  // In place, 8-bit steps to 16-bit steps: backwards, and equal to separate planes.
  const Codes w = codes(kDepth8, kDepth16, 0, kAcNone);
  std::vector<uint8_t> plane = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t* ip[5] = {plane.data(), nullptr, nullptr, nullptr, nullptr};
  // Going forwards, the first 16-bit sample would overwrite the source byte 2 before it was read.
  EXPECT_TRUE(pla_walks_backwards(plane.data(), nullptr, 12, 12, 0, 0, 8, 16, w, 3, 1));
  run_pla(ip, nullptr, 12, 12, offs, offs, 8, 16, w, 3, 1);
  // Each byte v widens to v * 257, whose two bytes are equal, so the comparison holds on either
  // byte order.
  const uint16_t want[3] = {0x0101, 0x0202, 0x0303};
  EXPECT_EQ(std::memcmp(plane.data(), want, 6), 0);

  // Width or height 0: nothing is read or written, not even the plane array.
  run_pla(nullptr, nullptr, 0, 0, nullptr, nullptr, 8, 8, k, 0, 5);
  // Only one dimension is 0 in each of these calls, so either one alone must end the work before a
  // null pointer is touched.
  run_pix(nullptr, nullptr, 0, 0, 0, 0, k, 5, 0);
}

}  // namespace
