// Single-colour conversion: worked values (bit replication, the working depth, the float
// narrowing of single colours, alpha added and unpremultiplied, codes above the declared
// bits) and the refusals that leave every record as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "noncolorimetric/tnc_converter.h"

namespace {

// NaN compares false with everything, so a clamp written with the wrong comparison lets it
// through; the table expects it to come out as 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Slot 0 takes the alpha code even when `alpha` is 0. has_alpha keeps the number as passed instead
// of reducing it to 0 or 1, which is how a row can hand in a 2. count is 4 or 5 and isn't tied to
// the format, unlike the count of a result.
tbc_color codes(int bits, int alpha, uint16_t a, uint16_t c0, uint16_t c1 = 0, uint16_t c2 = 0, uint16_t c3 = 0) {
  tbc_color c{};
  c.bits = static_cast<uint8_t>(bits);
  c.has_alpha = static_cast<uint8_t>(alpha);
  c.count = 4 + (alpha ? 1 : 0);
  c.v[0] = a, c.v[1] = c0, c.v[2] = c1, c.v[3] = c2, c.v[4] = c3;
  return c;
}

// Same layout as codes(), with the alpha in f[0]; values outside 0..1 and NaN are stored as they
// come.
tbc_color floats(int alpha, float a, float c0, float c1 = 0, float c2 = 0, float c3 = 0) {
  tbc_color c{};
  c.bits = 32;
  c.has_alpha = static_cast<uint8_t>(alpha);
  c.count = 4 + (alpha ? 1 : 0);
  c.f[0] = a, c.f[1] = c0, c.f[2] = c1, c.f[3] = c2, c.f[4] = c3;
  return c;
}

// Starts an expected record. Here count is the number of channels of the target format plus one
// for alpha, so RGB with alpha has 4. The slots stay zero, and that is part of the expectation: a
// conversion has to clear the slots it doesn't use.
tbc_color result(int count, int bits, int alpha) {
  tbc_color c{};
  c.count = static_cast<uint16_t>(count);
  c.bits = static_cast<uint8_t>(bits);
  c.has_alpha = static_cast<uint8_t>(alpha);
  return c;
}
// Takes the record by value and returns it, so that a table row can be built in one expression
// around result().
tbc_color with_codes(tbc_color c, uint16_t a, uint16_t c0, uint16_t c1 = 0, uint16_t c2 = 0, uint16_t c3 = 0) {
  c.v[0] = a, c.v[1] = c0, c.v[2] = c1, c.v[3] = c2, c.v[4] = c3;
  return c;
}
tbc_color with_floats(tbc_color c, float a, float c0, float c1 = 0, float c2 = 0, float c3 = 0) {
  c.f[0] = a, c.f[1] = c0, c.f[2] = c1, c.f[3] = c2, c.f[4] = c3;
  return c;
}

struct Worked {
  const char* what;
  tbc_color in;
  // Passed to TNC_convert_color in this order: source and target format, source and target
  // premultiplied, target has alpha, target depth. Whether the source has alpha isn't an argument;
  // it is read from the colour's own has_alpha.
  int sf, df, sp, dp, da, dst_bits;
  // Some expected values worked out: a 3-bit 5 is 101, repeated 10110110 = 182; 0.5 x 255.9921875
  // = 127.996 truncates to 127; premultiplying 128 by alpha 128 gives 64.25, so 64;
  // unpremultiplying 64 by 128 gives 127.5, which rounds to 128, while 200 exceeds its alpha and
  // saturates at 255.
  tbc_color want;
};

// clang-format off
const Worked kWorked[] = {
  {"4-bit RGB to 8-bit gray: 0xA replicates to 0xAA",
   codes(4, 0, 0, 0xA, 0xA, 0xA),               TNC_RGB,  TNC_GRAY, 0, 0, 0, 8,  with_codes(result(1, 8, 0), 0, 0xAA)},
  {"3-bit 5 widens to 182",
   codes(3, 0, 0, 5),                           TNC_GRAY, TNC_GRAY, 0, 0, 0, 8,  with_codes(result(1, 8, 0), 0, 182)},
  {"12-bit v widens to (v << 4) | (v >> 8)",
   codes(12, 0, 0, 0xABC),                      TNC_K,    TNC_K,    0, 0, 0, 16, with_codes(result(1, 16, 0), 0, 0xABCA)},
  {"16-bit CMYK to K at 4 bits: converted at 16, then >> 8 and >> 4",
   codes(16, 0, 0, 0x1234, 0x5678, 0x9ABC, 0x4000), TNC_CMYK, TNC_K, 0, 0, 0, 4, with_codes(result(1, 4, 0), 0, 8)},
  {"8-bit RGB to float: v / 255",
   codes(8, 0, 0, 0, 128, 255),                 TNC_RGB,  TNC_RGB,  0, 0, 0, 32, with_floats(result(3, 32, 0), 0, 0.0f, 128.0f / 255.0f, 1.0f)},
  {"float to 8 bits with the factor 255.9921875",
   floats(0, 0, 1.0f, 0.5f, -0.1f),             TNC_RGB,  TNC_RGB,  0, 0, 0, 8,  with_codes(result(3, 8, 0), 0, 255, 127, 0)},
  {"float 0.50000006 gives 127 as a single colour, NaN 0, 1.5 the maximum",
   floats(0, 0, 0.50000006f, kNaN, 1.5f),       TNC_RGB,  TNC_RGB,  0, 0, 0, 8,  with_codes(result(3, 8, 0), 0, 127, 0, 255)},
  {"float to 16 bits",
   floats(1, 0.5f, 0.5f),                       TNC_GRAY, TNC_GRAY, 0, 0, 1, 16, with_codes(result(2, 16, 1), 32767, 32767)},
  {"alpha added at 8 bits",
   codes(8, 0, 0, 77),                          TNC_GRAY, TNC_GRAY, 0, 0, 1, 8,  with_codes(result(2, 8, 1), 255, 77)},
  {"alpha added at 16 bits, 8-bit source",
   codes(8, 0, 0, 77),                          TNC_GRAY, TNC_GRAY, 0, 1, 1, 16, with_codes(result(2, 16, 1), 65535, 77 * 257)},
  {"alpha added in float",
   codes(16, 0, 0, 0, 65535, 0),                TNC_RGB,  TNC_BGR,  0, 0, 1, 32, with_floats(result(4, 32, 1), 1.0f, 0.0f, 1.0f, 0.0f)},
  {"12 bits: converted at 16, >> 4",
   codes(8, 0, 0, 0xAB),                        TNC_GRAY, TNC_GRAY, 0, 0, 0, 12, with_codes(result(1, 12, 0), 0, 0xABA)},
  {"8-bit premultiply rounds",
   codes(8, 1, 128, 255, 128, 0),               TNC_RGB,  TNC_RGB,  0, 1, 1, 8,  with_codes(result(4, 8, 1), 128, 128, 64, 0)},
  {"float unpremultiply at alpha 0 gives full colour",
   floats(1, 0.0f, 0.2f, 0.3f, 0.4f),           TNC_RGB,  TNC_RGB,  1, 0, 1, 32, with_floats(result(4, 32, 1), 0.0f, 1.0f, 1.0f, 1.0f)},
  {"8-bit unpremultiply drops the alpha",
   codes(8, 1, 128, 64, 128, 200),              TNC_RGB,  TNC_RGB,  1, 0, 0, 8,  with_codes(result(3, 8, 0), 0, 128, 255, 255)},
  {"codes above the declared bits are the maximum",
   codes(8, 0, 0, 300, 255, 0),                 TNC_RGB,  TNC_RGB,  0, 0, 0, 16, with_codes(result(3, 16, 0), 0, 65535, 65535, 0)},
  {"a 3-bit 9 is 7, which widens to 255",
   codes(3, 1, 9, 9),                           TNC_GRAY, TNC_GRAY, 0, 0, 1, 8,  with_codes(result(2, 8, 1), 255, 255)},
  {"has-alpha 2 counts as alpha",
   codes(8, 2, 0x40, 10),                       TNC_GRAY, TNC_GRAY, 0, 0, 1, 16, with_codes(result(2, 16, 1), 0x4040, 10 * 257)},
  {"RGB black to CMYK with the library record",
   codes(8, 0, 0, 0, 0, 0),                     TNC_RGB,  TNC_CMYK, 0, 0, 0, 8,  with_codes(result(4, 8, 0), 0, 0, 0, 0, 255)},
  {"8-bit RGB to 1-bit K",
   codes(8, 0, 0, 0, 0, 0),                     TNC_RGB,  TNC_K,    0, 0, 0, 1,  with_codes(result(1, 1, 0), 0, 1)},
};
// clang-format on

TEST(TncColor, WorkedValues) {
  for (const Worked& t : kWorked) {
    // A null target converts the source record itself. Both ways must give the same record, so the
    // in-place run also shows that a channel isn't overwritten before it has been read.
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(t.what) + (in_place ? ", in place" : ""));
      // Copied afresh on each pass, because the in-place run overwrites its source.
      tbc_color src = t.in, out;
      // Prefilled with a nonzero pattern, so that a field or slot the conversion leaves unwritten
      // differs from the expected zero.
      std::memset(&out, 0xA5, sizeof out);
      ASSERT_TRUE(
          TNC_convert_color(&src, in_place ? nullptr : &out, t.sf, t.df, t.sp, t.dp, t.da, t.dst_bits, nullptr));
      const tbc_color& got = in_place ? src : out;
      EXPECT_EQ(got.count, t.want.count);
      EXPECT_EQ(got.bits, t.want.bits);
      EXPECT_EQ(got.has_alpha, t.want.has_alpha);
      // Compares the unused slots too. When RGB becomes gray in place, slots 2 and 3 still hold
      // source codes unless they are cleared, and a dropped alpha must leave 0 in slot 0.
      for (int i = 0; i < TBC_MAX_CODES; ++i) EXPECT_EQ(got.v[i], t.want.v[i]) << "slot " << i;
    }
  }
}

