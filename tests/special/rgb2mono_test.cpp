// RGB-to-gray by weights: every mode at every depth, interleaved and planar, against the
// weighted sum worked out in double precision (the library sums in single precision, so a sum
// that lies within float error of a rounding half may go either way); exhaustively over every
// 8-bit colour; the transform's creation and refusals, the ticket setter's check and the test
// that decides whether the conversion applies.

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "special_fixture.h"
#include "tav-converter/tav-transform/tav_transform_rgb2mono.h"

namespace {

// The decimal weights of each mode, as floats.
const float kModes[3][3] = {{0.21f, 0.72f, 0.07f}, {0.3125f, 0.5625f, 0.125f}, {0.33333f, 0.33334f, 0.33333f}};

// The weights are floats widened to double, so the reference uses the same weights as the library.
// A 24-bit weight times a 16-bit code fits a double exactly, which leaves the reference far more
// precise than a float sum.
double exact_sum(const float* w, double r, double g, double b) { return r * w[0] + g * w[1] + b * w[2]; }

// Whether the library's code is the rounding of the exact sum, saturated to 0..max.  Within
// float error of a half either neighbour is right.
bool acceptable_code(uint32_t got, double exact, uint32_t max) {
  // The margin grows with the sum because float error does: about 0.00012 at 255 and 0.031 at
  // 65535. The added 1 keeps it above zero for sums near 0.
  const double margin = 4.0 * (std::fabs(exact) + 1.0) * FLT_EPSILON;
  // Rounds halves up and clamps while still in double, since converting a negative double to
  // uint32_t is undefined.
  const auto code = [&](double x) { return uint32_t(std::fmin(std::fmax(std::floor(x + 0.5), 0.0), double(max))); };
  // With an exact sum of 53.50001 the margin is about 0.000026, so 53 and 54 both pass; at 53.55
  // only 54 does.
  return got == code(exact) || got == code(exact - margin) || got == code(exact + margin);
}
bool acceptable_float(float got, double exact) {
  // Float output has no rounding step, so one tolerance is enough: about 0.00000095 at a sum of
  // 1.0.
  return std::fabs(double(got) - exact) <= 4.0 * (std::fabs(exact) + 1.0) * FLT_EPSILON;
}

// The range runs past 0 and 1 at both ends, so an applier that clamped float samples would be
// noticed.
float random_float(std::mt19937& rng) { return std::uniform_real_distribution<float>(-0.2f, 1.3f)(rng); }

// Fills a buffer with random codes (or floats).
void fill(std::vector<uint8_t>& buf, int d, std::mt19937& rng) {
  if (d != 32) {
    for (auto& b : buf) b = uint8_t(rng());
    return;
  }
  // k counts bytes while put_float takes a bit position, hence the factor 8. A tail shorter than
  // four bytes is left as it was.
  for (size_t k = 0; k + 4 <= buf.size(); k += 4) spx::put_float(buf.data(), int64_t(k) * 8, random_float(rng));
}

// Expected target for one pixel: its gray (the library's own value where it is acceptable, so
// the buffers can be compared whole, neighbouring bits included) and its alpha copied.
struct Expect {
  const float* w;
  int d;
  int failures = 0;
  // Positions are bit offsets from the matching base pointer, so one routine serves both layouts:
  // interleaved callers pass the same row four times with positions d apart, planar callers pass
  // separate planes. The want buffer must start as a copy of the target before the call, because
  // only the pixel's own samples are written here.
  void pixel(const uint8_t* const src[4], const int64_t sp[4], const uint8_t* got_gray, int64_t gp, uint8_t* want,
             int64_t wp, bool alpha, uint8_t* want_alpha, int64_t wap) {
    if (d == 32) {
      const double exact =
          exact_sum(w, spx::get_float(src[0], sp[0]), spx::get_float(src[1], sp[1]), spx::get_float(src[2], sp[2]));
      const float got = spx::get_float(got_gray, gp);
      // A wrong result is replaced by the reference value, which differs from it, so the caller's
      // whole-buffer comparison fails.
      spx::put_float(want, wp, acceptable_float(got, exact) ? got : float(exact));
      if (alpha) spx::put_float(want_alpha, wap, spx::get_float(src[3], sp[3]));
      return;
    }
    const uint32_t max = d == 16 ? 65535u : (1u << d) - 1;
    const double exact = exact_sum(w, spx::get_sample(src[0], sp[0], d), spx::get_sample(src[1], sp[1], d),
                                   spx::get_sample(src[2], sp[2], d));
    const uint32_t got = spx::get_sample(got_gray, gp, d);
    // The fallback needs no clamp: the weights used with this struct are positive and add up to
    // about 1, so the rounded sum stays within the code range.
    spx::put_sample(want, wp, d, acceptable_code(got, exact, max) ? got : uint32_t(std::floor(exact + 0.5)));
    // Alpha must come through bit for bit, with no tolerance. Without alpha, the fourth source and
    // the alpha target may be null, so neither is touched.
    if (alpha) spx::put_sample(want_alpha, wap, d, spx::get_sample(src[3], sp[3], d));
  }
};

constexpr int kDepths[] = {1, 2, 4, 8, 16, 32};
// An odd width makes the low depths end inside a byte: 37 one-bit grays take 5 bytes and leave 3
// spare bits.
constexpr int kWidth = 37, kRows = 4;

// Every mode, depth and alpha setting: f(transform with the mode's weights, depth, alpha, a
// generator seeded for the case).
template <typename F>
void each_case(uint32_t seed, F&& f) {
  // Runs 3 x 6 x 2 = 36 cases. Each takes the next seed, so a case keeps its data from run to run
  // as long as the loop order stays the same.
  for (int mode = 0; mode < 3; ++mode)
    for (int d : kDepths)
      for (bool alpha : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode << " depth " << d << (alpha ? " alpha" : ""));
        transform_rgb2mono m{};
        std::memcpy(m.weights, kModes[mode], sizeof m.weights);
        std::mt19937 rng(seed++);
        // A failed ASSERT inside f returns from f alone, so the remaining cases still run.
        f(m, d, alpha, rng);
      }
}

