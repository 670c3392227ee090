// Premultiplied pixels through chains with a non-linear stage: the chain equals
// unpremultiplying with the platform's formulas, converting straight and premultiplying again
// (when the target is premultiplied), within one code, whichever stage stands at either end.
#include "chain_fixture.h"

namespace cht {
namespace {

// Each row builds two chains between the same spaces and depths: the one under test, with a
// premultiplied source, and a straight one for reference. Three bitmap pairs start from the same
// premultiplied pixels. The first goes through the chain under test; the second is
// unpremultiplied, converted straight and, for a premultiplied target, premultiplied again; the
// third is converted straight untouched. The first must match the second within one code, while
// the third must miss it somewhere. The fixture owns the spaces until the test ends.
enum Src { kProfileSrgb, kProfileCmykSrc, kAnalyticalSrgb, kCieLut, kDeviceRgb };
enum Dst { kProfileAdobe, kProfileSrgbDst, kProfileCmyk, kAnalyticalSrgbDst };

struct Case {
  const char* what;
  Src src;
  int sd;
  Dst dst;
  int td;
  // This flag alone can change the chain: analytical sRGB to the CMYK profile is one stage when
  // both ends are premultiplied, but gains a stage on each side when the target is straight.
  bool tp;            // the target premultiplied (the source always is)
  const char* kinds;  // the premultiplied chain
};

// clang-format off
const Case kCases[] = {
    {"profile to profile, one engine stage",            kProfileSrgb,    8,  kProfileAdobe,      8, true,  "CO"},
    {"profile 16 to profile 8, one engine stage",       kProfileSrgb,    16, kProfileCmyk,       8, true,  "CO"},
    {"profile to a straight target: unpremultiply first", kProfileSrgb,  8,  kProfileCmyk,       8, false, "NO CO NO"},
    {"profile to analytical",                           kProfileCmykSrc, 8,  kAnalyticalSrgbDst, 8, true,  "NO CO AN"},
    {"analytical to profile: one engine stage",         kAnalyticalSrgb, 8,  kProfileCmyk,       8, true,  "CO"},
    {"analytical to a straight profile target",         kAnalyticalSrgb, 8,  kProfileCmyk,       8, false, "NO CO NO"},
    {"device RGB to profile",                           kDeviceRgb,      8,  kProfileCmyk,       8, true,  "AN CO NO"},
    {"CIE LUT to profile",                              kCieLut,         8,  kProfileCmyk,       8, true,  "CL CO NO"},
    {"CIE LUT 16 to profile 16",                        kCieLut,         16, kProfileSrgbDst,   16, true,  "CL CO NO"},
};
// clang-format on

class ChainPremulTest : public cotest::CoTest {
 protected:
  End source(Src s, int depth, bool premul) {
    switch (s) {
      case kProfileSrgb:
        return end_of(*keep(profile(fixture(TAV_FIXTURE_SRGB))), depth, true, premul);
      case kProfileCmykSrc:
        return end_of(*keep(profile(fixture(TAV_FIXTURE_DEFAULT_CMYK))), depth, true, premul);
      case kAnalyticalSrgb:
        return end_of(*keep(analytical_csd(inst, ant::kSrgb)), depth, true, premul);
      case kCieLut:
        return end_of(*keep(cielut_csd(inst, set)), depth, true, premul);
      default:
        return end_of(*keep(device_csd(inst, TNC_RGB)), depth, true, premul);
    }
  }
  End target(Dst d, int depth, bool premul) {
    switch (d) {
      case kProfileAdobe:
        return end_of(*keep(profile(fixture(TAV_FIXTURE_ADOBE_RGB))), depth, true, premul);
      case kProfileSrgbDst:
        return end_of(*keep(profile(fixture(TAV_FIXTURE_SRGB))), depth, true, premul);
      case kProfileCmyk:
        return end_of(*keep(profile(env->written.cmyk_lut)), depth, true, premul);
      default:
        return end_of(*keep(analytical_csd(inst, ant::kSrgb)), depth, true, premul);
    }
  }
  // The spaces come as different types, so each is stored as a void pointer beside a deleter that
  // casts it back to the type it was made with. The returned pointer stays valid until the fixture
  // is destroyed, however much the vector grows.
  template <typename T>
  T* keep(std::unique_ptr<T> p) {
    T* r = p.get();
    held.emplace_back(p.release(), [](void* q) { delete static_cast<T*>(q); });
    return r;
  }