TEST(TncColor, RgbToMonoUsesTheCallersWeights) {
  // All the weight on red makes the answer readable: 90 must come out unchanged, and a share of
  // green 30 or blue 250 would move it.
  const float w[3] = {1.0f, 0.0f, 0.0f};
  tbc_color c = codes(8, 1, 200, 90, 30, 250), out;
  ASSERT_TRUE(TNC_convert_color_rgb_to_mono(&c, &out, 0, 0, 1, 8, w));
  EXPECT_EQ(out.count, 2);
  EXPECT_EQ(out.v[0], 200);
  EXPECT_EQ(out.v[1], 90);  // the red channel alone
  // There is no fallback to default weights: a null pointer is refused.
  EXPECT_FALSE(TNC_convert_color_rgb_to_mono(&c, &out, 0, 0, 1, 8, nullptr));
}

// Refused requests answer false and write nothing, in place or into another record.
TEST(TncColor, RefusedRequestsWriteNothing) {
  struct Bad {
    const char* what;
    // `bits` is the depth written into the colour, dst_bits the one requested. Each row spoils one
    // of the four values and keeps the others valid, so the refusal has a single cause.
    int bits, sf, df, dst_bits;
  };
  const Bad bad[] = {
      {"colour bits 0", 0, TNC_RGB, TNC_RGB, 8},   {"colour bits 17", 17, TNC_RGB, TNC_RGB, 8},
      {"colour bits 31", 31, TNC_RGB, TNC_RGB, 8}, {"colour bits 33", 33, TNC_RGB, TNC_RGB, 8},
      {"target bits 0", 8, TNC_RGB, TNC_RGB, 0},   {"target bits 17", 8, TNC_RGB, TNC_RGB, 17},
      {"target bits -8", 8, TNC_RGB, TNC_RGB, -8}, {"target bits 64", 8, TNC_RGB, TNC_RGB, 64},
      {"source format 7", 8, 7, TNC_RGB, 8},       {"target format -1", 8, TNC_RGB, -1, 8},
  };
  for (const Bad& b : bad) {
    // Different codes in the five slots make a partial write or a reordering visible in the
    // comparison.
    tbc_color c = codes(8, 1, 1, 2, 3, 4, 5), out;
    c.bits = static_cast<uint8_t>(b.bits);
    const tbc_color before = c;
    std::memset(&out, 0xA5, sizeof out);
    const tbc_color out_before = out;
    EXPECT_FALSE(TNC_convert_color(&c, &out, b.sf, b.df, 0, 0, 0, b.dst_bits, nullptr)) << b.what;
    // Reuses the same colour: the refusal before it must have left it alone, and the comparisons
    // below cover both calls at once.
    EXPECT_FALSE(TNC_convert_color(&c, nullptr, b.sf, b.df, 0, 0, 0, b.dst_bits, nullptr)) << b.what;
    EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0) << b.what;
    // Whole-record comparison, so that clearing the target or setting its count before the
    // arguments are checked would also fail.
    EXPECT_EQ(std::memcmp(&out, &out_before, sizeof out), 0) << b.what;
  }
  EXPECT_FALSE(TNC_convert_color(nullptr, nullptr, TNC_RGB, TNC_RGB, 0, 0, 0, 8, nullptr));
}

}  // namespace