TEST(RgbToGray, InterleavedEveryModeAndDepthWithAndWithoutAlpha) {
  each_case(1, [](transform_rgb2mono& m, int d, bool alpha, std::mt19937& rng) {
    const int64_t in_px = int64_t(alpha ? 4 : 3) * d, out_px = int64_t(alpha ? 2 : 1) * d;
    // The source rows carry 3 spare bytes and the target rows none, so a mix-up of the two strides
    // shows. At depth 1 without alpha they are 14 + 3 = 17 and 5 bytes.
    const int32_t src_stride = spx::bytes_for(kWidth * in_px) + 3, dst_stride = spx::bytes_for(kWidth * out_px);
    std::vector<uint8_t> src(size_t(kRows) * src_stride), dst(size_t(kRows) * dst_stride, 0xC3);
    fill(src, d, rng);
    // Copied before the conversion, so the spare bits at each row's end are expected to keep the
    // 0xC3 pattern.
    std::vector<uint8_t> want = dst;
    ASSERT_TRUE(tav_transform_rgb2mono_pixseq_bitmap(&m, src.data(), dst.data(), src_stride, dst_stride, kWidth, kRows,
                                                     d, alpha));
    Expect e{m.weights, d};
    for (int64_t r = 0; r < kRows; ++r)
      for (int64_t j = 0; j < kWidth; ++j) {
        const uint8_t* s = src.data() + r * src_stride;
        const uint8_t* planes[4] = {s, s, s, s};
        // Without alpha the fourth position already belongs to the next pixel; pixel() does not
        // read it then.
        const int64_t sp[4] = {j * in_px, j * in_px + d, j * in_px + 2 * d, j * in_px + 3 * d};
        const int64_t gp = j * out_px;
        e.pixel(planes, sp, dst.data() + r * dst_stride, gp, want.data() + r * dst_stride, gp, alpha,
                want.data() + r * dst_stride, gp + d);
      }
    EXPECT_TRUE(dst == want);
  });
}

