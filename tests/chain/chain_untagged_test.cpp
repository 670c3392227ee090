// Untagged images: analytical RGB sources into printer profiles, as a driver converts an image
// without a profile.  They print like the same pixels tagged with the matching profile: equal to
// LittleCMS from its own sRGB and from an Adobe RGB profile it writes from the published
// primaries, with black point compensation and the same precalculation, and close to the
// icc-profiles-free sRGB.icc in CIELAB through the printer's profile.
#include "chain_fixture.h"

namespace cht {
namespace {

// Colours of a grid over the cube (the corners and the neutral axis among them) and seeded
// random ones, as 8-bit or 16-bit codes.
std::vector<uint16_t> colours(int depth) {
  std::vector<uint16_t> v;
  const int max = depth == 8 ? 255 : 65535, step = depth == 8 ? 15 : 3855;
  for (int r = 0; r <= max; r += step)
    for (int g = 0; g <= max; g += step)
      for (int b = 0; b <= max; b += step) v.insert(v.end(), {uint16_t(r), uint16_t(g), uint16_t(b)});
  std::mt19937 rnd(29);
  for (int i = 0; i < 3 * 3000; ++i) v.push_back(static_cast<uint16_t>(rnd() & max));
  return v;
}

std::vector<uint8_t> bytes_of_codes(const std::vector<uint16_t>& v, int depth) {
  std::vector<uint8_t> out(v.size() * (depth / 8));
  for (size_t i = 0; i < v.size(); ++i)
    if (depth == 8)
      out[i] = static_cast<uint8_t>(v[i]);
    else
      std::memcpy(&out[2 * i], &v[i], 2);
  return out;
}

class ChainUntaggedTest : public cotest::CoTest {
 protected:
  Ticket ticket{nullptr, nullptr};
  void SetUp() override {
    CoTest::SetUp();
    ticket = Ticket(inst, &err);
  }
};

// The ticket's settings give hints 0x512: black point compensation and the high-resolution
// precalculation.  At 8 bits within one code of LittleCMS; at 16 bits within what LittleCMS's
// own grid gives (its optimised transform against its unoptimised one on the same colours).
TEST_F(ChainUntaggedTest, UntaggedRgbEqualsLittleCmsSpaces) {
  struct Body {
    const char* name;
    tav_an_cs body;
    cmsHPROFILE (*oracle)();
    int deepest;
  };
  // LittleCMS keeps 16-bit linear RGB unoptimised (no grid), so there the two results differ by
  // the spaces alone: the library's 4-digit matrix against colorants from the primaries.
  const Body kBodies[] = {{"sRGB", ant::kSrgb, [] { return cmsCreate_sRGBProfile(); }, 16},
                          {"Adobe RGB", ant::kAdobe, lcms_adobe_rgb, 16},
                          {"linear sRGB", ant::kLinear, lcms_linear_srgb, 8}};
  const std::string kTargets[] = {fixture(TAV_FIXTURE_DEFAULT_CMYK), env->written.cmyk_lut};
  for (const Body& b : kBodies) {
    auto src = analytical_csd(inst, b.body);
    for (const std::string& target : kTargets) {
      auto dst = profile(target);
      for (uint32_t intent : {0u, 1u})
        for (int depth = 8; depth <= b.deepest; depth += 8) {
          SCOPED_TRACE(std::string(b.name) + " to " + target + ", intent " + std::to_string(intent) + ", " +
                       std::to_string(depth) + " bits");
          Chain ch;
          ASSERT_TRUE(ch.make(ticket, end_of(*src, depth), end_of(*dst, depth), intent)) << TER_error_message(&err);
          EXPECT_EQ(ch.kinds(), "CO");
          const std::vector<uint16_t> in = colours(depth);
          const int n = static_cast<int>(in.size() / 3), bytes = depth / 8;
          const std::vector<uint8_t> in_bytes = bytes_of_codes(in, depth);
          const cmsUInt32Number li = cotest::lcms_intent(intent);
          Lcms opt(b.oracle(), open_file(target), li, cotest::kLcmsFlags, bytes, bytes);
          Lcms raw(b.oracle(), open_file(target), li, cotest::kLcmsFlags | cmsFLAGS_NOOPTIMIZE, bytes, bytes);
          ASSERT_NE(opt.t, nullptr);
          std::vector<uint8_t> want(static_cast<size_t>(n) * 4 * bytes), exact(want.size());
          cmsDoTransform(opt.t, in_bytes.data(), want.data(), n);
          cmsDoTransform(raw.t, in_bytes.data(), exact.data(), n);
          int grid = 1;
          for (size_t i = 0; i < size_t(n) * 4; ++i)
            grid = std::max(grid, std::abs(int(packed_at(want, i, bytes)) - int(packed_at(exact, i, bytes))));
          const int tol = depth == 8 ? 1 : grid;
          const std::vector<uint8_t> got = through(ch.t, end_of(*src, depth), end_of(*dst, depth), in_bytes.data(), n);
          int bad = 0, worst = 0;
          for (int i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c) {
              const int e = std::abs(int(packed_at(got, 4 * i + c, bytes)) - int(packed_at(want, 4 * i + c, bytes)));
              worst = std::max(worst, e);
              if (e > tol && bad++ < 3)
                ADD_FAILURE() << "RGB " << in[3 * i] << "," << in[3 * i + 1] << "," << in[3 * i + 2] << " channel " << c
                              << ": " << packed_at(got, 4 * i + c, bytes) << ", want "
                              << packed_at(want, 4 * i + c, bytes);
            }
          EXPECT_EQ(bad, 0) << "worst " << worst << ", tolerance " << tol;
        }
    }
  }
}

// The engine takes the four matrix-shaper images as valid RGB profiles, and the library's
// profile id of a copy is the one the images carry (their MD5, checked in tests/analytical).
TEST_F(ChainUntaggedTest, MatrixShaperProfilesAreValidToTheEngine) {
  for (const tav_an_cs& body : {ant::kSrgb, ant::kLinear, ant::kAdobe, ant::kQlx}) {
    SCOPED_TRACE(body.tav_an_cs_type);
    const CsdPointer* shaper = tav_an_matrix_shaper_csd(&body);
    ASSERT_NE(shaper, nullptr);
    Csd d = *shaper->cp_Csd;
    CsdPointer copy = *shaper;
    copy.cp_Csd = &d;
    copy.cp_Format = 0;
    std::memset(copy.cp_ProfileId, 0, sizeof copy.cp_ProfileId);
    uint8_t valid = 0;
    ASSERT_TRUE(tav_validate_csd(inst, &copy, &err, &valid)) << TER_error_message(&err);
    EXPECT_TRUE(valid);
    uint32_t format = 0;
    ASSERT_TRUE(tav_determine_cs_format(inst, &copy, &format));
    EXPECT_EQ(format, TAV_CS_FORMAT_RGB);
    uint32_t id[4], carried[4];
    ASSERT_TRUE(tav_get_profile_id(inst, &copy, id));
    tav_profile_id_to_words(shaper->cp_ProfileId, carried);
    EXPECT_EQ(std::memcmp(id, carried, sizeof id), 0);
  }
}

// CIELAB of CMYK pixels through the printer's profile (relative colorimetric, unoptimised).
std::vector<cmsCIELab> lab_of(const std::string& printer, const std::vector<uint8_t>& cmyk) {
  cmsHPROFILE p = open_file(printer), lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t =
      cmsCreateTransform(p, TYPE_CMYK_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  cmsCloseProfile(p);
  cmsCloseProfile(lab);
  std::vector<cmsCIELab> out(cmyk.size() / 4);
  cmsDoTransform(t, cmyk.data(), out.data(), static_cast<cmsUInt32Number>(out.size()));
  cmsDeleteTransform(t);
  return out;
}

// The same pixels untagged and tagged with sRGB.icc print alike: dE76 through default_cmyk.icc
// of the two printed results (the two sRGB spaces differ by a few 1e-4 in their matrices and
// in their curves' coding).
TEST_F(ChainUntaggedTest, UntaggedPrintsLikeTaggedSrgb) {
  auto untagged = analytical_csd(inst, ant::kSrgb);
  auto tagged = profile(fixture(TAV_FIXTURE_SRGB));
  const std::string printer = fixture(TAV_FIXTURE_DEFAULT_CMYK);
  auto dst = profile(printer);
  const std::vector<uint8_t> in = bytes_of_codes(colours(8), 8);
  const int n = static_cast<int>(in.size() / 3);
  for (uint32_t intent : {0u, 1u}) {
    SCOPED_TRACE("intent " + std::to_string(intent));
    Chain a, b;
    ASSERT_TRUE(a.make(ticket, end_of(*untagged, 8), end_of(*dst, 8), intent)) << TER_error_message(&err);
    ASSERT_TRUE(b.make(ticket, end_of(*tagged, 8), end_of(*dst, 8), intent)) << TER_error_message(&err);
    const std::vector<cmsCIELab> la =
        lab_of(printer, through(a.t, end_of(*untagged, 8), end_of(*dst, 8), in.data(), n));
    const std::vector<cmsCIELab> lb = lab_of(printer, through(b.t, end_of(*tagged, 8), end_of(*dst, 8), in.data(), n));
    double sum = 0, worst = 0;
    for (int i = 0; i < n; ++i) {
      const double e = cmsDeltaE(&la[i], &lb[i]);
      sum += e;
      worst = std::max(worst, e);
    }
    std::printf("untagged against tagged sRGB, intent %u: dE76 mean %.3f, max %.3f over %d colours\n", intent, sum / n,
                worst, n);
    EXPECT_LE(sum / n, 0.5);
    EXPECT_LE(worst, 2.0);
  }
}

}  // namespace
}  // namespace cht
