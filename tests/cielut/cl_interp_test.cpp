// The per-colour arithmetic: curve reading, the index rules of integer inputs, the output
// codings, and every LUT mode against the double-precision reference of the fixture.
#include <random>

#include "cl_fixture.h"

namespace {

using clt::Comp;
using clt::Instance;
using clt::LutSet;

tbc_color floats(std::initializer_list<float> ch) {
  tbc_color c{};
  c.bits = 32;
  int i = 1;
  for (float v : ch) c.f[i++] = v;
  c.count = static_cast<uint16_t>(ch.size());
  return c;
}

// Gray sets (mode 5, X = Y = Z = curve A1) read the first stage straight out: curve entries
// i + 10, so an entry shows which index was read.
TEST(ClCurves, FirstStageReadsTheIndexTheRulesGive) {
  struct Case {
    const char* what;
    int k, depth;
    uint32_t code;  // integer inputs
    float value;    // float inputs (depth 32)
    float want;
  };
  const Case cases[] = {
      {"float 0.5: halfway 127..128", 8, 32, 0, 0.5f, 137.5f},
      {"float 1.0: entry 255", 8, 32, 0, 1.0f, 265.0f},
      {"float 1.5: entry 255", 8, 32, 0, 1.5f, 265.0f},
      {"float -0.1: 26.5 e0 - 25.5 e1", 8, 32, 0, -0.1f, 26.5f * 10 - 25.5f * 11},
      {"16-bit 0x1280, 8-bit curves: halfway 0x12..0x13", 8, 16, 0x1280, 0, 0x12 + 10.5f},
      {"16-bit 0xFFFF, 8-bit curves: entry 255", 8, 16, 0xFFFF, 0, 265.0f},
      {"4-bit 0xA, 8-bit curves: entry 0xAA", 8, 4, 0xA, 0, 0xAA + 10},
      {"8-bit 0xAB, 12-bit curves: entry 0xAB0", 12, 8, 0xAB, 0, 0xAB0 + 10},
      {"1-bit 1, 4-bit curves: entry 15", 4, 1, 1, 0, 25},
      {"2-bit 2, 8-bit curves: entry 0xAA", 8, 2, 2, 0, 0xAA + 10},
  };
  Instance in;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    LutSet set(5, t.k);
    set.set_curve(0, [&](double x) { return x * static_cast<double>(set.entries() - 1) + 10; });
    Comp c(in, set, t.depth, 32);
    c.unity();
    tbc_color col = t.depth == 32 ? floats({t.value}) : ant::codes(t.depth, {static_cast<int>(t.code)});
    tav_cl_color_conv(c.c, &col, nullptr);
    EXPECT_FLOAT_EQ(col.f[1], t.want);
    // The bitmap kernel reads the same entry (a one-pixel row).
    uint8_t px[8] = {};
    if (t.depth == 32)
      std::memcpy(px, &t.value, 4);
    else if (t.depth == 16)
      std::memcpy(px, &t.code, 2);
    else
      px[0] = static_cast<uint8_t>(t.code << (8 - t.depth));
    float out[3];
    ASSERT_TRUE(tav_cl_pixseq(c.c, px, 0, reinterpret_cast<uint8_t*>(out), 0, 8, 12, 1, 1));
    EXPECT_FLOAT_EQ(out[0], t.want);
  }
}

// Output codings.  A gray set with unity matrix entries (vx, vy, vz) and input 1.0 gives
// exactly (vx, vy, vz) before the coding.
TEST(ClCoding, PcsAndPlainCodesOfGivenValues) {
  struct Case {
    const char* what;
    int depth;
    bool pcs;
    float v[3];
    uint32_t want[3];
  };
  const Case cases[] = {
      {"near the D50 white: snapped", 16, true, {0.9640f, 0.9996f, 0.8246f}, {0xFFFF, 0xFFFF, 0xFFFF}},
      {"1.0 away from white", 16, true, {1.0f, 0.5f, 0.2f}, {0x8000, 0x4000, 6554}},
      {"2.0 and above, negatives", 16, true, {2.0f, 7.0f, -0.1f}, {0xFFFF, 0xFFFF, 0}},
      {"just below the top", 16, true, {1.9999f, 0.0f, 1e-6f}, {65533, 0, 0}},
      {"8-bit 1.0, 0.5, 1.5", 8, false, {1.0f, 0.5f, 1.5f}, {255, 127, 255}},
      {"8-bit -0.2 and tiny", 8, false, {-0.2f, 1e-9f, 0.999f}, {0, 0, 255}},
      {"16-bit plain", 16, false, {1.0f, 0.5f, 0.25f}, {65535, 32767, 16383}},
      {"4-bit plain", 4, false, {1.0f, 0.5f, 0.1f}, {15, 7, 1}},
  };
  Instance in;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    LutSet set(5, 8);
    for (int j = 0; j < 3; ++j) set.header.matrix_a[j] = t.v[j];
    Comp c(in, set, 32, t.depth, false, t.pcs);
    c.unity();
    tbc_color col = floats({1.0f});
    tav_cl_color_conv(c.c, &col, nullptr);
    EXPECT_EQ(col.bits, t.depth);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(col.v[1 + j], t.want[j]) << j;
  }
}

