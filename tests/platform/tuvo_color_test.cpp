// Colour values and the unpremultiply tables.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "tuvo/tbc.h"

namespace {

// Slot 0 is kept for the alpha, so colours start at v[1] whether or not there is one. The count
// includes the alpha: {77, 255} with alpha fills v[0] and v[1] and counts 2.
tbc_color codes(int bits, bool alpha, std::initializer_list<uint16_t> values) {
  tbc_color c;
  // Clears the slots that are not filled as well, since some tests compare whole records with
  // memcmp.
  std::memset(&c, 0, sizeof c);
  c.bits = static_cast<uint8_t>(bits);
  c.has_alpha = alpha;
  int i = alpha ? 0 : 1;
  for (uint16_t v : values) c.v[i++] = v;
  c.count = static_cast<uint16_t>(values.size());
  return c;
}

// The float twin of codes(): same slot rule, but the values go to f and the depth is the float
// marker.
tbc_color floats(bool alpha, std::initializer_list<float> values) {
  tbc_color c;
  std::memset(&c, 0, sizeof c);
  c.bits = TBC_FLOAT_BITS;
  c.has_alpha = alpha;
  int i = alpha ? 0 : 1;
  for (float v : values) c.f[i++] = v;
  c.count = static_cast<uint16_t>(values.size());
  return c;
}

uint32_t unpremul16(uint32_t c, uint32_t a) {
  // Also catches alpha 0, since no unsigned c is below it, so the reciprocal of 0 is never used.
  if (c >= a) return 65535;
  // The reciprocal is split into whole and fractional 16-bit parts, and 32768 rounds to nearest.
  // For c = 0x4000 and a = 0x8000 the parts are 131070 and 0, the sum is 2147483648 and the result
  // 0x8000. Because c is below a, the sum stays within 32 bits.
  return (c * tbc_inverse[a] + ((c * tbc_inverse_frac[a]) >> 16) + 32768u) >> 16;
}

TEST(Tables, AlphaDiv8MatchesItsDefinitionEverywhere) {
  for (int a = 0; a < 256; ++a)
    for (int v = 0; v < 256; ++v) {
      int expected = (a == 0 || v >= a) ? 255 : static_cast<int>(std::floor(v * 255.0 / a + 0.5));
      ASSERT_EQ(tbc_alpha_div_8[a * 256 + v], expected) << "a=" << a << " v=" << v;
    }
  EXPECT_EQ(tbc_alpha_div_8[2 * 256 + 1], 128);  // 127.5 rounds up
  EXPECT_EQ(tbc_alpha_div_8[0 * 256 + 0], 255);
  EXPECT_EQ(tbc_alpha_div_8[0 * 256 + 200], 255);
}

TEST(Tables, InverseIsTheTruncatedReciprocal) {
  // (I, F) is the 16.16 value of 65535 * 65536 / a cut toward zero: checked by
  // bracketing the product instead of repeating the division.
  const unsigned __int128 num = static_cast<unsigned __int128>(65535) << 32;
  for (uint32_t a = 1; a < 65536; ++a) {
    uint64_t fixed = (static_cast<uint64_t>(tbc_inverse[a]) << 16) | tbc_inverse_frac[a];
    // The two bounds together admit a single integer, the floor of num / a. The 128-bit products
    // keep the check itself from overflowing whatever the table holds.
    ASSERT_LE(static_cast<unsigned __int128>(fixed) * a, num) << a;
    ASSERT_GT(static_cast<unsigned __int128>(fixed + 1) * a, num) << a;
  }
  // Full alpha has the exact reciprocal 65536 with no fraction, which makes unpremultiplying by it
  // the identity; the next test checks that for each code.
  EXPECT_EQ(tbc_inverse[65535], 65536u);
  EXPECT_EQ(tbc_inverse_frac[65535], 0u);
  EXPECT_EQ(tbc_inverse[1], 65535u * 65536u);
}

TEST(Tables, SixteenBitUnpremultiplyWorkedValues) {
  EXPECT_EQ(unpremul16(59999, 60000), 65534u);  // c * F passes 2^31 here
  EXPECT_EQ(unpremul16(0x4000, 0x8000), 0x8000u);
  EXPECT_EQ(unpremul16(0, 1), 0u);
  EXPECT_EQ(unpremul16(0, 65535), 0u);
  EXPECT_EQ(unpremul16(5, 0), 65535u);
  EXPECT_EQ(unpremul16(777, 777), 65535u);
  for (uint32_t c = 0; c < 65535; ++c) ASSERT_EQ(unpremul16(c, 65535), c);
  // Elsewhere within one of the exact quotient (the tables are truncated).
  std::mt19937 rng(107);
  for (int i = 0; i < 200000; ++i) {
    // Taking c modulo a keeps it below a, so every sample goes through the reciprocal and none
    // through the early return.
    uint32_t a = 1 + rng() % 65535, c = rng() % a;
    double exact = c * 65535.0 / a;
    // Rounding accounts for up to half a unit of the error, and the truncated reciprocal can pull
    // the result slightly lower.
    ASSERT_LE(std::fabs(unpremul16(c, a) - exact), 1.0) << c << "/" << a;
  }
}

TEST(Color, ScaleBitDepthWidensByReplicationAndNarrowsByShift) {
  struct Case {
    int from, to;
    uint16_t in, out;
  };
  // Widening repeats the code from its top bits until the target is full: 12-bit 0xABC becomes
  // 0xABCA at 16 bits. Narrowing drops the low bits, so 0xABCD becomes 0xAB.
  const Case cases[] = {
      {4, 8, 0xA, 0xAA},  {8, 16, 0x80, 0x8080}, {1, 16, 1, 0xFFFF}, {2, 8, 2, 0xAA},
      {1, 8, 0, 0},       {16, 8, 0xABCD, 0xAB}, {8, 4, 0xF7, 0xF},  {12, 16, 0xABC, 0xABCA},
      {8, 8, 0x12, 0x12}, {8, 16, 300, 0xFFFF},  // a code above its width counts as max
  };
  for (const Case& c : cases) {
    tbc_color col = codes(c.from, true, {c.in, c.in, 0});
    ASSERT_EQ(TBC_color_scale_bit_depth(&col, c.to), 1);
    EXPECT_EQ(col.bits, c.to);
    EXPECT_EQ(col.v[0], c.out) << c.from << "->" << c.to;  // the alpha changes too
    EXPECT_EQ(col.v[1], c.out) << c.from << "->" << c.to;
    EXPECT_EQ(col.v[2], 0);
  }
}

TEST(Color, ScaleBitDepthToAndFromFloat) {
  for (int bits : {8, 16}) {
    uint32_t max = (1u << bits) - 1;
    for (uint32_t v = 0; v <= max; ++v) {
      tbc_color c = codes(bits, false, {static_cast<uint16_t>(v)});
      ASSERT_EQ(TBC_color_scale_bit_depth(&c, 32), 1);
      ASSERT_EQ(c.f[1], static_cast<float>(v) / static_cast<float>(max));
      ASSERT_EQ(TBC_color_scale_bit_depth(&c, bits), 1);
      // The way back truncates, but with a factor a little above the maximum, so no code slips
      // down by one. At 8 bits, 128 / 255 x 255.9921875 is about 128.5, which truncates to 128.
      ASSERT_EQ(c.v[1], v) << bits;  // every code comes back
    }
  }
  tbc_color c = codes(8, false, {128});
  TBC_color_scale_bit_depth(&c, 32);
  EXPECT_FLOAT_EQ(c.f[1], 0.50196081f);
  tbc_color f = floats(true, {1.0f, 1.5f, -0.25f, NAN, 0.5f});
  ASSERT_EQ(TBC_color_scale_bit_depth(&f, 8), 1);
  EXPECT_EQ(f.v[0], 255);
  EXPECT_EQ(f.v[1], 255);  // clamped
  EXPECT_EQ(f.v[2], 0);
  EXPECT_EQ(f.v[3], 0);    // NaN
  EXPECT_EQ(f.v[4], 127);  // trunc(0.5 * 255.9921875)
  EXPECT_EQ(f.bits, 8);
}

TEST(Color, OperationsRefuseWhatDoesNotFit) {
  tbc_color wide = codes(16, false, {1, 2, 3, 4, 5, 6});  // six channels: too many for floats
  // Snapshot for the memcmp below: a refused conversion must leave the record as it was, not half
  // converted.
  tbc_color before = wide;
  EXPECT_EQ(TBC_color_scale_bit_depth(&wide, 32), 0);
  EXPECT_EQ(std::memcmp(&wide, &before, sizeof wide), 0);
  EXPECT_EQ(TBC_color_scale_bit_depth(&wide, 17), 0);
  EXPECT_EQ(TBC_color_scale_bit_depth(&wide, 0), 0);
  tbc_color junk = codes(16, false, {1});
  // A count larger than the record can hold must be refused by each operation, or it would run
  // past the slots.
  junk.count = 40;
  EXPECT_EQ(TBC_color_premultiply(&junk), 0);
  EXPECT_EQ(TBC_color_unpremultiply(&junk), 0);
  EXPECT_EQ(TBC_color_scale_intensity(&junk, 0.5f), 0);
  junk = codes(9, false, {1});
  // 20 is wider than the 16-bit slots and is not the float depth, so there is no meaning for the
  // values and the call must refuse.
  junk.bits = 20;
  EXPECT_EQ(TBC_color_scale_intensity(&junk, 0.5f), 0);
  EXPECT_EQ(TBC_color_premultiply(nullptr), 0);
  tbc_color eleven = codes(16, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});  // the most codes
  EXPECT_EQ(TBC_color_scale_bit_depth(&eleven, 8), 1);
}

