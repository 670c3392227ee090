// Single colours against the reference model: every pair of bit counts (1..16 and 32),
// every pair of formats (the format without colour channels included), every setting of
// the four alpha flags, the four under-colour removal methods, in place and into another
// record. Values are seeded random codes and floats with the extremes, codes above the
// declared bits and floats outside 0..1 among them. The whole 32-byte record must match.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "noncolorimetric/tnc_converter.h"
#include "tnc_reference.h"
#include "tnc_reference_tbc.h"

namespace {

const int kBits[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32};

float removal(float f) { return f * 0.6f; }
float black(float f) { return f * 1.25f - 0.1f; }  // leaves 0..1 at both ends

// The library's records and the model's, one per method.
struct UcrPair {
  tav_ucr_t lib{};
  tncr::Ucr model;
};

struct Fixture {
  std::vector<uint8_t> t8 = std::vector<uint8_t>(512);
  std::vector<uint16_t> t16 = std::vector<uint16_t>(131072);
  UcrPair ucr[4];
  Fixture() {
    std::mt19937 g(17);
    for (auto& v : t8) v = static_cast<uint8_t>(g());
    for (auto& v : t16) v = static_cast<uint16_t>(g());
    ucr[0].lib.ucr_method = TNC_UCR_LEVEL;
    ucr[0].lib.level = 0.35f;
    ucr[1].lib.ucr_method = TNC_UCR_TABLE8;
    ucr[1].lib.byte_table = t8.data();
    ucr[2].lib.ucr_method = TNC_UCR_TABLE16;
    ucr[2].lib.word_table = t16.data();
    ucr[3].lib.ucr_method = TNC_UCR_FUNC;
    ucr[3].lib.ucr_fn = removal;
    ucr[3].lib.black_fn = black;
    for (UcrPair& u : ucr) {
      u.model.method = u.lib.ucr_method;
      u.model.level = u.lib.ucr_method == TNC_UCR_LEVEL ? u.lib.level : 0.0f;
      u.model.byte_table = t8.data();
      u.model.word_table = t16.data();
      u.model.ucr_fn = removal;
      u.model.black_fn = black;
    }
  }
};

using tncr::model_of;
using tncr::record_of;

// A colour of `bits` with random values: mostly within range, now and then the extremes,
// a code above the declared bits, or a float outside 0..1.
tbc_color random_color(std::mt19937_64& g, int bits, bool alpha) {
  tbc_color c{};
  c.bits = static_cast<uint8_t>(bits);
  c.has_alpha = alpha ? 1 : 0;
  c.count = static_cast<uint16_t>(4 + (alpha ? 1 : 0));
  const uint32_t max = bits == 32 ? 0 : (1u << bits) - 1u;
  for (int i = 0; i < 5; ++i) {
    const int pick = static_cast<int>(g() % 8);
    if (bits == 32) {
      const float edge[4] = {0.0f, 1.0f, -0.25f, 1.5f};
      c.f[i] = pick < 4 ? edge[pick] : static_cast<float>(g() % 100001) / 100000.0f;
    } else {
      const uint32_t r = static_cast<uint32_t>(g());
      if (pick == 0 || pick == 1)
        c.v[i] = static_cast<uint16_t>(pick == 0 ? 0 : max);
      else if (pick == 2 && bits < 16)
        c.v[i] = static_cast<uint16_t>(max + 1 + r % (65535 - max));  // above the declared bits
      else
        c.v[i] = static_cast<uint16_t>(r % (max + 1));
    }
  }
  // Slots past the four colours hold leftovers the result must not carry.
  if (bits != 32)
    for (int i = 5; i < TBC_MAX_CODES; ++i) c.v[i] = static_cast<uint16_t>(g());
  return c;
}

// Flags: bit 0 the source alpha (the colour's own), 1 source premultiplied, 2 target
// premultiplied, 3 target alpha.
tncr::ColorArgs args_of(int sf, int df, int flags, int dst_bits) {
  tncr::ColorArgs a;
  a.src_format = sf;
  a.dst_format = df;
  a.src_premul = (flags & 2) != 0;
  a.dst_premul = (flags & 4) != 0;
  a.dst_alpha = (flags & 8) != 0;
  a.dst_bits = dst_bits;
  return a;
}

std::string describe(const tbc_color& c) {
  std::string s = "bits " + std::to_string(c.bits) + " count " + std::to_string(c.count) + " alpha " +
                  std::to_string(c.has_alpha) + " values";
  for (int i = 0; i < 5; ++i) s += " " + (c.bits == 32 ? std::to_string(c.f[i]) : std::to_string(c.v[i]));
  return s;
}

TEST(TncColorModel, EveryDepthFormatAndAlphaPairMatchesTheModel) {
  const Fixture fx;
  std::mt19937_64 g(0x5106);
  int failures = 0;
  for (int sb : kBits)
    for (int db : kBits)
      for (int sf = 0; sf < 7; ++sf)
        for (int df = 0; df < 7; ++df)
          for (int flags = 0; flags < 16 && failures < 20; ++flags) {
            const bool sa = flags & 1, sp = flags & 2, dp = flags & 4, da = flags & 8;
            const bool rgb_cmyk = (sf == TNC_RGB || sf == TNC_BGR) && (df == TNC_CMYK || df == TNC_YMCK);
            for (int m = 0; m < (rgb_cmyk ? 4 : 1); ++m) {
              const UcrPair& u = fx.ucr[m];
              const tbc_color in = random_color(g, sb, sa);
              tncr::ColorArgs a = args_of(sf, df, flags, db);
              a.ucr = &u.model;
              tncr::Color want;
              ASSERT_TRUE(tncr::convert_color(a, model_of(in), &want));
              // In place and into another record, alternately.
              tbc_color src = in, out;
              std::memset(&out, 0xA5, sizeof out);
              const bool in_place = (flags + m) % 2 == 0;
              ASSERT_TRUE(TNC_convert_color(&src, in_place ? nullptr : &out, sf, df, sp, dp, da, db, &u.lib));
              const tbc_color got = in_place ? src : out;
              const tbc_color exp = record_of(want);
              if (std::memcmp(&got, &exp, sizeof got) != 0) {
                ADD_FAILURE() << describe(in) << " formats " << sf << "->" << df << " premul " << sp << dp
                              << " dst alpha " << da << " dst bits " << db << " ucr method " << m << ": got "
                              << describe(got) << ", want " << describe(exp);
                ++failures;
              }
              if (!in_place) {
                EXPECT_EQ(std::memcmp(&src, &in, sizeof in), 0) << "the source changed";
              }
            }
          }
}

// No record for RGB to CMYK: the library's own (level 0), as the model takes it.
TEST(TncColorModel, NullRecordIsTheLibraryRecord) {
  ASSERT_EQ(tav_ucr.ucr_method, TNC_UCR_LEVEL);
  std::mt19937_64 g(3);
  for (int sb : kBits)
    for (int db : kBits) {
      const tbc_color in = random_color(g, sb, false);
      const tncr::ColorArgs a = args_of(TNC_RGB, TNC_YMCK, 0, db);
      tncr::Color want;
      ASSERT_TRUE(tncr::convert_color(a, model_of(in), &want));
      tbc_color out;
      ASSERT_TRUE(TNC_convert_color(const_cast<tbc_color*>(&in), &out, TNC_RGB, TNC_YMCK, 0, 0, 0, db, nullptr));
      const tbc_color exp = record_of(want);
      EXPECT_EQ(std::memcmp(&out, &exp, sizeof out), 0) << describe(in) << " to " << db << " bits";
    }
}

// RGB to gray with the caller's weights, among them weights that sum above 1 and a
// negative one (the result saturates).
TEST(TncColorModel, RgbToMonoWithCallerWeights) {
  const float weights[3][3] = {{0.2126f, 0.7152f, 0.0722f}, {0.6f, 0.5f, 0.4f}, {0.9f, 0.3f, -0.5f}};
  std::mt19937_64 g(7);
  for (const auto& w : weights)
    for (int sb : kBits)
      for (int db : kBits)
        for (int flags = 0; flags < 16; ++flags) {
          const bool sa = flags & 1, sp = flags & 2, dp = flags & 4, da = flags & 8;
          const tbc_color in = random_color(g, sb, sa);
          tncr::ColorArgs a = args_of(TNC_RGB, TNC_GRAY, flags, db);
          a.rgb_to_mono = true;
          a.weights = w;
          tncr::Color want;
          ASSERT_TRUE(tncr::convert_color(a, model_of(in), &want));
          tbc_color out;
          ASSERT_TRUE(TNC_convert_color_rgb_to_mono(const_cast<tbc_color*>(&in), &out, sp, dp, da, db, w));
          const tbc_color exp = record_of(want);
          EXPECT_EQ(std::memcmp(&out, &exp, sizeof out), 0)
              << describe(in) << " weights " << w[0] << "," << w[1] << "," << w[2] << " to " << db << " bits";
        }
}

}  // namespace