TEST(RgbToGray, PlanarEveryModeAndDepthEachPlaneByItsOwnStep) {
  each_case(50, [](transform_rgb2mono& m, int d, bool alpha, std::mt19937& rng) {
    const int ns = alpha ? 4 : 3, nd = alpha ? 2 : 1;
    int32_t src_steps[4], dst_steps[2];
    // Source steps are 2, 3, 2 and 3 samples and target steps 1 and 2, so using one plane's step
    // for another lands on the wrong samples.
    for (int c = 0; c < ns; ++c) src_steps[c] = d * (2 + c % 2);
    for (int c = 0; c < nd; ++c) dst_steps[c] = d * (1 + c);
    // Rows are sized for the widest step, 3 samples in the source and 2 in the target, so every
    // plane fits whatever its own step.
    const int32_t src_row = spx::bytes_for(int64_t(kWidth) * 3 * d) + 1;
    const int32_t dst_row = spx::bytes_for(int64_t(kWidth) * 2 * d);
    std::vector<std::vector<uint8_t>> src(ns), dst(nd);
    uint8_t* sp[4] = {};
    uint8_t* dp[2] = {};
    for (int c = 0; c < ns; ++c) {
      src[c].resize(size_t(kRows) * src_row);
      fill(src[c], d, rng);
      sp[c] = src[c].data();
    }
    for (int c = 0; c < nd; ++c) {
      dst[c].assign(size_t(kRows) * dst_row, 0x3C);
      dp[c] = dst[c].data();
    }
    // Taken before the call: the samples skipped by the alpha plane's double step must still hold
    // 0x3C afterwards.
    auto want = dst;
    ASSERT_TRUE(tav_transform_rgb2mono_planar_bitmap(&m, sp, dp, src_row, dst_row, src_steps, dst_steps, kWidth, kRows,
                                                     d, alpha));
    Expect e{m.weights, d};
    for (int64_t r = 0; r < kRows; ++r)
      for (int64_t j = 0; j < kWidth; ++j) {
        const uint8_t* planes[4] = {};
        int64_t at[4] = {};
        for (int c = 0; c < ns; ++c) {
          planes[c] = src[c].data() + r * src_row;
          at[c] = j * src_steps[c];
        }
        // Without alpha there is no second target plane, so want[1] must not be indexed.
        uint8_t* alpha_row = alpha ? want[1].data() + r * dst_row : nullptr;
        e.pixel(planes, at, dst[0].data() + r * dst_row, j * dst_steps[0], want[0].data() + r * dst_row,
                j * dst_steps[0], alpha, alpha_row, alpha ? j * dst_steps[1] : 0);
      }
    for (int c = 0; c < nd; ++c) EXPECT_TRUE(dst[c] == want[c]) << "plane " << c;
  });
}

TEST(RgbToGray, EveryEightBitColourInEveryMode) {
  // One row holds every green and blue pair for a single red, so 256 rows cover all 16,777,216
  // colours of a mode.
  std::vector<uint8_t> src(65536 * 3), dst(65536);
  for (int mode = 0; mode < 3; ++mode) {
    const float* w = kModes[mode];
    int bad = 0;
    for (uint32_t r = 0; r < 256; ++r) {
      for (uint32_t gb = 0; gb < 65536; ++gb) {
        src[gb * 3] = uint8_t(r);
        // The high byte of gb is green and the low byte blue: 0x1234 gives green 0x12 and blue
        // 0x34.
        src[gb * 3 + 1] = uint8_t(gb >> 8);
        src[gb * 3 + 2] = uint8_t(gb);
      }
      ASSERT_TRUE(tav_transform_rgb2mono_pixseq_scanline(w, src.data(), dst.data(), 8, 65536, 0));
      for (uint32_t gb = 0; gb < 65536; ++gb) {
        const double exact = exact_sum(w, r, gb >> 8, gb & 255);
        // bad goes up for every wrong colour, but only the first five are printed; the count is
        // checked once the mode is done.
        if (!acceptable_code(dst[gb], exact, 255) && bad++ < 5)
          ADD_FAILURE() << "mode " << mode << " (" << r << ", " << (gb >> 8) << ", " << (gb & 255) << ") gave "
                        << int(dst[gb]) << ", exact " << exact;
      }
    }
    EXPECT_EQ(bad, 0) << "mode " << mode;
  }
}

