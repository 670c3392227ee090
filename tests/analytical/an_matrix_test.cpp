// Bradford adaptation with black point compensation and the matrix set-up of a component.
#include <cmath>

#include "an_fixture.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an_pixel.h"

namespace {

// Pins the chromatic adaptation matrices and the matrices chosen for a pair of colour spaces. The
// adaptation tests compute one matrix at a time and compare it bit for bit with a stored table,
// hold it against known numbers, or push black and white through it with apply(). The last test
// builds a Matrices from each source and target pair and checks which of its arrays are filled and
// flagged valid. A zero black on both sides, kZero, leaves plain white adaptation.
const float kZero[3] = {0, 0, 0};

// The default tolerance of 0 demands exact equality, which suits matrices copied from a table. The
// streamed index names the element that failed.
void expect_matrix(const float* got, const float* want, float tol = 0) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
}

// out = M (v - ks) + kt
void apply(const float* m, const float* ks, const float* kt, const float* v, float* out) {
  float x = v[0] - ks[0], y = v[1] - ks[1], z = v[2] - ks[2];
  // mat3 changes x, y and z in place, so the source black must be taken off before this call and
  // the target black added after it.
  tav_an::mat3(m, x, y, z);
  out[0] = x + kt[0];
  out[1] = y + kt[1];
  out[2] = z + kt[2];
}

TEST(AnAdaptation, StoredShortcutsAndTheirBound) {
  float m[9];
  tav_calculate_chromatic_adaption_bpc_matrix(tav_an_white_d50, tav_an_white_d65, kZero, kZero, m);
  EXPECT_EQ(std::memcmp(m, tav_an_matrix_d50_to_d65, sizeof m), 0);
  EXPECT_EQ(m[0], 0.955556f);
  tav_calculate_chromatic_adaption_bpc_matrix(tav_an_white_d65, tav_an_white_d50, kZero, kZero, m);
  EXPECT_EQ(std::memcmp(m, tav_an_matrix_d65_to_d50, sizeof m), 0);

  // An X that is off by 1e-5 still selects the stored table, while 2e-5 forces the computation.
  // The results are so close (0.955556 against about 0.9555535 in m[0]) that only the byte
  // comparison tells the two paths apart.
  float ws[3] = {tav_an_white_d50[0] + 1e-5f, 1.0f, tav_an_white_d50[2]};
  tav_calculate_chromatic_adaption_bpc_matrix(ws, tav_an_white_d65, kZero, kZero, m);
  EXPECT_EQ(std::memcmp(m, tav_an_matrix_d50_to_d65, sizeof m), 0);
  ws[0] = tav_an_white_d50[0] + 2e-5f;
  tav_calculate_chromatic_adaption_bpc_matrix(ws, tav_an_white_d65, kZero, kZero, m);
  EXPECT_NE(std::memcmp(m, tav_an_matrix_d50_to_d65, sizeof m), 0);
  EXPECT_NEAR(m[0], 0.9555535f, 2e-4);  // the computed Bradford value
}

// The computed matrix against the published Bradford D65-to-D50 matrix (whites of the
// publication; the stored inverse is good to about 1e-4).
TEST(AnAdaptation, ComputedBradfordMatchesPublished) {
  const float d65[3] = {0.95047f, 1.0f, 1.08883f}, d50[3] = {0.96422f, 1.0f, 0.82521f};
  // clang-format off
  const float published[9] = {1.0478112f, 0.0295424f, -0.0092345f,
                              0.0228866f, 0.9904844f,  0.0150436f,
                             -0.0501270f, -0.0170491f, 0.7521316f};
  // clang-format on
  float m[9];
  tav_calculate_chromatic_adaption_bpc_matrix(d65, d50, kZero, kZero, m);
  // Elements run column by column, so m[0..2] is what X adds to X, Y and Z. For the D65 white, the
  // new X is 1.0478112 * 0.95047 + 0.0228866 - 0.0501270 * 1.08883 = 0.96422, the X of D50.
  expect_matrix(m, published, 3e-4f);
}

TEST(AnAdaptation, BlackPointCompensationMapsBlackAndWhite) {
  struct Case {
    float ws[3], wt[3], ks[3], kt[3];
  };
  // The cases are a source black alone with equal whites, unequal blacks on both sides with two
  // whites, and a target black alone with whites far from any daylight.
  const Case cases[] = {
      {{0.9642f, 1, 0.82491f}, {0.9642f, 1, 0.82491f}, {0.01f, 0.01f, 0.01f}, {0, 0, 0}},
      {{0.95045f, 1, 1.08905f}, {0.9642f, 1, 0.82491f}, {0.002f, 0.003f, 0.001f}, {0.01f, 0.008f, 0.012f}},
      {{1.1f, 1, 0.5f}, {0.9f, 1, 1.2f}, {0, 0, 0}, {0.02f, 0.02f, 0.02f}},
  };
  for (const Case& c : cases) {
    float m[9], out[3];
    tav_calculate_chromatic_adaption_bpc_matrix(c.ws, c.wt, c.ks, c.kt, m);
    // For v = ks the difference is zero, so the result is kt whatever the matrix holds. The white
    // below is what tests the matrix: it must take ws - ks to wt - kt.
    apply(m, c.ks, c.kt, c.ks, out);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.kt[k], 1e-6);
    apply(m, c.ks, c.kt, c.ws, out);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.wt[k], 1.5e-4);
  }
}