TEST(ClCoding, AlphaCountsAndRescaling) {
  Instance in;
  LutSet set(4, 8);
  {
    Comp c(in, set, 8, 16, true);
    tbc_color col = ant::codes(8, {10, 20, 30}, 128);
    tav_cl_color_conv(c.c, &col, nullptr);
    EXPECT_EQ(col.count, 4);
    EXPECT_EQ(col.has_alpha, 1);
    EXPECT_EQ(col.v[0], static_cast<uint16_t>(128.0f / 255.0f * 65535.9921875f));
    tbc_color opaque = ant::codes(8, {10, 20, 30});  // no alpha: opaque
    tav_cl_color_conv(c.c, &opaque, nullptr);
    EXPECT_EQ(opaque.v[0], 65535);
  }
  Comp c(in, set, 8, 8, false);
  tbc_color col = ant::codes(8, {10, 20, 30}, 128);
  tav_cl_color_conv(c.c, &col, nullptr);
  EXPECT_EQ(col.count, 3);
  EXPECT_EQ(col.has_alpha, 0);
}

// Every mode against the reference at random points inside and beyond the range and on grid
// nodes, with curves, matrices and grids that make every stage show.  Modes 4 and 5 have
// neither B curves nor a usable matrix B (not a number): reading them would show.
TEST(ClModes, EveryModeMatchesTheReference) {
  std::mt19937 rng(20);
  std::uniform_real_distribution<double> u(-0.2, 1.2);
  std::uniform_int_distribution<int> byte(0, 255);
  Instance in;
  for (int mode = 0; mode <= 5; ++mode) {
    for (int points : {2, 5, 9}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", points " << points);
      LutSet set(mode, 10, points);
      set.set_curve(0, [](double x) { return std::pow(std::max(x, 0.0), 2.2); });
      set.set_curve(1, [](double x) { return 0.1 + 0.8 * x * x; });
      set.set_curve(2, [](double x) { return x * (2 - x); });
      for (int t : clt::family_curves(mode))
        if (t >= 3) set.set_curve(t, [t](double x) { return std::sqrt(std::max(x, 0.0)) * (0.5 + 0.1 * t); });
      // Grid inputs stay near the grid.
      for (int t = 6; t < 10; ++t)
        if (!set.curves[t].empty()) set.set_curve(t, [](double x) { return 0.05 + 0.9 * std::sqrt(std::max(x, 0.0)); });
      // Matrix A keeps the second curves' inputs below 1, for the reason given for the grid
      // inputs below.
      std::uniform_real_distribution<double> ua(-0.05, 0.33);
      for (int i = 0; i < 9; ++i) {
        set.header.matrix_a[i] = static_cast<float>(mode >= 4 ? u(rng) : ua(rng));
        set.header.matrix_b[i] = mode >= 4 ? NAN : static_cast<float>(u(rng));
      }
      for (uint8_t& b : set.grid) b = static_cast<uint8_t>(byte(rng));
      Comp c(in, set, 32, 32);
      c.unity();
      const int n = clt::mode_inputs(mode);
      for (int trial = 0; trial < 400; ++trial) {
        double x[4];
        // Grid modes read inside 0..1: beyond it a first curve reads (1 - f) c[i] + f c[j] with
        // f growing with the distance, whose single-precision rounding (f times an entry) the
        // grid then multiplies past any useful bound.
        for (int k = 0; k < 4; ++k)
          x[k] = trial < 40 ? double(std::uniform_int_distribution<int>(0, points - 1)(rng)) / (points - 1)
                 : clt::grid_inputs(mode) ? std::clamp(u(rng), 0.0, 1.0)
                                          : u(rng);
        tbc_color col{};
        col.bits = 32;
        col.count = static_cast<uint16_t>(n);
        for (int k = 0; k < n; ++k) col.f[1 + k] = static_cast<float>(x[k]);
        for (int k = 0; k < n; ++k) x[k] = col.f[1 + k];  // the float the component reads
        tav_cl_color_conv(c.c, &col, nullptr);
        double want[3];
        clt::ref_eval(set, x, want);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(col.f[1 + j], want[j], 2e-5 * (1 + std::fabs(want[j]))) << trial;
      }
      if (mode == 3) {  // the exported 4-D interpolation on its own
        for (int trial = 0; trial < 100; ++trial) {
          float a[4], got[3];
          double ad[4], want[3];
          for (int k = 0; k < 4; ++k) ad[k] = a[k] = static_cast<float>(u(rng));
          tav_4d_interp(set.grid.data(), set.header.grid_points, a, got);
          clt::ref_simplex(set, ad, want);
          for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[j], want[j], 1e-5);
        }
      }
    }
  }
}

// The set's black point is subtracted before the adaptation and the target black (0) is where
// it lands: a set whose black is its own lowest output gives 0 there.
TEST(ClModes, BlackPointMapsToZero) {
  Instance in;
  LutSet set(5, 8);
  set.set_curve(0, [](double x) { return 0.02 + 0.98 * x; });
  for (int j = 0; j < 3; ++j) set.header.black[j] = 0.02f * clt::kD50[j];
  std::memcpy(set.header.matrix_a, clt::kD50, sizeof clt::kD50);
  Comp c(in, set, 8, 32);
  tbc_color black = ant::codes(8, {0}), white = ant::codes(8, {255});
  tav_cl_color_conv(c.c, &black, nullptr);
  tav_cl_color_conv(c.c, &white, nullptr);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(black.f[1 + j], 0.0, 1e-6);
    // The white lands on the white up to the rounding of the stored inverse Bradford matrix.
    EXPECT_NEAR(white.f[1 + j], clt::kD50[j], 1e-4);
  }
}

}  // namespace
