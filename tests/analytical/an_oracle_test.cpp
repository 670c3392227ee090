// The analytical conversions against LittleCMS on its built-in sRGB, Lab D50 and XYZ profiles
// and on profiles built from the published Adobe RGB (1998) and linear sRGB (scRGB) primaries.
#include <lcms2.h>

#include <cmath>
#include <random>
#include <vector>

#include "an_fixture.h"

namespace {

using ant::Comp;
using ant::Instance;
using namespace ant;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kStep = 97;  // sanitizer builds sample the 8-bit cube
#else
constexpr uint32_t kStep = 1;
#endif

struct Transform {
  cmsHPROFILE a, b;
  cmsHTRANSFORM t;
  Transform(cmsHPROFILE pa, cmsUInt32Number fa, cmsHPROFILE pb, cmsUInt32Number fb) : a(pa), b(pb) {
    t = cmsCreateTransform(a, fa, b, fb, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  }
  ~Transform() {
    cmsDeleteTransform(t);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
  }
};

cmsHPROFILE rgb_profile(const cmsCIExyYTRIPLE& primaries, double gamma) {
  cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  cmsToneCurve* g = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {g, g, g};
  cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(g);
  return p;
}
const cmsCIExyYTRIPLE kAdobePrimaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
const cmsCIExyYTRIPLE kSrgbPrimaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};

// dE76 against the reference brought into the range the Lab coding holds (a*, b* -128 to 127).
double de76(const uint16_t* ours, cmsCIELab ref) {
  ref.a = std::clamp(ref.a, -128.0, 127.0);
  ref.b = std::clamp(ref.b, -128.0, 127.0);
  const double l = ours[0] / 65535.0 * 100, a = ours[1] / 65535.0 * 255 - 128, b = ours[2] / 65535.0 * 255 - 128;
  return std::sqrt((l - ref.L) * (l - ref.L) + (a - ref.a) * (a - ref.a) + (b - ref.b) * (b - ref.b));
}

// The worst dE76 of an 8-bit RGB source to Lab 16 over the 8-bit cube.
double worst_de(const Comp& c, cmsHTRANSFORM ref) {
  constexpr int kRow = 4096;
  std::vector<uint8_t> src(3 * kRow);
  std::vector<uint16_t> lab(3 * kRow);
  std::vector<cmsCIELab> want(kRow);
  double worst = 0;
  for (uint64_t first = 0; first < (1u << 24); first += static_cast<uint64_t>(kRow) * kStep) {
    int n = 0;
    for (; n < kRow && first + static_cast<uint64_t>(n) * kStep < (1u << 24); ++n) {
      const uint32_t v = static_cast<uint32_t>(first + static_cast<uint64_t>(n) * kStep);
      src[3 * n] = static_cast<uint8_t>(v >> 16);
      src[3 * n + 1] = static_cast<uint8_t>(v >> 8);
      src[3 * n + 2] = static_cast<uint8_t>(v);
    }
    c->pixseq_kernel(c.c, src.data(), 0, reinterpret_cast<uint8_t*>(lab.data()), 0, 0, 0, n, 1);
    cmsDoTransform(ref, src.data(), want.data(), n);
    for (int i = 0; i < n; ++i) worst = std::max(worst, de76(&lab[3 * i], want[i]));
  }
  return worst;
}

TEST(AnOracle, SrgbToLabWithinATenthOfDeltaE) {
  Instance in;
  Comp c(in, {&kSrgb, 0, 8}, {&kLab, 0, 16});
  Transform ref(cmsCreate_sRGBProfile(), TYPE_RGB_8, cmsCreateLab4Profile(nullptr), TYPE_Lab_DBL);
  EXPECT_LE(worst_de(c, ref.t), 0.1);
}

TEST(AnOracle, AdobeRgbToLab) {
  Instance in;
  Comp c(in, {&kAdobe, 0, 8}, {&kLab, 0, 16});
  Transform ref(rgb_profile(kAdobePrimaries, 563.0 / 256.0), TYPE_RGB_8, cmsCreateLab4Profile(nullptr), TYPE_Lab_DBL);
  EXPECT_LE(worst_de(c, ref.t), 0.11);
}

// XYZ D50 (16-bit, 1.0 at 65535) to sRGB 8-bit: within one code of LittleCMS from the same XYZ.
TEST(AnOracle, XyzToSrgbWithinOneCode) {
  Instance in;
  Comp c(in, {&kXyz, 0, 16}, {&kSrgb, 0, 8});
  Transform to_xyz(cmsCreate_sRGBProfile(), TYPE_RGB_8, cmsCreateXYZProfile(), TYPE_XYZ_DBL);
  Transform ref(cmsCreateXYZProfile(), TYPE_XYZ_DBL, cmsCreate_sRGBProfile(), TYPE_RGB_8);
  std::mt19937 rng(3);
  constexpr int kN = 200000;
  std::vector<uint8_t> rgb(3 * kN), ours(3 * kN), theirs(3 * kN);
  for (auto& v : rgb) v = static_cast<uint8_t>(rng());
  std::vector<cmsCIEXYZ> xyz(kN);
  cmsDoTransform(to_xyz.t, rgb.data(), xyz.data(), kN);
  std::vector<uint16_t> codes(3 * kN);
  for (int i = 0; i < kN; ++i) {
    const double v[3] = {xyz[i].X, xyz[i].Y, xyz[i].Z};
    for (int j = 0; j < 3; ++j) {
      codes[3 * i + j] = static_cast<uint16_t>(std::lround(std::clamp(v[j], 0.0, 1.0) * 65535));
    }
    xyz[i] = {codes[3 * i] / 65535.0, codes[3 * i + 1] / 65535.0, codes[3 * i + 2] / 65535.0};
  }
  c->pixseq_kernel(c.c, reinterpret_cast<uint8_t*>(codes.data()), 0, ours.data(), 0, 0, 0, kN, 1);
  cmsDoTransform(ref.t, xyz.data(), theirs.data(), kN);
  int worst = 0;
  for (int i = 0; i < 3 * kN; ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
  EXPECT_LE(worst, 1);
}

// sRGB to Adobe RGB (1998) at 8 bits, and linear sRGB floats (scRGB) to sRGB 8-bit.
TEST(AnOracle, RgbToRgb) {
  Instance in;
  std::mt19937 rng(4);
  constexpr int kN = 200000;
  {
    Comp c(in, {&kSrgb, 0, 8}, {&kAdobe, 0, 8});
    Transform ref(cmsCreate_sRGBProfile(), TYPE_RGB_8, rgb_profile(kAdobePrimaries, 563.0 / 256.0), TYPE_RGB_8);
    std::vector<uint8_t> src(3 * kN), ours(3 * kN), theirs(3 * kN);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    c->pixseq_kernel(c.c, src.data(), 0, ours.data(), 0, 0, 0, kN, 1);
    cmsDoTransform(ref.t, src.data(), theirs.data(), kN);
    int worst = 0, worst_light = 0;
    for (int i = 0; i < 3 * kN; ++i) {
      const int d = std::abs(ours[i] - theirs[i]);
      worst = std::max(worst, d);
      if (theirs[i] >= 48) worst_light = std::max(worst_light, d);
    }
    EXPECT_LE(worst_light, 1);
    // Dark codes: the first entry of the 12-bit Adobe encoding table spans 255 (1/4096)^(256/563),
    // about 5.9 codes, and the specified look-up truncates into it.
    EXPECT_LE(worst, 6);
  }
  {
    Comp c(in, {&kScrgb, 0, 32}, {&kSrgb, 0, 8});
    Transform ref(rgb_profile(kSrgbPrimaries, 1.0), TYPE_RGB_FLT, cmsCreate_sRGBProfile(), TYPE_RGB_8);
    std::vector<float> src(3 * kN);
    std::vector<uint8_t> ours(3 * kN), theirs(3 * kN);
    for (auto& v : src) v = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    c->pixseq_kernel(c.c, reinterpret_cast<uint8_t*>(src.data()), 0, ours.data(), 0, 0, 0, kN, 1);
    cmsDoTransform(ref.t, src.data(), theirs.data(), kN);
    int worst = 0;
    for (int i = 0; i < 3 * kN; ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    // A float source is encoded through the 12-bit sRGB table: one index step is up to 0.8 8-bit
    // codes, and both the index and the code truncate.
    EXPECT_LE(worst, 2);
  }
}

}  // namespace
