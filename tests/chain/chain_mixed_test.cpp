// Chains where the engine meets another kind through XYZ D50 at 16 bits: analytical sources
// and targets against LittleCMS's own spaces, and CIE LUT sources against the CIE LUT
// component followed by LittleCMS from XYZ.
//
// The engine runs chains fed with XYZ unoptimised, so the LittleCMS oracles run without
// optimisation too, and with black point compensation, which the engine applies through the
// identity images as LittleCMS does with its own.
#include "chain_fixture.h"

namespace cht {
namespace {

class ChainMixedTest : public cotest::CoTest {
 protected:
  Ticket ticket{nullptr, nullptr};
  void SetUp() override {
    CoTest::SetUp();
    ticket = Ticket(inst, &err);
  }
};

// A body that the matrix-shaper form cannot carry (scRGB16: linear values from -0.5 to 7.5)
// meets the profile through XYZ D50 at 16 bits half scale, which the engine matches unoptimised
// with black point compensation from the XYZ side's zero black.  Values within 0..1 print within
// one 8-bit code of LittleCMS from sRGB's primaries with a linear curve, the white too: the
// analytical stage writes it as the largest codes, which the engine reads as the white of its
// XYZ space.
TEST_F(ChainMixedTest, ScRgbToCmykProfilesIsWithinOneCodeOfLittleCmsLinearSrgb) {
  auto scrgb = analytical_csd(inst, ant::kScrgb16);
  std::vector<uint16_t> in, linear;
  for (int r = 0; r <= 8192; r += 512)
    for (int g = 0; g <= 8192; g += 512)
      for (int b = 0; b <= 8192; b += 512) in.insert(in.end(), {uint16_t(r), uint16_t(g), uint16_t(b)});
  std::mt19937 rnd(11);
  for (int i = 0; i < 3 * 1000; ++i) in.push_back(static_cast<uint16_t>(rnd() % 8193));
  for (uint16_t& v : in) {
    linear.push_back(static_cast<uint16_t>(std::lround(v / 8192.0 * 65535)));
    v = static_cast<uint16_t>(v + 4096);
  }
  const int n = static_cast<int>(in.size() / 3);
  for (const std::string& target : {fixture(TAV_FIXTURE_DEFAULT_CMYK), std::string(env->written.cmyk_lut)}) {
    SCOPED_TRACE(target);
    auto d = profile(target);
    Chain ch;
    ASSERT_TRUE(ch.make(ticket, end_of(*scrgb, 16), end_of(*d, 8), 1)) << TER_error_message(&err);
    EXPECT_EQ(ch.kinds(), "AN CO");
    Lcms lc(lcms_linear_srgb(), open_file(target), INTENT_RELATIVE_COLORIMETRIC,
            cmsFLAGS_NOOPTIMIZE | cmsFLAGS_BLACKPOINTCOMPENSATION, 2, 1);
    std::vector<uint8_t> want(static_cast<size_t>(n) * 4);
    cmsDoTransform(lc.t, linear.data(), want.data(), n);
    const std::vector<uint8_t> got = through(ch.t, end_of(*scrgb, 16), end_of(*d, 8), in.data(), n);
    int bad = 0;
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 4; ++c)
        if (std::abs(got[4 * i + c] - want[4 * i + c]) > 1 && bad++ < 3)
          ADD_FAILURE() << "scRGB16 " << in[3 * i] << "," << in[3 * i + 1] << "," << in[3 * i + 2] << " channel " << c
                        << ": " << int(got[4 * i + c]) << ", want " << int(want[4 * i + c]);
    }
    EXPECT_EQ(bad, 0);
  }
}