TEST(Color, PremultiplyMatchesTheKernelFormulas) {
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t v = 0; v < 256; ++v) {
      tbc_color c = codes(8, true, {static_cast<uint16_t>(a), static_cast<uint16_t>(v)});
      ASSERT_EQ(TBC_color_premultiply(&c), 1);
      // Rounded division by 255 without dividing. For v = 200 and a = 128, t is 25728, t >> 8 is
      // 100, and 25828 >> 8 gives 100, the rounding of 100.39.
      uint32_t t = v * a + 128;
      ASSERT_EQ(c.v[1], (t + (t >> 8)) >> 8) << v << "*" << a;
      ASSERT_EQ(c.v[0], a);
    }
  std::mt19937 rng(16);
  for (int i = 0; i < 100000; ++i) {
    uint32_t a = rng() & 0xFFFF, v = rng() & 0xFFFF;
    tbc_color c = codes(16, true, {static_cast<uint16_t>(a), static_cast<uint16_t>(v)});
    TBC_color_premultiply(&c);
    // The same formula for 65535. Even with both at 65535 the sum stays below 2^32, so unsigned
    // 32-bit arithmetic is enough; a signed int would overflow.
    uint32_t t = v * a + 32768;
    ASSERT_EQ(c.v[1], (t + (t >> 16)) >> 16) << v << "*" << a;
  }
  // 2 bits: 3 under alpha 1 gives 1, 2 under alpha 2 gives 1.
  tbc_color two = codes(2, true, {1, 3});
  TBC_color_premultiply(&two);
  EXPECT_EQ(two.v[1], 1);
  two = codes(2, true, {2, 2});
  TBC_color_premultiply(&two);
  EXPECT_EQ(two.v[1], 1);
  // Float colours are multiplied without clamping: 1.5 under alpha 0.5 becomes 0.75.
  tbc_color f = floats(true, {0.5f, 0.5f, 1.5f});
  TBC_color_premultiply(&f);
  EXPECT_EQ(f.f[1], 0.25f);
  EXPECT_EQ(f.f[2], 0.75f);
  // Without an alpha there is nothing to multiply by; the call must leave the colours alone, not
  // use the cleared slot 0 as alpha 0.
  tbc_color none = codes(8, false, {10, 20});
  TBC_color_premultiply(&none);
  EXPECT_EQ(none.v[1], 10);
}

