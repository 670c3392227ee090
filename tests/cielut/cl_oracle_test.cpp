// CIE LUT sets sampled from LittleCMS transforms (a CMYK printer profile and an sRGB display
// profile to XYZ) on 17- and 33-node grids: off the grid the component agrees with the
// double-precision reference of the fixture and with LittleCMS itself; and the adaptation
// matrix against LittleCMS's Bradford adaptation.
#include <lcms2.h>

#include <random>

#include "cl_fixture.h"
#include "cl_lcms.h"
#include "test_profiles.h"

namespace {

using clt::Comp;
using clt::Instance;
using clt::LutSet;

// What the sets are compared with.  Off the grid the sampled set differs from the profile by
// the byte coding of its nodes (at most 0.5 / 255 = 0.00196 in X, Y or Z) and by
// interpolating the profile linearly between its own nodes, where LittleCMS interpolates the
// profile's tables (for the printer profile a Lab grid, which is curved in XYZ).  Measured
// worst cases over the points below: about 0.019 (CMYK, 17 nodes), 0.0069 (CMYK, 33), 0.0029
// (sRGB, 17) and 0.0021 (sRGB, 33): the error of the CMYK set falls about threefold from 17
// to 33 nodes as linear interpolation does, and the sRGB set is at the byte coding already.
// The bounds leave a margin over those; on the nodes only the byte coding remains.
struct Case {
  const char* what;
  tav_test_fixture profile;
  bool cmyk;
  int points;
  double off_grid, on_grid;
};

TEST(ClOracle, SampledSetsAgreeWithTheReferenceAndLittleCms) {
  const Case cases[] = {
      {"CMYK 17", TAV_FIXTURE_DEFAULT_CMYK, true, 17, 0.025, 0.0021},
      {"CMYK 33", TAV_FIXTURE_DEFAULT_CMYK, true, 33, 0.009, 0.0021},
      {"sRGB 17", TAV_FIXTURE_SRGB, false, 17, 0.004, 0.0021},
      {"sRGB 33", TAV_FIXTURE_SRGB, false, 33, 0.003, 0.0021},
  };
  Instance in;
  std::mt19937 rng(33);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    clt::LcmsToXyz x(tav_test_fixture_path(t.profile), t.cmyk);
    ASSERT_NE(x.t, nullptr);
    const int mode = t.cmyk ? TAV_CIELUTS_GRID4 : TAV_CIELUTS_GRID3, n = t.cmyk ? 4 : 3;
    LutSet set(mode, 12, t.points);
    set.fill_grid([&](const double* v, double* o) { x.eval(v, o); });
    Comp c(in, set, 32, 32);
    double worst_ref = 0, worst_lcms = 0, worst_node = 0;
    for (int trial = 0; trial < 3000; ++trial) {
      const bool node = trial < 300;
      double v[4] = {0, 0, 0, 0};
      tbc_color col{};
      col.bits = 32;
      col.count = static_cast<uint16_t>(n);
      for (int k = 0; k < n; ++k) {
        const double p =
            node ? std::uniform_int_distribution<int>(0, t.points - 1)(rng) / double(t.points - 1) : u(rng);
        col.f[1 + k] = static_cast<float>(p);
        v[k] = col.f[1 + k];
      }
      c.head()->convert_color(c.head(), &col, nullptr);
      double ref[3], lcms[3];
      clt::ref_eval(set, v, ref);
      x.eval(v, lcms);
      for (int j = 0; j < 3; ++j) {
        worst_ref = std::max(worst_ref, std::fabs(col.f[1 + j] - ref[j]));
        (node ? worst_node : worst_lcms) = std::max(node ? worst_node : worst_lcms, std::fabs(col.f[1 + j] - lcms[j]));
      }
    }
    EXPECT_LT(worst_ref, 2e-5);
    EXPECT_LT(worst_node, t.on_grid);
    EXPECT_LT(worst_lcms, t.off_grid);
  }
}

// The adaptation with zero blacks is Bradford's.  Between equal whites it is the identity.
// Otherwise it is Binv diag(s) B with the stored inverse Binv, rounded to about four
// decimals, where LittleCMS takes the exact inverse: so ours is E times LittleCMS's with
// E = Binv B, and that must hold to 1e-5; against LittleCMS's own matrix the stored inverse
// leaves up to about 1e-4.  D50 and D65 in either order take the published matrices, which
// agree with the computed ones to about three decimals.
TEST(ClOracle, AdaptationMatchesLittleCmsBradford) {
  const float whites[][3] = {
      {0.9642f, 1.0f, 0.82491f},   // D50
      {0.95045f, 1.0f, 1.08905f},  // D65
      {1.0985f, 1.0f, 0.35585f},   // A
      {0.99072f, 1.0f, 0.85223f},  // D55
      {0.9f, 1.05f, 1.2f},
  };
  double e[3][3];  // row j, column i
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      e[j][i] = 0;
      for (int k = 0; k < 3; ++k) e[j][i] += double(inv_bradford_matrix[3 * k + j]) * bradford_matrix[3 * i + k];
    }
  Instance in;
  for (size_t a = 0; a < std::size(whites); ++a)
    for (size_t b = 0; b < std::size(whites); ++b) {
      SCOPED_TRACE(testing::Message() << a << " to " << b);
      const float* ws = whites[a];
      const float* wt = whites[b];
      LutSet set(4);
      std::memcpy(set.header.white, ws, sizeof whites[a]);
      Comp c(in, set, 8, 32, false, false, wt);
      const cmsCIEXYZ src{ws[0], ws[1], ws[2]}, dst{wt[0], wt[1], wt[2]};
      double lcms[3][3];  // row j, column i
      for (int i = 0; i < 3; ++i) {
        cmsCIEXYZ unit{i == 0 ? 1.0 : 0.0, i == 1 ? 1.0 : 0.0, i == 2 ? 1.0 : 0.0}, r;
        ASSERT_TRUE(cmsAdaptToIlluminant(&r, &src, &dst, &unit));
        lcms[0][i] = r.X, lcms[1][i] = r.Y, lcms[2][i] = r.Z;
      }
      const bool shortcut = (a == 0 && b == 1) || (a == 1 && b == 0);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          const double ours = c->adapt_matrix[3 * i + j];
          if (a == b) {
            EXPECT_EQ(ours, clt::kUnity[3 * i + j]);
            EXPECT_NEAR(ours, lcms[j][i], 1e-12);
            continue;
          }
          EXPECT_NEAR(ours, lcms[j][i], shortcut ? 1e-3 : 2e-4) << i << j;
          if (shortcut) continue;
          const double via = e[j][0] * lcms[0][i] + e[j][1] * lcms[1][i] + e[j][2] * lcms[2][i];
          EXPECT_NEAR(ours, via, 1e-5) << i << j;
        }
    }
}

}  // namespace