TEST(RgbToGray, WorkedValuesSaturationAndInPlaceRows) {
  const auto gray8 = [](int mode, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t px[3] = {r, g, b}, out = 0;
    EXPECT_TRUE(tav_transform_rgb2mono_pixseq_scanline(kModes[mode], px, &out, 8, 1, 0));
    return int(out);
  };
  EXPECT_EQ(gray8(0, 255, 255, 255), 255);
  EXPECT_EQ(gray8(0, 255, 0, 0), 54);  // 53.55
  // 255 x 0.5625 = 143.4375, which rounds down.
  EXPECT_EQ(gray8(1, 0, 255, 0), 143);
  uint16_t full[3] = {65535, 65535, 65535}, g16 = 0;
  ASSERT_TRUE(tav_transform_rgb2mono_pixseq_scanline(kModes[2], reinterpret_cast<uint8_t*>(full),
                                                     reinterpret_cast<uint8_t*>(&g16), 16, 1, 0));
  EXPECT_EQ(g16, 65535);
  // Floats are summed, neither rounded nor clamped.
  float f[6] = {1.0f, 1.0f, 1.0f, 2.0f, 2.0f, 2.0f}, fg[2] = {};
  ASSERT_TRUE(tav_transform_rgb2mono_pixseq_scanline(kModes[0], reinterpret_cast<uint8_t*>(f),
                                                     reinterpret_cast<uint8_t*>(fg), 32, 2, 0));
  // The sum is rebuilt in single precision in the order red, green, blue. The comparison is exact,
  // so a change in the library's order of additions could break it.
  float sum = 1.0f * kModes[0][0];
  sum = sum + 1.0f * kModes[0][1];
  sum = sum + 1.0f * kModes[0][2];
  EXPECT_EQ(fg[0], sum);
  EXPECT_NEAR(fg[0], 1.0f, FLT_EPSILON);
  EXPECT_NEAR(fg[1], 2.0f, 2 * FLT_EPSILON);
  // A 4-bit RGBA pixel keeps its alpha code in the gray-and-alpha byte.
  uint8_t rgba[2] = {0xF0, 0x0B}, ga = 0;
  // The nibbles are red 15, green 0, blue 0 and alpha 11; gray goes into the high nibble of the
  // target and alpha into the low one, giving 0x5B.
  ASSERT_TRUE(tav_transform_rgb2mono_pixseq_scanline(kModes[1], rgba, &ga, 4, 1, 1));
  EXPECT_EQ(ga, (5 << 4) | 0xB);  // 15 x 5/16 = 4.69

  // Weights that leave the code range saturate instead of wrapping.
  const float heavy[3] = {1.0f, 1.0f, 1.0f}, negative[3] = {-1.0f, 0.0f, 0.0f};
  uint8_t white[3] = {255, 255, 255}, out = 7;
  ASSERT_TRUE(tav_transform_rgb2mono_pixseq_scanline(heavy, white, &out, 8, 1, 0));
  // The sum is 765; keeping just its low byte would give 253.
  EXPECT_EQ(out, 255);
  ASSERT_TRUE(tav_transform_rgb2mono_pixseq_scanline(negative, white, &out, 8, 1, 0));
  EXPECT_EQ(out, 0);

  // In place: gray rows of their own stride written over the RGB rows they come from.
  constexpr int W = 9, H = 3, S = W * 3 + 2, D = W;
  std::vector<uint8_t> buf(H * S), orig;
  std::mt19937 rng(5);
  for (auto& b : buf) b = uint8_t(rng());
  // The call overwrites its own source, so the expected grays have to come from a copy.
  orig = buf;
  transform_rgb2mono m{};
  std::memcpy(m.weights, kModes[0], sizeof m.weights);
  // Gray j of row r goes to byte 9r + j and its colour starts at 29r + 3j, so a write never lands
  // beyond the pixel it comes from, and working forwards leaves unread pixels intact.
  ASSERT_TRUE(tav_transform_rgb2mono_pixseq_bitmap(&m, buf.data(), buf.data(), S, D, W, H, 8, 0));
  for (int r = 0; r < H; ++r)
    for (int j = 0; j < W; ++j) {
      const uint8_t* p = orig.data() + r * S + j * 3;
      EXPECT_TRUE(acceptable_code(buf[r * D + j], exact_sum(m.weights, p[0], p[1], p[2]), 255)) << r << "," << j;
    }

  // Depths no applier serves write nothing.
  uint8_t keep = 0x5A;
  for (int depth : {0, 3, 12, 24})
    EXPECT_FALSE(tav_transform_rgb2mono_pixseq_scanline(kModes[0], white, &keep, depth, 1, 0)) << depth;
  uint8_t* planes[4] = {white, white, white, nullptr};
  uint8_t* targets[2] = {&keep, nullptr};
  const int32_t steps[4] = {8, 8, 8, 8};
  EXPECT_FALSE(tav_transform_rgb2mono_planar_scanline(kModes[0], planes, targets, steps, steps, 7, 1, 0));
  // Depth 8 is valid here, so the refusal comes from the null alpha planes alone.
  EXPECT_FALSE(tav_transform_rgb2mono_planar_scanline(kModes[0], planes, targets, steps, steps, 8, 1, 1))
      << "alpha planes missing";
  EXPECT_EQ(keep, 0x5A);
}