// The analytical Lab stage encodes with the exact cube root; the error is the XYZ step at 16
// bits half scale, 1 / 32768 a channel, which the linear part of the Lab curve turns into up to
// 500 x 7.787 / 32768 / 0.9642 = 0.12 in a* and b* of the darkest colours: at most dE 0.25.
TEST_F(ChainMixedTest, ProfileToAnalyticalLabIsWithinQuarterDeltaEOfLittleCms) {
  tav_an_cs lab = tav_analytical_lab_d50;
  lab.a_min = lab.b_min = -128;
  lab.a_max = lab.b_max = 127;
  auto dlab = analytical_csd(inst, lab);
  // icc-profiles-free's sRGB has a D65 media white; the Adobe RGB profile a D50 one.
  for (const std::string& src : {fixture(TAV_FIXTURE_SRGB), fixture(TAV_FIXTURE_ADOBE_RGB)}) {
    SCOPED_TRACE(src);
    auto s = profile(src);
    Chain ch;
    ASSERT_TRUE(ch.make(ticket, end_of(*s, 16), end_of(*dlab, 16), 1)) << TER_error_message(&err);
    EXPECT_EQ(ch.kinds(), "CO AN");
    cmsHPROFILE pl = cmsCreateLab4Profile(nullptr), ps = open_file(src);
    cmsHTRANSFORM lt =
        cmsCreateTransform(ps, TYPE_RGB_16, pl, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    cmsCloseProfile(pl);
    cmsCloseProfile(ps);
    ASSERT_NE(lt, nullptr);
    std::mt19937 g(3);
    const int n = 3000;
    std::vector<uint16_t> in(3 * n);
    for (size_t i = 0; i < in.size(); ++i) in[i] = i < 3 ? 65535 : static_cast<uint16_t>(g());
    std::vector<cmsCIELab> want(n);
    cmsDoTransform(lt, in.data(), want.data(), n);
    cmsDeleteTransform(lt);
    const std::vector<uint8_t> got = through(ch.t, end_of(*s, 16), end_of(*dlab, 16), in.data(), n);
    double worst = 0;
    for (int i = 0; i < n; ++i) {
      const double L = packed_at(got, 3 * i, 2) / 655.35, a = packed_at(got, 3 * i + 1, 2) / 257.0 - 128,
                   b = packed_at(got, 3 * i + 2, 2) / 257.0 - 128;
      worst = std::max(worst, std::hypot(L - want[i].L, a - want[i].a, b - want[i].b));
    }
    EXPECT_LE(worst, 0.25);
  }
}

// The chain's CIE LUT stage is the CIE LUT component adapted to the target's white (D50 for
// these two v4 profiles) writing the 16-bit PCS coding, and its engine stage LittleCMS from XYZ.
TEST_F(ChainMixedTest, CieLutSourceEqualsTheComponentThenLittleCmsFromXyz) {
  RgbSet set;
  auto cl = cielut_csd(inst, set);
  for (const std::string& target : {std::string(env->written.cmyk_lut), fixture(TAV_FIXTURE_COLORD_SRGB)}) {
    auto d = profile(target);
    for (int td : {16, 8}) {
      SCOPED_TRACE(target + " at " + std::to_string(td) + " bits");
      Chain ch;
      ASSERT_TRUE(ch.make(ticket, end_of(*cl, 8), end_of(*d, td), 1)) << TER_error_message(&err);
      EXPECT_EQ(ch.kinds(), td == 16 ? "CL CO" : "CL CO NO");
      float w[3];
      ASSERT_TRUE(tav_get_colorimetric_csd_white_point(inst, d->csd(), &w[0], &w[1], &w[2]));
      tav_transform_comp_cieluts* comp = nullptr;
      ASSERT_TRUE(tav_transform_comp_cieluts_create(inst, set.mode, &set.data, 8, 0, 0, w[0], w[1], w[2], 16, 1, 1,
                                                    &err, &comp));
      std::vector<uint8_t> in(3 * 1000);
      std::mt19937 g(5);
      for (auto& v : in) v = static_cast<uint8_t>(g());
      const int n = 1000;
      std::vector<uint16_t> xyz(3 * n);
      ASSERT_TRUE(comp->head.convert_pixseq_bitmap(&comp->head, in.data(), 0, reinterpret_cast<uint8_t*>(xyz.data()), 0,
                                                   nullptr, 3 * n, 6 * n, n, 1));
      comp->head.destroy(inst, &comp->head);
      const int dc = d->chans;
      Lcms lc(cmsCreateXYZProfile(), open_file(target), INTENT_RELATIVE_COLORIMETRIC,
              cmsFLAGS_NOOPTIMIZE | cmsFLAGS_BLACKPOINTCOMPENSATION, 2, 2);
      std::vector<uint8_t> want(static_cast<size_t>(n) * dc * 2);
      cmsDoTransform(lc.t, xyz.data(), want.data(), n);
      const std::vector<uint8_t> got = through(ch.t, end_of(*cl, 8), end_of(*d, td), in.data(), n);
      int bad = 0;
      for (int i = 0; i < n * dc; ++i) {
        const int w = static_cast<int>(packed_at(want, i, 2)) >> (16 - td);
        const int o = static_cast<int>(packed_at(got, i, td / 8));
        if (std::abs(o - w) > (td == 16 ? 0 : 1) && bad++ < 3)
          ADD_FAILURE() << "sample " << i << ": " << o << ", want " << w;
      }
      EXPECT_EQ(bad, 0);
    }
  }
}

}  // namespace
}  // namespace cht
