// Depth changes, byte order and alpha arithmetic against exact integer oracles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "packed_samples.h"
#include "tnc_test_util.h"

namespace {

using namespace tnctest;

// Element i holds i, so a result's index is also the input that produced it.
std::vector<uint8_t> all_bytes() {
  std::vector<uint8_t> v(256);
  std::iota(v.begin(), v.end(), 0);
  return v;
}
std::vector<uint16_t> all_words() {
  std::vector<uint16_t> v(65536);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(TncDepth, EightToSixteenIsTimes257AndBackIsTheHighByte) {
  const auto b = all_bytes();
  std::vector<uint16_t> w(256);
  // Fields not named keep their defaults, which here mean one colour channel and no alpha: 256
  // pixels are 256 samples. The count passed to run() is in pixels, not bytes.
  Pix{.sd = D8, .dd = D16}.run(b.data(), w.data(), 256);
  // 257 is 0x101, so the byte lands in both halves: 0x80 becomes 0x8080 and 255 reaches exactly
  // 65535.
  for (int v = 0; v < 256; ++v) EXPECT_EQ(w[v], v * 257);
  std::vector<uint8_t> back(256);
  Pix{.sd = D16, .dd = D8}.run(w.data(), back.data(), 256);
  EXPECT_EQ(back, b);

  const auto words = all_words();
  std::vector<uint8_t> high(65536);
  Pix{.sd = D16, .dd = D8}.run(words.data(), high.data(), 65536);
  // Narrowing truncates and doesn't round: 0x01FF gives 1, not 2. That is also why the round trip
  // above is exact.
  for (int v = 0; v < 65536; ++v) ASSERT_EQ(high[v], v >> 8) << v;
}

TEST(TncDepth, PlanarStridedDepthChangesMatchInterleaved) {
  // Three planes inside one RGB buffer (step 24 bits) to three contiguous 16-bit planes.
  std::vector<uint8_t> rgb(3 * 256);
  // Three different sequences, so that reading the wrong plane or step can't give the right
  // numbers by accident.
  for (int i = 0; i < 256; ++i) rgb[3 * i] = i, rgb[3 * i + 1] = 255 - i, rgb[3 * i + 2] = i ^ 0x5a;
  std::vector<uint16_t> planes(3 * 256);
  uint8_t* sp[5] = {&rgb[0], &rgb[1], &rgb[2], nullptr, nullptr};
  uint8_t* dp[5] = {reinterpret_cast<uint8_t*>(&planes[0]), reinterpret_cast<uint8_t*>(&planes[256]),
                    reinterpret_cast<uint8_t*>(&planes[512]), nullptr, nullptr};
  // Steps are in bits. 24 moves from one pixel's sample to the next inside the interleaved buffer,
  // while the three start pointers choose the channel; 16 packs each target plane without gaps.
  Pla{.sd = D8, .dd = D16, .fc = TNC_FC_COPY_3, .sstep = 24, .dstep = 16}.run(sp, dp, 256);
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(planes[c * 256 + i], rgb[3 * i + c] * 257);
}

TEST(TncDepth, FloatRoundTripsReturnEveryCode) {
  const auto b = all_bytes();
  std::vector<float> f(256);
  std::vector<uint8_t> b2(256);
  Pix{.sd = D8, .dd = DF}.run(b.data(), f.data(), 256);
  // The round trip holds although narrowing truncates, because the factor is slightly above 255: v
  // / 255 x 255.9921875 lies between v and v + 1. For 1 it is 1.004, for 255 it is 255.992.
  Pix{.sd = DF, .dd = D8}.run(f.data(), b2.data(), 256);
  EXPECT_EQ(b2, b);
  EXPECT_EQ(f[255], 1.0f);
  EXPECT_FLOAT_EQ(f[128], 0.50196081f);

  const auto w = all_words();
  std::vector<float> fw(65536);
  std::vector<uint16_t> w2(65536);
  Pix{.sd = D16, .dd = DF}.run(w.data(), fw.data(), 65536);
  Pix{.sd = DF, .dd = D16}.run(fw.data(), w2.data(), 65536);
  EXPECT_EQ(w2, w);

  // Packed codes through float, 8 and 16 bits and back, each packed depth.
  for (int d = D1; d <= D4; ++d) {
    // The packed depth constants serve as exponents: 1 << d is 1, 2 or 4 bits, and n is the number
    // of codes, 2, 4 or 16.
    const int bits = 1 << d, n = 1 << bits;
    // The extra byte keeps the 1-bit buffer from being empty, since 2 x 1 / 8 is 0. Its unused
    // bits stay zero and take part in the comparison below.
    std::vector<uint8_t> packed(n * bits / 8 + 1, 0);
    for (int v = 0; v < n; ++v) tavtest::put_sample(packed.data(), int64_t(v) * bits, bits, uint32_t(v));
    for (int mid : {D8, D16, DF}) {
      // Four bytes per sample is enough for the widest middle depth, float. `again` starts at zero
      // on each pass so that earlier output can't stand in for missing output.
      std::vector<uint8_t> wide(n * 4), again(packed.size(), 0);
      Pix{.sd = d, .dd = mid}.run(packed.data(), wide.data(), n);
      Pix{.sd = mid, .dd = d}.run(wide.data(), again.data(), n);
      EXPECT_EQ(again, packed) << "bits " << bits << " via depth " << mid;
    }
  }
}

TEST(TncDepth, FloatNarrowingSaturatesAndNaNIsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // 1e10 and the infinities don't fit an integer after scaling, so the clamp has to come before
  // the conversion to int. 0.5 and 0.25 show the truncation: 127.996 gives 127 and 63.998 gives
  // 63.
  const std::vector<float> in = {1.0f, 0.5f, 0.25f, 1.5f, -0.25f, nan, 1e10f, inf, -inf, 2.0f, -1.0f};
  std::vector<uint8_t> b(in.size());
  std::vector<uint16_t> w(in.size());
  Pix{.sd = DF, .dd = D8}.run(in.data(), b.data(), in.size());
  Pix{.sd = DF, .dd = D16}.run(in.data(), w.data(), in.size());
  EXPECT_EQ(b, (std::vector<uint8_t>{255, 127, 63, 255, 0, 0, 255, 255, 0, 255, 0}));
  EXPECT_EQ(w, (std::vector<uint16_t>{65535, 32767, 16383, 65535, 0, 0, 65535, 65535, 0, 65535, 0}));
  // Float to float carries values outside 0..1.
  std::vector<float> f(in.size());
  Pix{.sd = DF, .dd = DF}.run(in.data(), f.data(), in.size());
  EXPECT_EQ(f[3], 1.5f);
  EXPECT_EQ(f[4], -0.25f);
}

TEST(TncDepth, ByteSwapFlagsSwapColourAndAlpha) {
  const uint16_t px[2] = {0x1234, 0xABCD};  // gray and its alpha
  uint16_t out[2];
  // ss and ds switch the swap on for source and target. With both set the two swaps cancel in a
  // plain copy, so the values come out as they went in.
  struct Case {
    int ss, ds;
    uint16_t g, a;
  } cases[] = {{1, 0, 0x3412, 0xCDAB}, {0, 1, 0x3412, 0xCDAB}, {1, 1, 0x1234, 0xABCD}, {0, 0, 0x1234, 0xABCD}};
  for (const auto& c : cases) {
    Pix{.sd = D16, .dd = D16, .ac = TNC_AC_COPY, .sswap = c.ss, .dswap = c.ds}.run(px, out, 1);
    EXPECT_EQ(out[0], c.g) << c.ss << c.ds;
    EXPECT_EQ(out[1], c.a) << c.ss << c.ds;
  }
  // Swapped 16-bit source to 8 bits and float: the swap comes before the narrowing.
  uint8_t b[2];
  // 0x1234 read swapped is 0x3412, whose high byte is 0x34. Narrowing first would give 0x12.
  Pix{.sd = D16, .dd = D8, .ac = TNC_AC_COPY, .sswap = 1}.run(px, b, 1);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0xCD);
  // 8 to 16 bits with the target swapped: a copied 0x80 has equal bytes, a premultiplied
  // value does not.
  const uint8_t ga[2] = {0x80, 0x80};
  Pix{.sd = D8, .dd = D16, .ac = TNC_AC_PREMUL, .dswap = 1}.run(ga, out, 1);
  EXPECT_EQ(out[1], 0x8080);
  // Without the swap the value is 0x8080 x 0x8080 / 65535 = 16512.502, rounded to 16513 = 0x4081;
  // in memory order it must read 0x8140. Swapping before the multiplication would go unnoticed in
  // the alpha, whose two bytes are equal, but not here.
  EXPECT_EQ(out[0], __builtin_bswap16(uint16_t((uint64_t(0x8080) * 0x8080 * 2 + 65535) / 131070)));
}

TEST(TncDepth, PackedWideningAndNarrowingAreExact) {
  for (int s = D1; s <= D4; ++s)
    for (int t = D1; t <= D16; ++t) {
      const int sb = 1 << s, tb = t == D8 ? 8 : t == D16 ? 16 : 1 << t;
      const int n = 1 << sb;
      // Sixteen 4-bit samples fill these 8 bytes exactly, the largest case; sixteen 16-bit results
      // need 32 of the 64 target bytes.
      std::vector<uint8_t> src(8, 0);
      for (int v = 0; v < n; ++v) tavtest::put_sample(src.data(), int64_t(v) * sb, sb, uint32_t(v));
      std::vector<uint8_t> dst(64, 0);
      Pix{.sd = s, .dd = t}.run(src.data(), dst.data(), n);
      for (int v = 0; v < n; ++v) {
        const int got = int(tavtest::get_sample(dst.data(), int64_t(v) * tb, tb));
        // Widening is an exact division, because each source depth divides the target depth: a
        // 2-bit 1 to 4 bits is 1 x 15 / 3 = 5, the pattern 01 twice. Narrowing keeps the top bits:
        // a 4-bit 11 to 2 bits is 2. Equal depths take the first branch and return v.
        const int want = tb >= sb ? v * ((1 << tb) - 1) / (n - 1) : v >> (sb - tb);
        EXPECT_EQ(got, want) << sb << "->" << tb << " v " << v;
      }
    }
  // Into packed samples: 8 bits by shift, 16 bits by shift, float by 2^m - 1/128.
  const uint8_t b[4] = {200, 127, 128, 255};
  uint8_t o = 0;
  // One 2-bit sample goes to the top of the byte, so the checks shift down by 6: 200 >> 6 is 3.
  Pix{.sd = D8, .dd = D2}.run(&b[0], &o, 1);
  EXPECT_EQ(o >> 6, 3);
  Pix{.sd = D8, .dd = D1}.run(&b[1], &o, 2);
  EXPECT_EQ(o >> 6, 1);  // 127 -> 0, 128 -> 1
  const uint16_t w = 0x8000;
  Pix{.sd = D16, .dd = D4}.run(&w, &o, 1);
  EXPECT_EQ(o >> 4, 8);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float f[8] = {0.5f, 1.0f, 1.5f, -0.2f, -1.0f, nan, 1e10f, 0.25f};
  uint8_t four[4] = {};
  // Two samples to a byte, first one high. 0.5 x 15.992 = 7.996 gives 7 and 1.0 gives 15, hence
  // 0x7F; -1 and NaN share the zero byte; 1e10 saturates to 15 next to 0.25, which gives 3.
  Pix{.sd = DF, .dd = D4}.run(f, four, 8);
  EXPECT_EQ(four[0], 0x7F);
  EXPECT_EQ(four[1], 0xF0);
  EXPECT_EQ(four[2], 0x00);
  EXPECT_EQ(four[3], 0xF3);
  uint8_t one = 0;
  // At 1 bit the factor is 2 - 1/128, so 0.5 becomes 0.996 and truncates to 0, and 1.0 becomes
  // 1.992 and truncates to 1.
  Pix{.sd = DF, .dd = D1}.run(f, &one, 2);
  EXPECT_EQ(one >> 6, 1);  // 0.5 -> 0, 1.0 -> 1
  float two;
  const uint8_t code1 = 0x40;  // 2-bit 1
  Pix{.sd = D2, .dd = DF}.run(&code1, &two, 1);
  EXPECT_EQ(two, 1.0f / 3.0f);
}

TEST(TncDepth, PackedLayoutsAreMostSignificantBitFirst) {
  struct Case {
    int d;
    std::vector<uint8_t> values;
    // The expected byte, with the first value in the highest bits: 0x40, 0x80, 0xC0, 0x00 keep 01,
    // 10, 11, 00, which is 0x6C.
    uint8_t byte;
  } cases[] = {
      {D4, {0xA0, 0x50}, 0xA5},
      {D2, {0x40, 0x80, 0xC0, 0x00}, 0x6C},
      {D1, {0x80, 0, 0x80, 0x80, 0, 0, 0, 0x80}, 0xB1},
  };
  for (const auto& c : cases) {
    uint8_t byte = 0;
    Pix{.sd = D8, .dd = c.d}.run(c.values.data(), &byte, c.values.size());
    EXPECT_EQ(byte, c.byte) << c.d;
    std::vector<uint8_t> back(c.values.size());
    Pix{.sd = c.d, .dd = D8}.run(&byte, back.data(), back.size());
    // Compares the surviving bits only, because widening repeats the pattern: 0xA0 comes back from
    // 4 bits as 0xAA, and both shift down to 0xA.
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i] >> (8 - (1 << c.d)), c.values[i] >> (8 - (1 << c.d)));
  }
}

