// Chains of profile sources against LittleCMS on the same profiles and intent: single colours,
// and interleaved and planar bitmaps with padded rows, apart and in place, down every road a
// converter takes, including exactly sized memory.  One-stage chains and chains whose other
// stages only change depth or alpha equal LittleCMS exactly at 16 bits and within one code at
// 8 bits or fewer.
#include "chain_fixture.h"

namespace cht {
namespace {

// Each row of the table becomes one chain, built between two colour spaces under a ticket that the
// rows share. Its stages are compared with the row, then it converts 37 by 4 pixels in eight
// layouts, while LittleCMS converts a packed copy of the same codes to give the wanted values.
// That copy and the source's alpha are taken before the chain runs, since an in-place run
// overwrites them. Last, the same chain converts 40 single colours, checked against a second
// LittleCMS transform at 16 bits.
enum P { kSrgb, kAdobe, kCmykLut, kDefaultCmyk, kGray, kLab };

// Depths are bits per sample, with 32 for float, and each side has its own alpha flag, so a row
// can drop the source's alpha on the way.
struct Case {
  const char* what;
  P src;
  int sd;
  bool sa;
  P dst;
  int td;
  bool ta;
  uint32_t intent;
  const char* kinds;  // the chain the builder makes
};

// clang-format off
const Case kCases[] = {
    {"sRGB 16 to Adobe RGB 16, perceptual",          kSrgb,        16, false, kAdobe,   16, false, 0, "CO"},
    {"sRGB 8 to Adobe RGB 8, relative",              kSrgb,         8, false, kAdobe,    8, false, 1, "CO"},
    {"sRGB 8 to the CMYK LUT profile 8",             kSrgb,         8, false, kCmykLut,  8, false, 0, "CO"},
    {"sRGB 16 to the CMYK LUT profile 16, saturation", kSrgb,      16, false, kCmykLut, 16, false, 2, "CO"},
    {"default CMYK 16 to sRGB 16, relative",         kDefaultCmyk, 16, false, kSrgb,    16, false, 1, "CO"},
    {"default CMYK 8 to Adobe RGB 16, absolute",     kDefaultCmyk,  8, false, kAdobe,   16, false, 3, "CO"},
    {"gray 8 to sRGB 8",                             kGray,         8, false, kSrgb,     8, false, 0, "CO"},
    {"gray 16 to Adobe RGB 16",                      kGray,        16, false, kAdobe,   16, false, 1, "CO"},
    {"sRGB 8 with alpha to Adobe RGB 16 with alpha", kSrgb,         8, true,  kAdobe,   16, true,  0, "CO"},
    {"sRGB 8 with alpha to CMYK LUT 16, alpha dropped", kSrgb,      8, true,  kCmykLut, 16, false, 0, "CO NO"},
    {"sRGB 8 to Lab 8: the engine writes 16 bits",   kSrgb,         8, false, kLab,      8, false, 1, "CO NO"},
    {"sRGB 16 to Adobe RGB float",                   kSrgb,        16, false, kAdobe,   32, false, 0, "CO NO"},
    {"sRGB 4 to the CMYK LUT profile 8",             kSrgb,         4, false, kCmykLut,  8, false, 0, "NO CO"},
    {"sRGB 8 to the CMYK LUT profile 4",             kSrgb,         8, false, kCmykLut,  4, false, 0, "CO NO"},
};
// clang-format on

// Codes a depth carries a 16-bit code as: the high bits, or the float code / 65535.
uint32_t widen(uint32_t v, int depth) {
  if (depth == 16) return v;
  if (depth == 8) return v * 257u;
  // The code is moved to the top and its pattern doubled until it fills 16 bits: 0xA at 4 bits
  // becomes 0xA000, 0xAA00, then 0xAAAA. Full scale thus stays full scale, 15 becoming 65535,
  // where a bare shift would give 61440.
  uint32_t x = v << (16 - depth);
  for (int s = depth; s < 16; s *= 2) x |= x >> s;
  return x & 0xFFFFu;
}

class ChainOracleTest : public cotest::CoTest {
 protected:
  std::string path(P p) {
    switch (p) {
      case kSrgb:
        return fixture(TAV_FIXTURE_SRGB);
      case kAdobe:
        return fixture(TAV_FIXTURE_ADOBE_RGB);
      case kCmykLut:
        return env->written.cmyk_lut;
      case kDefaultCmyk:
        return fixture(TAV_FIXTURE_DEFAULT_CMYK);
      case kGray:
        return fixture(TAV_FIXTURE_GRAY);
      default:
        return "";
    }
  }
  cmsHPROFILE lcms_profile(P p) { return p == kLab ? cmsCreateLab4Profile(nullptr) : open_file(path(p)); }
  End end(P p, int depth, bool alpha) {
    if (p == kLab) return {&tav_csd_pointer_lab_d50, TAV_CS_FORMAT_LAB, depth, alpha, false};
    // An End carries a pointer to its colour space, so the fixture keeps the profile until the
    // test is over. Later rows may grow the vector without harm, as only the owning pointers move.
    opened.push_back(profile(path(p)));
    return end_of(*opened.back(), depth, alpha);
  }

