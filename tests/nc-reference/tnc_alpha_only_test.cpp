// Converters with a side of no colour channels convert the alpha alone: for every depth
// pair, every setting of the four alpha flags, both byte orders on each side and every
// count of colour channels on the other side, pixel-interleaved and planar, in place and
// into another buffer. The expected target is the whole arena unchanged except the target
// alpha samples: the source alpha converted as one gray channel by the model (or the
// opaque value where the source has none). Colour samples, padding and guard bytes keep
// their random contents.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "noncolorimetric/tnc_converter.h"
#include "packed_samples.h"
#include "tnc_reference.h"

namespace {

const int kDepthBits[6] = {1, 2, 4, 8, 16, 32};

uint32_t get_at(const uint8_t* base, int64_t bit, int bits) { return tavtest::get_sample(base, bit, bits); }
void put_at(uint8_t* base, int64_t bit, int bits, uint32_t v) { tavtest::put_sample(base, bit, bits, v); }

uint32_t opaque(int depth) {
  return depth == tncr::kDepthFloat ? std::bit_cast<uint32_t>(1.0f) : (1u << kDepthBits[depth]) - 1u;
}

// A stored source alpha that the model reads as a valid sample: floats in -0.25..1.25.
uint32_t random_sample(std::mt19937_64& g, int depth) {
  if (depth == tncr::kDepthFloat) return std::bit_cast<uint32_t>(static_cast<float>(g() % 15001) / 10000.0f - 0.25f);
  return static_cast<uint32_t>(g()) & ((1u << kDepthBits[depth]) - 1u);
}

struct Case {
  int sf, df, sd, dd, sbo, dbo;
  bool sa, sp, da, dp;
  std::string what() const {
    return "formats " + std::to_string(sf) + "->" + std::to_string(df) + " depths " + std::to_string(sd) + "->" +
           std::to_string(dd) + " orders " + std::to_string(sbo) + "," + std::to_string(dbo) + " alpha " +
           std::to_string(sa) + std::to_string(da) + " premul " + std::to_string(sp) + std::to_string(dp);
  }
};

const int kChans[7] = {3, 3, 1, 4, 4, 1, 0};

// The target alpha the conversion must write for a source alpha `a` (stored form).
uint32_t want_alpha(const Case& t, uint32_t a) {
  if (!t.sa) return opaque(t.dd);
  tncr::Codes k;
  k.src_depth = t.sd;
  k.dst_depth = t.dd;
  k.format_conv = 0;
  k.alpha_conv = tncr::kAcNone;
  k.src_byte_swap = t.sbo != 1;
  k.dst_byte_swap = t.dbo != 1;
  k.tables = tncr::model_platform_tables();
  tncr::RawPixel px;
  px.s[0] = a;
  return tncr::convert_pixel(k, px).s[0];
}

constexpr int kWidth = 23, kHeight = 3;

std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, const char* what) {
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return std::string(what) + ": byte " + std::to_string(i) + " is " + std::to_string(got[i]) + ", want " +
             std::to_string(want[i]);
  return "";
}

// Interleaved: source pixels of cs colours and the alpha, target pixels of cd colours and
// the alpha, each row at its side's packed bit offset.
std::string run_pix(const tnc_converter& c, const Case& t, bool in_place, std::mt19937_64& g) {
  const int sb = kDepthBits[t.sd], db = kDepthBits[t.dd];
  const int cs = kChans[t.sf], cd = kChans[t.df];
  const int64_t sbits = (cs + t.sa) * sb, dbits = (cd + t.da) * db;
  const int soff = sb < 8 ? static_cast<int>(g() % 8) : 0, doff = db < 8 ? static_cast<int>(g() % 8) : 0;
  int32_t srb = static_cast<int32_t>((kWidth * sbits + soff + 7) / 8 + g() % 5);
  int32_t drb = static_cast<int32_t>((kWidth * dbits + doff + 7) / 8 + g() % 5);
  if (in_place) srb = drb = srb > drb ? srb : drb;
  const int64_t sbytes = int64_t{srb} * kHeight, dbytes = int64_t{drb} * kHeight;
  std::vector<uint8_t> arena(static_cast<size_t>(sbytes + dbytes + 64));
  for (auto& b : arena) b = static_cast<uint8_t>(g());
  uint8_t* src = arena.data() + 16;
  uint8_t* dst = in_place ? src : src + sbytes + 16;
  for (int r = 0; r < kHeight; ++r)
    for (int x = 0; x < kWidth; ++x)
      if (t.sa) put_at(src, r * srb * 8 + soff + x * sbits + cs * sb, sb, random_sample(g, t.sd));
  std::vector<uint8_t> want = arena;
  const uint8_t* wsrc = arena.data() + 16;
  uint8_t* wdst = want.data() + (dst - arena.data());
  if (t.da)
    for (int r = 0; r < kHeight; ++r)
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t a = t.sa ? get_at(wsrc, r * srb * 8 + soff + x * sbits + cs * sb, sb) : 0;
        put_at(wdst, r * drb * 8 + doff + x * dbits + cd * db, db, want_alpha(t, a));
      }
  c.pixseq_kernel(src, in_place ? nullptr : dst, srb, drb, soff, doff, c.src_depth, c.dst_depth, c.format_conv,
                  c.alpha_conv, c.src_byte_swap, c.dst_byte_swap, c.ucr, c.weights, kWidth, kHeight);
  return first_difference(arena, want, in_place ? "pixel-interleaved in place" : "pixel-interleaved");
}