TEST(TncDepth, EightBitPremultiplyIsRoundedProductOverAllPairs) {
  std::vector<uint8_t> px(2 * 65536), out(2 * 65536);
  for (int a = 0; a < 256; ++a)
    for (int v = 0; v < 256; ++v) px[2 * (a * 256 + v)] = v, px[2 * (a * 256 + v) + 1] = a;
  Pix{.ac = TNC_AC_PREMUL}.run(px.data(), out.data(), 65536);
  for (int a = 0; a < 256; ++a)
    for (int v = 0; v < 256; ++v) {
      const int i = a * 256 + v;
      // The oracle is v x a / 255 rounded to nearest in integers: for 100 and 128, 25855 / 510 =
      // 50, from 50.196. Ties can't occur, as 255 is odd.
      ASSERT_EQ(out[2 * i], (2 * v * a + 255) / 510) << v << " " << a;
      ASSERT_EQ(out[2 * i + 1], a);
    }
  // RGBA pixels carry every pair in each colour channel.
  std::vector<uint8_t> rgba(4 * 65536), rgba_out(4 * 65536);
  for (int i = 0; i < 65536; ++i) {
    const int v = i & 255, a = i >> 8;
    // 255 - v and v ^ 0xA5 are one-to-one over the bytes, so for each alpha these channels also
    // run through all 256 values, but in another order than the first.
    rgba[4 * i] = v, rgba[4 * i + 1] = 255 - v, rgba[4 * i + 2] = v ^ 0xA5, rgba[4 * i + 3] = a;
  }
  Pix{.ac = TNC_AC_PREMUL, .fc = TNC_FC_COPY_3}.run(rgba.data(), rgba_out.data(), 65536);
  for (int i = 0; i < 4 * 65536; ++i) {
    // i | 3 is the index of the alpha in the same four-byte pixel, for example 7 for i = 5.
    const int c = rgba[i], a = rgba[i | 3];
    ASSERT_EQ(rgba_out[i], (i & 3) == 3 ? a : (2 * c * a + 255) / 510) << i;
  }
  // The same through the planar kernel, alpha dropped.
  std::vector<uint8_t> g(65536), al(65536), res(65536);
  for (int i = 0; i < 65536; ++i) g[i] = px[2 * i], al[i] = px[2 * i + 1];
  uint8_t* sp[2] = {g.data(), al.data()};
  uint8_t* dp[1] = {res.data()};
  // Alpha is read from its own plane and not written, so there is a single target plane; the
  // colours must equal the interleaved result computed above.
  Pla{.ac = TNC_AC_PREMUL_DROP}.run(sp, dp, 65536);
  for (int i = 0; i < 65536; ++i) ASSERT_EQ(res[i], out[2 * i]);
}