TEST(RgbToGray, CreationTakesTheWeightsOfTheObjectTypesModeAndRefusesUndefinedOnes) {
  spx::Ticket tk;
  const uint32_t modes[4] = {0, 1, 2, 0};
  // Object types are single bits that pick the entry of modes: 1, 2, 4 and 8 read entries 0, 1, 2
  // and 3, so type 8 gets mode 0.
  for (auto [obj_type, mode] : {std::pair{1, 0}, std::pair{2, 1}, std::pair{4, 2}, std::pair{8, 0}}) {
    transform_rgb2mono* m = nullptr;
    ASSERT_TRUE(tav_transform_create_rgb2mono(tk.t, modes, obj_type, &m));
    EXPECT_EQ(m->base.kind, uint32_t(TAV_TRANSFORM_KIND_RGB_TO_GRAY));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m->weights[c], kModes[mode][c]) << obj_type;
    tav_transform_destroy_rgb2mono(tk.t, m);
  }
  float w[3] = {9, 9, 9};
  EXPECT_FALSE(tav_transform_rgb2mono_get_coef(3, w));
  // A refused mode leaves the caller's weights as they were.
  EXPECT_EQ(w[0], 9.0f);

  // A marker that is never dereferenced: every refusal below must leave the output pointer alone.
  transform_rgb2mono* const sentinel = reinterpret_cast<transform_rgb2mono*>(0x10);
  transform_rgb2mono* m = sentinel;
  const int64_t live = tk.in.live();
  // Type 3 has two bits set and so names no single entry.
  EXPECT_FALSE(tav_transform_create_rgb2mono(tk.t, modes, 3, &m));
  EXPECT_EQ(tk.code1(), 1u);
  EXPECT_EQ(tk.code2(), 3u);
  const uint32_t undefined[4] = {0, 3, 0, 0xFFFFFFFFu};
  // These types select the entries 3 and 0xFFFFFFFF. The second code is 3 for both, so it does not
  // carry the mode itself.
  for (int obj_type : {2, 8}) {
    EXPECT_FALSE(tav_transform_create_rgb2mono(tk.t, undefined, obj_type, &m));
    EXPECT_NE(tk.message().find("Invalid RGB to gray mode"), std::string::npos);
    EXPECT_EQ(tk.code2(), 3u);
  }
  // Makes the next allocation fail, which reaches the path where the modes are fine but the record
  // cannot be had.
  TMM_test_fail_nth(tk.in.mem, 1);
  EXPECT_FALSE(tav_transform_create_rgb2mono(tk.t, modes, 1, &m));
  EXPECT_NE(tk.message().find("transform_rgb2mono could not be allocated"), std::string::npos);
  EXPECT_EQ(tk.code2(), 1u);
  // Here the wait for the allocator semaphore times out instead; this failure is looked for in the
  // log.
  TOS_test_script_nth(tk.in.os, TOS_TEST_WAIT, 1, TOS_SEM_RES_TIMEOUT);
  EXPECT_FALSE(tav_transform_create_rgb2mono(tk.t, modes, 1, &m));
  EXPECT_TRUE(tk.in.logged("Could not get memory sempahore to calloc memory"));
  EXPECT_EQ(m, sentinel);
  // The block count is back where it was before the refusals, so none of them leaked.
  EXPECT_EQ(tk.in.live(), live);
}