TEST(AnAdaptation, DegenerateWhiteOrBlackIsNotDefined) {
  const float white[3] = {0.9642f, 1, 0.82491f};
  EXPECT_TRUE(tav_an_adaption_defined(white, kZero));
  EXPECT_FALSE(tav_an_adaption_defined(white, white));  // every cone scale divides by zero
  // A white with a zero X is refused even though its Y and Z are positive and the black is zero.
  const float zero_x[3] = {0, 1, 0.82491f};
  EXPECT_FALSE(tav_an_adaption_defined(zero_x, kZero));
  const float nan_black[3] = {std::nanf(""), 0, 0};
  EXPECT_FALSE(tav_an_adaption_defined(white, nan_black));
  // A direct call with such a pair gives finite values (scale 1 in the empty cone).
  float m[9];
  tav_calculate_chromatic_adaption_bpc_matrix(white, tav_an_white_d65, white, kZero, m);
  for (float v : m) EXPECT_TRUE(std::isfinite(v));
}

// Runs the set-up once and keeps its results. The arrays start at zero, so one that the set-up
// leaves alone reads as zeros, as rgb does for XYZ to sRGB.
struct Matrices {
  float rgb[9] = {}, adapt[9] = {}, xyz[9] = {};
  uint8_t adapt_valid = 0, xyz_valid = 0;
  Matrices(const tav_an_cs* s, const tav_an_cs* t) {
    tav_an_set_matrix(s, t, rgb, adapt, xyz, &adapt_valid, &xyz_valid);
  }
};

TEST(AnSetMatrix, SetUpsOfTheSidePairs) {
  const tav_an_cs xyz = tav_analytical_xyz_d50, lab = tav_analytical_lab_d50;
  const tav_an_cs srgb = ant::body(TAV_AN_CS_SRGB), adobe = ant::body(TAV_AN_CS_ADOBE_RGB);
  const tav_an_cs linear = ant::body(TAV_AN_CS_LINEAR_SRGB), scrgb = ant::body(TAV_AN_CS_SCRGB);
  const float zero9[9] = {};
  {
    Matrices u(&xyz, &srgb);
    expect_matrix(u.adapt, tav_an_matrix_d50_to_d65);
    expect_matrix(u.xyz, tav_an_matrix_xyz_to_srgb);
    EXPECT_EQ(u.adapt_valid + u.xyz_valid, 2);
    expect_matrix(u.rgb, zero9);
  }
  {
    Matrices u(&srgb, &xyz);
    expect_matrix(u.adapt, tav_an_matrix_d65_to_d50);
    expect_matrix(u.xyz, tav_an_matrix_srgb_to_xyz);
  }
  {
    // Between two Lab sides rgb holds no matrix but the white, its reciprocals and three zeros,
    // and neither flag is set.
    Matrices u(&lab, &lab);
    EXPECT_EQ(u.adapt_valid + u.xyz_valid, 0);
    const float want[9] = {0.9642f, 1, 0.82491f, 1 / 0.9642f, 1, 1 / 0.82491f, 0, 0, 0};
    expect_matrix(u.rgb, want);
  }
  {
    // Both sides are D65, so no adaptation is needed and the two steps fold into one matrix. The
    // comparison is exact: the product must match mat3 applied to each column, float for float.
    Matrices u(&srgb, &adobe);
    EXPECT_EQ(u.adapt_valid + u.xyz_valid, 0);
    // Q after P, column by column.
    for (int i = 0; i < 3; ++i) {
      float c0 = tav_an_matrix_srgb_to_xyz[3 * i], c1 = tav_an_matrix_srgb_to_xyz[3 * i + 1],
            c2 = tav_an_matrix_srgb_to_xyz[3 * i + 2];
      tav_an::mat3(tav_an_matrix_xyz_to_adobe_rgb, c0, c1, c2);
      EXPECT_EQ(u.rgb[3 * i], c0);
      EXPECT_EQ(u.rgb[3 * i + 1], c1);
      EXPECT_EQ(u.rgb[3 * i + 2], c2);
    }
  }
  // Sides with the same primaries get the unit matrix even if their transfer curves differ, and a
  // null source counts as sRGB here.
  for (auto pair : {std::make_pair(&adobe, &adobe), std::make_pair(&srgb, &linear), std::make_pair(&scrgb, &srgb),
                    std::make_pair(static_cast<const tav_an_cs*>(nullptr), &srgb)}) {
    Matrices u(pair.first, pair.second);
    expect_matrix(u.rgb, tav_an_matrix_unity);
    EXPECT_EQ(u.adapt_valid + u.xyz_valid, 0);
  }
  // An RGB body's own white and black do not count: it is D65 with zero black.
  tav_an_cs odd = ant::body(TAV_AN_CS_SRGB, tav_an_white_d50);
  odd.black[0] = odd.black[1] = odd.black[2] = 0.05f;
  Matrices a(&odd, &xyz), b(&srgb, &xyz);
  expect_matrix(a.adapt, b.adapt);
  expect_matrix(a.xyz, b.xyz);
}

}  // namespace