TEST(TncDepth, SixteenBitAndFloatAlphaArithmetic) {
  // Premultiply: round(v x a / 65535) on a grid including both ends.
  std::vector<uint16_t> px, out;
  // Steps of 772 from 0 stop at 64848, so full alpha isn't on the grid and is appended after the
  // loop. The counter is 32 bits wide because a 16-bit one would wrap and keep the loop running.
  for (uint32_t a = 0; a < 65536; a += 257 * 3 + 1)
    for (uint32_t v : {0u, 1u, 255u, 32767u, 32768u, 40000u, 65534u, 65535u, a, 65535u - a}) {
      px.push_back(v);
      px.push_back(a);
    }
  px.insert(px.end(), {65535, 65535, 65535, 0x8000, 0x8000, 0x8000, 1234, 0});
  out.resize(px.size());
  Pix{.sd = D16, .dd = D16, .ac = TNC_AC_PREMUL}.run(px.data(), out.data(), px.size() / 2);
  // Needs 64 bits: twice 65535 x 65535 is about 8.6e9. Adding half the divisor before dividing
  // rounds to nearest.
  for (size_t i = 0; i < px.size(); i += 2)
    ASSERT_EQ(out[i], (uint64_t(px[i]) * px[i + 1] * 2 + 65535) / 131070) << px[i] << " " << px[i + 1];
  // Unpremultiply: saturates at or above the alpha, alpha 0 included.
  const uint16_t un[] = {1000, 0, 0x8000, 0x8000, 0, 0x1000, 0x4000, 0x8000, 59999, 60000};
  uint16_t uo[5];
  Pix{.sd = D16, .dd = D16, .ac = TNC_AC_UNPREMUL_DROP}.run(un, uo, 5);
  // Alpha 0 takes the saturated answer instead of a division by zero.
  EXPECT_EQ(uo[0], 65535);
  EXPECT_EQ(uo[1], 65535);
  EXPECT_EQ(uo[2], 0);
  // 0x4000 over 0x8000 is exactly half, 32767.5, which rounds up to 0x8000.
  EXPECT_EQ(uo[3], 0x8000);
  // Just under its alpha: 59999 x 65535 / 60000 = 65533.9, so 65534. A colour merely close to its
  // alpha must not be treated as saturated.
  EXPECT_EQ(uo[4], 65534);

  const float fp[] = {0.5f, 0.5f, 0.75f, 0.5f, 0.3f, 0.0f, 0.3f, 1e-31f};
  float fo[8];
  Pix{.sd = DF, .dd = DF, .ac = TNC_AC_PREMUL}.run(fp, fo, 1);
  EXPECT_EQ(fo[0], 0.25f);
  Pix{.sd = DF, .dd = DF, .ac = TNC_AC_UNPREMUL}.run(fp, fo, 4);
  EXPECT_EQ(fo[0], 1.0f);
  // Float unpremultiply doesn't clamp: 0.75 / 0.5 stays 1.5, unlike the integer depths.
  EXPECT_EQ(fo[2], 1.5f);
  EXPECT_EQ(fo[4], 1.0f);
  // An alpha of 1e-31 is handled like 0: the plain quotient would be about 3e30, but full colour
  // is expected.
  EXPECT_EQ(fo[6], 1.0f);
  uint8_t b[2];
  // Starts at the second pixel. The 1.5 from the division is cut to 255 only when it is narrowed.
  Pix{.sd = DF, .dd = D8, .ac = TNC_AC_UNPREMUL_DROP}.run(&fp[2], b, 1);
  EXPECT_EQ(b[0], 255);

  // An added alpha is the target's maximum; a copied alpha changes depth like a colour.
  const uint8_t g8 = 7;
  uint16_t a16[2];
  float af[2];
  uint8_t a8[2];
  Pix{.sd = D8, .dd = D16, .ac = TNC_AC_ADD}.run(&g8, a16, 1);
  Pix{.sd = D8, .dd = DF, .ac = TNC_AC_ADD}.run(&g8, af, 1);
  // Takes a16[0] as a gray without alpha. The added alpha is the maximum of the target depth,
  // 0xFF, whatever the source depth.
  Pix{.sd = D16, .dd = D8, .ac = TNC_AC_ADD}.run(a16, a8, 1);
  EXPECT_EQ(a16[1], 0xFFFF);
  EXPECT_EQ(af[1], 1.0f);
  EXPECT_EQ(a8[1], 0xFF);
  const uint8_t ga[2] = {1, 0x40};
  Pix{.sd = D8, .dd = D16, .ac = TNC_AC_COPY}.run(ga, a16, 1);
  EXPECT_EQ(a16[1], 0x4040);
  const uint16_t ga16[2] = {1, 0x40FF};
  // 0x40FF narrows to 0x40, so a copied alpha is truncated like a colour, not rounded.
  Pix{.sd = D16, .dd = D8, .ac = TNC_AC_COPY}.run(ga16, a8, 1);
  EXPECT_EQ(a8[1], 0x40);
  const uint16_t opaque[2] = {0, 0xFFFF};
  Pix{.sd = D16, .dd = DF, .ac = TNC_AC_COPY}.run(opaque, af, 1);
  EXPECT_EQ(af[1], 1.0f);
}