  RgbSet set;
  // Members are destroyed in reverse order, so a CIE LUT space made from the set goes before the
  // set does; keep this one declared after it.
  std::vector<std::unique_ptr<void, void (*)(void*)>> held;
};

// The platform's unpremultiply or premultiply of one pixel of a bitmap, in place.
void alpha_step(Bitmap& b, int x, int y, bool premultiply) {
  tbc_color c{};
  c.bits = static_cast<uint8_t>(b.s.depth);
  c.has_alpha = 1;
  c.count = static_cast<uint16_t>(b.s.n);
  // Bitmaps store alpha as the last sample while the colour struct has it in slot 0, so RGBA
  // samples 0, 1 and 2 go to slots 1, 2 and 3, and sample 3 to slot 0.
  const int a = b.s.n - 1;
  c.v[0] = static_cast<uint16_t>(b.get(x, y, a));
  for (int i = 0; i < a; ++i) c.v[1 + i] = static_cast<uint16_t>(b.get(x, y, i));
  ASSERT_TRUE(premultiply ? TBC_color_premultiply(&c) : TBC_color_unpremultiply(&c));
  // Only the colours are written back; the bitmap keeps the alpha it had.
  for (int i = 0; i < a; ++i) b.set(x, y, i, c.v[1 + i]);
}

TEST_F(ChainPremulTest, PremultipliedChainsEqualUnpremultiplyConvertPremultiply) {
  Ticket ticket(inst, &err);
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    const End s = source(k.src, k.sd, true), d = target(k.dst, k.td, k.tp);
    // With the last flag off, the reference chain takes the same pixels as straight and leaves the
    // alpha arithmetic to alpha_step.
    const End s_straight = {s.csd, s.format, s.depth, true, false},
              d_straight = {d.csd, d.format, d.depth, true, false};
    Chain premul, straight;
    ASSERT_TRUE(premul.make(ticket, s, d, 0)) << TER_error_message(&err);
    ASSERT_TRUE(straight.make(ticket, s_straight, d_straight, 0)) << TER_error_message(&err);
    EXPECT_EQ(premul.kinds(), k.kinds);
    const int w = 41, h = 3;
    uint32_t seed = 20;
    for (bool planar : {false, true})
      for (bool in_place : {false, true}) {
        SCOPED_TRACE(std::string(planar ? "planar" : "interleaved") + (in_place ? ", in place" : ""));
        Pair p = make_pair(s, d, planar, in_place, w, h, 3);
        fill(p.src, ++seed);
        premultiply_codes(p.src);
        // The reference: the source unpremultiplied, converted straight, premultiplied again;
        // and, to show what is at stake, the premultiplied values converted as they are.
        Pair ref = make_pair(s_straight, d_straight, planar, false, w, h, 3);
        // Neither reference pair is in place, so both sources survive their run. The failure text
        // below prints ref.src, which by then holds the unpremultiplied values.
        Pair naive = make_pair(s_straight, d_straight, planar, false, w, h, 3);
        // The copies must be made before the chain under test runs, because in place it overwrites
        // p.src.
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int c = 0; c < s.samples(); ++c) {
              ref.src.set(x, y, c, p.src.get(x, y, c));
              naive.src.set(x, y, c, p.src.get(x, y, c));
            }
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) alpha_step(ref.src, x, y, false);
        ASSERT_TRUE(run(straight.t, ref));
        ASSERT_TRUE(run(straight.t, naive));
        // A straight target is compared just as the straight chain leaves it.
        if (k.tp)
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) alpha_step(ref.dst, x, y, true);

        ASSERT_TRUE(run(premul.t, p)) << TER_error_message(&err);
        int bad = 0, naive_off = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int c = 0; c < d.samples(); ++c) {
              const int got = static_cast<int>(p.dst.get(x, y, c)), want = static_cast<int>(ref.dst.get(x, y, c));
              if (std::abs(got - want) > 1 && bad++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y << " sample " << c << ": " << got << ", want " << want
                              << " src " << ref.src.get(x, y, 0) << " " << ref.src.get(x, y, 1) << " "
                              << ref.src.get(x, y, 2) << " a " << ref.src.get(x, y, s.samples() - 1) << " dst "
                              << p.dst.get(x, y, 0) << " " << p.dst.get(x, y, 1) << " " << p.dst.get(x, y, 2) << " "
                              << p.dst.get(x, y, d.samples() - 1) << " ref " << ref.dst.get(x, y, 0) << " "
                              << ref.dst.get(x, y, 1) << " " << ref.dst.get(x, y, 2);
              if (std::abs(static_cast<int>(naive.dst.get(x, y, c)) - want) > 1) ++naive_off;
            }
        EXPECT_EQ(bad, 0);
        // This guards the test itself: were alpha full everywhere, unpremultiplying would change
        // nothing, the results would agree and a chain that ignores premultiplication would pass.
        EXPECT_GT(naive_off, 0) << "premultiplied values converted as they are should differ";
      }
  }
}

}  // namespace
}  // namespace cht