TEST(Color, UnpremultiplyFollowsTheTablesAndFullScaleRule) {
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t v = 0; v < 256; ++v) {
      tbc_color c = codes(8, true, {static_cast<uint16_t>(a), static_cast<uint16_t>(v)});
      ASSERT_EQ(TBC_color_unpremultiply(&c), 1);
      ASSERT_EQ(c.v[1], tbc_alpha_div_8[a * 256 + v]);
    }
  std::mt19937 rng(8107);
  for (int i = 0; i < 100000; ++i) {
    uint32_t a = rng() & 0xFFFF, v = rng() & 0xFFFF;
    tbc_color c = codes(16, true, {static_cast<uint16_t>(a), static_cast<uint16_t>(v)});
    TBC_color_unpremultiply(&c);
    ASSERT_EQ(c.v[1], unpremul16(v, a));
  }
  tbc_color four = codes(4, true, {2, 1});  // 1 * 15 / 2 = 7.5 -> 8
  TBC_color_unpremultiply(&four);
  EXPECT_EQ(four.v[1], 8);
  // At 2 bits full scale is 3: 1 under alpha 2 is 1.5 and rounds to 2, while 3 exceeds its alpha
  // and saturates at 3.
  tbc_color two = codes(2, true, {2, 1, 3});
  TBC_color_unpremultiply(&two);
  EXPECT_EQ(two.v[1], 2);
  EXPECT_EQ(two.v[2], 3);
  two = codes(2, true, {0, 1});
  TBC_color_unpremultiply(&two);
  EXPECT_EQ(two.v[1], 3);

  tbc_color f = floats(true, {0.5f, 0.25f, 0.75f});
  TBC_color_unpremultiply(&f);
  EXPECT_EQ(f.f[1], 0.5f);
  EXPECT_EQ(f.f[2], 1.5f);  // not limited to 1.0
  // A tiny float alpha is treated like zero: every colour becomes 1.0, even one that was 0, where
  // dividing 0.25 by 1e-31 would give a huge value.
  for (float a : {0.0f, 1e-31f}) {
    tbc_color z = floats(true, {a, 0.25f, 0.0f});
    TBC_color_unpremultiply(&z);
    EXPECT_EQ(z.f[1], 1.0f);
    EXPECT_EQ(z.f[2], 1.0f);
  }
}