TEST(TncDepth, PackedAlphaAtTheWiderPackedDepth) {
  // 2-bit gray with alpha: (3, a 1) premultiplies to 1, (2, a 2) to 1; unpremultiply
  // (1, a 2) gives 2 and alpha 0 gives 3.
  const uint8_t pre = (3 << 6) | (1 << 4) | (2 << 2) | 2;
  uint8_t out = 0;
  // In 2-bit arithmetic the maximum is 3: 3 x 1 / 3 is 1, and 2 x 2 / 3 = 1.33 rounds to 1. The
  // alphas 1 and 2 must come through unchanged beside them.
  Pix{.sd = D2, .dd = D2, .ac = TNC_AC_PREMUL}.run(&pre, &out, 2);
  EXPECT_EQ(out, (1 << 6) | (1 << 4) | (1 << 2) | 2);
  const uint8_t un = (1 << 6) | (2 << 4) | (2 << 2) | 0;
  // 1 x 3 / 2 = 1.5 rounds up to 2. With alpha 0 the colour goes to the maximum, 3, while the
  // alpha itself stays 0.
  Pix{.sd = D2, .dd = D2, .ac = TNC_AC_UNPREMUL}.run(&un, &out, 2);
  EXPECT_EQ(out, (2 << 6) | (2 << 4) | (3 << 2) | 0);
  // 1-bit gray without alpha to 4-bit gray with an added alpha of 15.
  const uint8_t bits = 0x80;
  uint8_t g4 = 0;
  // The gray 1 widens to 15 in the high half and the alpha fills the low half with 15, the maximum
  // of the 4-bit target and not of the 1-bit source.
  Pix{.sd = D1, .dd = D4, .ac = TNC_AC_ADD}.run(&bits, &g4, 1);
  EXPECT_EQ(g4, 0xFF);
}

}  // namespace