// Planar: a region of its own for every plane; the target alpha plane is plane cd of the
// target array (of the source array in place), the source alpha plane plane cs.
std::string run_pla(const tnc_converter& c, const Case& t, bool in_place, std::mt19937_64& g) {
  const int sb = kDepthBits[t.sd], db = kDepthBits[t.dd];
  const int cs = kChans[t.sf], cd = kChans[t.df];
  const int32_t sstep = sb * static_cast<int32_t>(1 + g() % 2), dstep = db * static_cast<int32_t>(1 + g() % 2);
  const int32_t rb = static_cast<int32_t>((kWidth * (sstep > dstep ? sstep : dstep) + 7 + 7) / 8 + g() % 3);
  const int64_t region = int64_t{rb} * kHeight + 8;
  std::vector<uint8_t> arena(static_cast<size_t>(region * 2 * TNC_MAX_VALUES + 16));
  for (auto& b : arena) b = static_cast<uint8_t>(g());
  uint8_t* sp[TNC_MAX_VALUES];
  uint8_t* dp[TNC_MAX_VALUES];
  int32_t so[TNC_MAX_VALUES], dof[TNC_MAX_VALUES];
  for (int i = 0; i < TNC_MAX_VALUES; ++i) {
    sp[i] = arena.data() + 8 + region * i;
    dp[i] = arena.data() + 8 + region * (TNC_MAX_VALUES + i);
    so[i] = sb < 8 ? static_cast<int32_t>(g() % 8) : 0;
    dof[i] = db < 8 ? static_cast<int32_t>(g() % 8) : 0;
  }
  uint8_t* const* tp = in_place ? sp : dp;
  for (int r = 0; r < kHeight; ++r)
    for (int x = 0; x < kWidth; ++x)
      if (t.sa) put_at(sp[cs], r * rb * 8 + so[cs] + int64_t{x} * sstep, sb, random_sample(g, t.sd));
  std::vector<uint8_t> want = arena;
  if (t.da)
    for (int r = 0; r < kHeight; ++r)
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t a = t.sa ? get_at(sp[cs], r * rb * 8 + so[cs] + x * sstep, sb) : 0;
        put_at(want.data() + (tp[cd] - arena.data()), r * rb * 8 + dof[cd] + int64_t{x} * dstep, db, want_alpha(t, a));
      }
  c.planar_kernel(sp, in_place ? nullptr : dp, rb, rb, so, dof, sstep, dstep, c.src_depth, c.dst_depth, c.format_conv,
                  c.alpha_conv, c.src_byte_swap, c.dst_byte_swap, c.ucr, c.weights, kWidth, kHeight);
  return first_difference(arena, want, in_place ? "planar in place" : "planar");
}

TEST(TncAlphaOnly, EveryDepthAndAlphaSettingConvertsTheAlphaAlone) {
  // Each count of colour channels on the other side, and both sides without.
  const int pairs[][2] = {{TNC_NONE, TNC_NONE}, {TNC_RGB, TNC_NONE}, {TNC_GRAY, TNC_NONE}, {TNC_CMYK, TNC_NONE},
                          {TNC_NONE, TNC_K},    {TNC_NONE, TNC_BGR}, {TNC_NONE, TNC_YMCK}};
  const int orders[][2] = {{1, 1}, {2, 1}, {1, 2}, {0, 0}};
  std::mt19937_64 g(0xA1FA);
  int failures = 0;
  for (const auto& f : pairs)
    for (int sd = 0; sd < 6; ++sd)
      for (int dd = 0; dd < 6; ++dd)
        for (const auto& o : orders)
          for (int flags = 0; flags < 16 && failures < 10; ++flags) {
            const Case t{
                f[0], f[1], sd, dd, o[0], o[1], (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0};
            tnc_converter c;
            ASSERT_TRUE(TNC_converter_init(t.sf, t.sa, t.sp, t.sd, t.sbo, t.df, t.da, t.dp, t.dd, t.dbo, nullptr, &c));
            ASSERT_TRUE(TNC_converter_is_valid(&c)) << t.what();
            for (bool in_place : {false, true}) {
              std::string error = run_pix(c, t, in_place, g);
              if (error.empty()) error = run_pla(c, t, in_place, g);
              if (!error.empty()) {
                ADD_FAILURE() << t.what() << ": " << error;
                ++failures;
              }
            }
          }
}

// A colour without colour channels, or converted to none: the alpha alone, converted in
// depth; no colour value is read or written and the count is the alpha's.
TEST(TncAlphaOnly, SingleColours) {
  tbc_color rgba{};
  rgba.count = 4;
  rgba.bits = 8;
  rgba.has_alpha = 1;
  rgba.v[0] = 0x80;
  rgba.v[1] = 10, rgba.v[2] = 20, rgba.v[3] = 30;
  tbc_color out;
  ASSERT_TRUE(TNC_convert_color(&rgba, &out, TNC_RGB, TNC_NONE, 0, 1, 1, 16, nullptr));
  EXPECT_EQ(out.count, 1);
  EXPECT_EQ(out.has_alpha, 1);
  EXPECT_EQ(out.bits, 16);
  EXPECT_EQ(out.v[0], 0x8080);
  for (int i = 1; i < TBC_MAX_CODES; ++i) EXPECT_EQ(out.v[i], 0) << i;

  tbc_color none{};
  none.bits = 32;
  none.v[3] = 0x1234;  // leftovers in the colour slots are not read
  ASSERT_TRUE(TNC_convert_color(&none, nullptr, TNC_NONE, TNC_CMYK, 0, 0, 1, 4, nullptr));
  EXPECT_EQ(none.count, 1);
  EXPECT_EQ(none.has_alpha, 1);
  EXPECT_EQ(none.bits, 4);
  EXPECT_EQ(none.v[0], 15);  // an opaque alpha added
  for (int i = 1; i < TBC_MAX_CODES; ++i) EXPECT_EQ(none.v[i], 0) << i;
}

}  // namespace