TEST(Color, ScaleIntensityLeavesTheAlpha) {
  tbc_color c = codes(8, true, {77, 255, 200, 0, 1});
  // The factor is chosen so that 255 lands on 128 exactly, while the alpha of 77 must not be
  // scaled.
  ASSERT_EQ(TBC_color_scale_intensity(&c, 128.0f / 255.0f), 1);
  EXPECT_EQ(c.v[0], 77);
  EXPECT_EQ(c.v[1], 128);
  EXPECT_EQ(c.v[2], 100);  // 200 * 128 / 255 = 100.39
  EXPECT_EQ(c.v[3], 0);
  EXPECT_EQ(c.v[4], 1);  // 0.502 rounds up
  tbc_color full = codes(16, false, {65535, 1234});
  TBC_color_scale_intensity(&full, 1.0f);
  EXPECT_EQ(full.v[1], 65535);
  EXPECT_EQ(full.v[2], 1234);
  TBC_color_scale_intensity(&full, 7.0f);  // clamped to 1
  EXPECT_EQ(full.v[1], 65535);
  TBC_color_scale_intensity(&full, NAN);  // unchanged
  EXPECT_EQ(full.v[2], 1234);
  // Must come last on this record: a negative factor is clamped to 0 and wipes the colours that
  // the checks above still read.
  TBC_color_scale_intensity(&full, -1.0f);
  EXPECT_EQ(full.v[1], 0);
  tbc_color f = floats(true, {0.9f, 1.0f, 0.5f});
  TBC_color_scale_intensity(&f, 0.5f);
  EXPECT_EQ(f.f[0], 0.9f);
  EXPECT_EQ(f.f[1], 0.5f);
  EXPECT_EQ(f.f[2], 0.25f);
}

TEST(Color, AddSaturatesCodesAtTheDepthOfTheSecond) {
  // Only the second operand has an alpha. Colours start at slot 1 in both, so they still line up,
  // and the result takes the alpha and the count of five from the second.
  tbc_color tint = codes(16, false, {0x1000, 0x2000, 0x3000, 0xF000});
  tbc_color dst = codes(16, true, {0xAAAA, 0x0100, 0x0200, 0x0300, 0xFFFF});
  ASSERT_EQ(TBC_color_add(&tint, &dst, &dst), 1);  // out aliases b
  EXPECT_EQ(dst.v[0], 0xAAAA);                     // alpha from b
  EXPECT_EQ(dst.v[1], 0x1100);
  EXPECT_EQ(dst.v[4], 0xFFFF);  // K stays at max
  EXPECT_EQ(dst.count, 5);

  // The first operand is brought to the second's depth before adding. 0xFF widens to 0xFFFF, so
  // adding 1 must saturate instead of wrapping to 0.
  tbc_color eight = codes(8, false, {0x80, 0xFF});
  tbc_color sixteen = codes(16, false, {0x0001, 0x0001});
  tbc_color out;
  ASSERT_EQ(TBC_color_add(&eight, &sixteen, &out), 1);
  EXPECT_EQ(out.bits, 16);
  EXPECT_EQ(out.v[1], 0x8081);  // 0x80 widened to 0x8080
  EXPECT_EQ(out.v[2], 0xFFFF);

  tbc_color fa = floats(false, {0.75f, 0.5f}), fb = floats(false, {0.5f, 0.25f});
  ASSERT_EQ(TBC_color_add(&fa, &fb, &fa), 1);  // out aliases a
  EXPECT_EQ(fa.f[1], 1.25f);                   // float sums are carried
  EXPECT_EQ(fa.f[2], 0.75f);
}

TEST(Color, CopyTakesTheWholeRecord) {
  tbc_color src = codes(16, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  tbc_color dst;
  // The filler differs from the cleared bytes of the source, so any part of the record that the
  // copy skipped would show up in the memcmp.
  std::memset(&dst, 0xEE, sizeof dst);
  TBC_color_copy(&dst, &src);
  EXPECT_EQ(std::memcmp(&dst, &src, sizeof dst), 0);
  // Copying a record onto itself must leave it intact.
  TBC_color_copy(&dst, &dst);
  EXPECT_EQ(std::memcmp(&dst, &src, sizeof dst), 0);
}

}  // namespace