  void expect_colours(const Chain& ch, const Case& k, const End& s, const End& d);

  std::vector<std::unique_ptr<Profile>> opened;
};

// What LittleCMS makes of the source's colours, at the destination depth.
struct Expected {
  int colours = 0, depth = 8;
  std::vector<uint8_t> out;  // packed, 1 or 2 bytes a code
  int bytes = 1;
  double at(size_t i) const {
    const uint32_t v = packed_at(out, i, bytes);
    if (depth == 32) return v / 65535.0;
    // Below 8 bits the reference is a whole byte cut to its high bits: 0xA7 counts as 10 at 4
    // bits.
    if (depth < 8) return static_cast<double>(v >> (8 - depth));
    return v;
  }
};

// Colours are matched at 16 bits: the source widened by bit replication, the result narrowed
// to the target depth.
void ChainOracleTest::expect_colours(const Chain& ch, const Case& k, const End& s, const End& d) {
  Lcms lc(lcms_profile(k.src), lcms_profile(k.dst), cotest::lcms_intent(k.intent), cotest::kLcmsFlags, 2, 2);
  ASSERT_NE(lc.t, nullptr);
  const int sc = s.channels(), dc = d.channels();
  std::mt19937 g(7);
  for (int n = 0; n < 40; ++n) {
    tbc_color in{}, out{};
    in.bits = static_cast<uint8_t>(k.sd);
    in.has_alpha = s.alpha;
    in.count = static_cast<uint16_t>(s.samples());
    uint16_t wide[4] = {}, res[4] = {};
    for (int c = 0; c < sc; ++c) {
      // The first colour is all zeros and the second full scale, so both ends of the range are hit
      // whatever the generator gives; the rest are random codes masked to the depth.
      in.v[1 + c] = static_cast<uint16_t>(n == 0 ? 0 : n == 1 ? (1u << k.sd) - 1 : g() & ((1u << k.sd) - 1));
      wide[c] = static_cast<uint16_t>(widen(in.v[1 + c], k.sd));
    }
    if (s.alpha) in.v[0] = static_cast<uint16_t>(g() & ((1u << k.sd) - 1));
    cmsDoTransform(lc.t, wide, res, 1);
    ASSERT_TRUE(tav_transform_color(ch.t, &in, &out)) << TER_error_message(&err);
    ASSERT_EQ(out.count, d.samples());
    for (int c = 0; c < dc; ++c) {
      if (k.td == 32) {
        EXPECT_NEAR(out.f[1 + c], res[c] / 65535.0, 0.5 / 65535) << "colour " << n << " channel " << c;
      } else {
        // Float targets took the branch above, so the shift count is not negative here. Cutting
        // off low bits can differ by one from rounding: 0x12FF gives 18 by its high byte but 19
        // when divided by 257 and rounded, hence the tolerance of one below 16 bits.
        const int want = res[c] >> (16 - k.td);
        EXPECT_NEAR(out.v[1 + c], want, k.td == 16 ? 0 : 1) << "colour " << n << " channel " << c;
      }
    }
  }
}

TEST_F(ChainOracleTest, ProfileChainsEqualLittleCms) {
  Ticket ticket(inst, &err);
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    const End s = end(k.src, k.sd, k.sa), d = end(k.dst, k.td, k.ta);
    Chain ch;
    ASSERT_TRUE(ch.make(ticket, s, d, k.intent)) << TER_error_message(&err);
    // Equal colours alone would not show which road was taken, so the stage list must match too.
    EXPECT_EQ(ch.kinds(), k.kinds);
    const int in_bytes = k.sd == 16 ? 2 : 1, out_bytes = k.td >= 16 ? 2 : 1;
    Lcms lc(lcms_profile(k.src), lcms_profile(k.dst), cotest::lcms_intent(k.intent), cotest::kLcmsFlags, in_bytes,
            out_bytes);
    ASSERT_NE(lc.t, nullptr);
    const int sc = s.channels(), dc = d.channels();
    uint32_t seed = 1;
    for (bool planar : {false, true})
      for (bool in_place : {false, true})
        for (int pad : {0, 5}) {
          const std::string layout = std::string(planar ? "planar" : "interleaved") + (in_place ? ", in place" : "") +
                                     (pad ? ", padded rows" : ", exact memory");
          SCOPED_TRACE(layout);
          Pair p = make_pair(s, d, planar, in_place, 37, 4, pad);
          fill(p.src, ++seed);
          std::vector<uint8_t> in = packed(p.src, sc, in_bytes);
          // The factor 17 repeats a 4-bit code in both halves of the byte, 0xA becoming 0xAA. It
          // fits 4 bits only, so a 1-bit or 2-bit row would need another.
          if (k.sd < 8)
            for (auto& v : in) v = static_cast<uint8_t>(v * 17);  // the 4-bit codes the engine is handed
          std::vector<uint32_t> alpha;
          if (s.alpha)
            for (int y = 0; y < 4; ++y)
              for (int x = 0; x < 37; ++x) alpha.push_back(p.src.get(x, y, sc));
          Expected want{dc, k.td, std::vector<uint8_t>(static_cast<size_t>(37) * 4 * dc * out_bytes), out_bytes};
          cmsDoTransform(lc.t, in.data(), want.out.data(), 37 * 4);

          ASSERT_TRUE(run(ch.t, p)) << TER_error_message(&err);
          const double tol = k.td == 16 ? 0 : k.td == 32 ? 0.5 / 65535 : 1;
          int bad = 0;
          size_t i = 0;
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 37; ++x) {
              for (int c = 0; c < dc; ++c, ++i) {
                const double got = k.td == 32 ? p.dst.getf(x, y, c) : p.dst.get(x, y, c);
                // The count rises only after the tolerance test fails, so it holds the total of
                // misses while just the first three are reported.
                if (std::fabs(got - want.at(i)) > tol && bad++ < 3)
                  ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << got << ", want "
                                << want.at(i);
              }
              if (d.alpha) {
                const uint32_t a = alpha[static_cast<size_t>(y) * 37 + x];
                // Alpha is only widened, not colour converted: 128 at 8 bits must arrive as 128 *
                // 257 = 32896 at 16. Other depth pairs expect the code unchanged, so a new row
                // that narrows alpha needs its own rule here.
                EXPECT_EQ(p.dst.get(x, y, dc), k.sd == 8 && k.td == 16 ? a * 257 : a) << "alpha of " << x << "," << y;
              }
            }
          EXPECT_EQ(bad, 0);
        }
    expect_colours(ch, k, s, d);
  }
}

}  // namespace
}  // namespace cht