TEST(RgbToGray, TheTicketSetterRefusesAModeWithoutWeights) {
  spx::Ticket tk;
  ASSERT_TRUE(tav_cticket_set_rgb_to_mono_params(tk.t, nullptr, 2, 1, 0, 2));
  // Only the last mode is undefined. The first three are valid and differ from the stored ones, so
  // storing them before the check would show in the comparison below.
  EXPECT_FALSE(tav_cticket_set_rgb_to_mono_params(tk.t, nullptr, 0, 0, 0, 3));
  EXPECT_NE(tk.message().find("Invalid RGB to gray mode"), std::string::npos);
  EXPECT_EQ(tk.code1(), 1u);
  EXPECT_EQ(tk.code2(), 3u);
  const uint32_t kept[4] = {2, 1, 0, 2};
  EXPECT_EQ(std::memcmp(tk.t->settings.rgb_to_mono, kept, sizeof kept), 0);
}

TEST(RgbToGray, AppliesToAnRgbSourceAndAGrayTargetWithTheTicketsCsd) {
  tkt::TestCsd rgb, gray, cmyk, device, device_cmyk;
  rgb->cp_Format = TAV_CS_FORMAT_RGB | TAV_CSD_VALIDATED;
  gray->cp_Format = TAV_CS_FORMAT_GRAY | TAV_CSD_VALIDATED;
  cmyk->cp_Format = TAV_CS_FORMAT_CMYK;
  device->cp_Format = TAV_CS_FORMAT_RGB | TAV_CSD_VALIDATED;
  device.d.csd_NumBaseChans = 3;
  device_cmyk->cp_Format = TAV_CS_FORMAT_CMYK | TAV_CSD_VALIDATED;  // no RGB stage
  device_cmyk.d.csd_NumBaseChans = 4;
  struct Case {
    CsdPointer *src, *dst, *csd;
    uint8_t want;
  };
  // The first case is the one that applies; each of the others changes a single argument of it, so
  // each refusal has one cause.
  const Case cases[] = {
      {rgb.get(), gray.get(), device.get(), 1},      {rgb.get(), gray.get(), nullptr, 0},
      {gray.get(), gray.get(), device.get(), 0},     {rgb.get(), cmyk.get(), device.get(), 0},
      {rgb.get(), rgb.get(), device.get(), 0},       {nullptr, gray.get(), device.get(), 0},
      {rgb.get(), gray.get(), device_cmyk.get(), 0},
  };
  for (const Case& c : cases) {
    // Starts at neither 0 nor 1, so a call that leaves the flag unwritten fails the check.
    uint8_t flag = 7;
    tav_transform_is_rgb2mono(c.src, c.dst, c.csd, &flag);
    EXPECT_EQ(flag, c.want) << (&c - cases);
  }
}

}  // namespace
