// The matrix-shaper profiles of the analytical RGB bodies, read back by LittleCMS: version 4
// display profiles whose colorants are the library's matrices adapted to D50 (close to
// LittleCMS's own sRGB and to the published Adobe RGB primaries), whose curves are the bodies'
// decodings by their standards' formulas, and whose header carries the ICC profile id.
#include <lcms2.h>

#include <cmath>
#include <vector>

#include "an_fixture.h"
#include "tuvo/tut.h"

namespace {

using namespace ant;

struct Read {
  cmsHPROFILE h = nullptr;
  const CsdPointer* csd = nullptr;
  explicit Read(const tav_an_cs& body) {
    csd = tav_an_matrix_shaper_csd(&body);
    if (csd) h = cmsOpenProfileFromMem(csd->cp_ProfileBuffer, csd->cp_Csd->csd_ProfileSize);
  }
  ~Read() {
    if (h) cmsCloseProfile(h);
  }
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;
};

cmsHPROFILE rgb_profile(const cmsCIExyYTRIPLE& primaries, double gamma) {
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  cmsToneCurve* g = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {g, g, g};
  cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(g);
  return p;
}

double srgb_decode(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

TEST(AnMatrixShaper, ProfilesOfTheRgbBodiesReadBackAsWritten) {
  struct Case {
    const char* name;
    tav_an_cs body;
    double (*decode)(double);
    cmsHPROFILE (*peer)();  // LittleCMS's own space from the published primaries
  } cases[] = {
      {"sRGB", kSrgb, srgb_decode, [] { return cmsCreate_sRGBProfile(); }},
      {"linear sRGB", kLinear, [](double x) { return x; },
       [] {
         return rgb_profile({{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}, 1.0);
       }},
      {"Adobe RGB", kAdobe, [](double x) { return std::pow(x, 563.0 / 256.0); },
       [] {
         return rgb_profile({{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, 563.0 / 256.0);
       }},
      {"QLX RGB", kQlx, [](double x) { return std::pow(x, 1.0 / 0.6); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read r(c.body);
    ASSERT_NE(r.csd, nullptr);
    ASSERT_NE(r.h, nullptr);
    EXPECT_EQ(r.csd->cp_Csd->csd_Type, TAV_CSD_TYPE_PROFILE_BUFFER);
    EXPECT_EQ(r.csd->cp_Csd->csd_NumBaseChans, 3);
    EXPECT_EQ(r.csd->cp_Format & 0xFu, TAV_CS_FORMAT_RGB);
    EXPECT_EQ(r.csd->cp_Csd->csd_ProfileSize % 4, 0u);
    EXPECT_EQ(cmsGetDeviceClass(r.h), cmsSigDisplayClass);
    EXPECT_EQ(cmsGetColorSpace(r.h), cmsSigRgbData);
    EXPECT_EQ(cmsGetPCS(r.h), cmsSigXYZData);
    EXPECT_EQ(cmsGetEncodedICCversion(r.h), 0x04300000u);
    EXPECT_TRUE(cmsIsMatrixShaper(r.h));

    // Colorants: the library's RGB to XYZ matrix after its D65 to D50 matrix, their sum the PCS
    // white within the s15Fixed16 steps.
    const float* to_xyz = c.body.tav_an_cs_type == TAV_AN_CS_ADOBE_RGB ? tav_an_matrix_adobe_rgb_to_xyz
                          : c.body.tav_an_cs_type == TAV_AN_CS_QLX_RGB ? tav_an_matrix_qlx_rgb_to_xyz
                                                                       : tav_an_matrix_srgb_to_xyz;
    const cmsTagSignature sigs[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(r.h, sigs[i]));
      ASSERT_NE(xyz, nullptr);
      const double got[3] = {xyz->X, xyz->Y, xyz->Z};
      for (int k = 0; k < 3; ++k) {
        double want = 0;
        for (int j = 0; j < 3; ++j) want += tav_an_matrix_d65_to_d50[3 * j + k] * to_xyz[3 * i + j];
        EXPECT_NEAR(got[k], want, 6e-4) << "colorant " << i << " component " << k;
        sum[k] += got[k];
      }
      if (c.peer) {
        cmsHPROFILE p = c.peer();
        const auto* theirs = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, sigs[i]));
        EXPECT_NEAR(xyz->X, theirs->X, 3e-4);
        EXPECT_NEAR(xyz->Y, theirs->Y, 3e-4);
        EXPECT_NEAR(xyz->Z, theirs->Z, 3e-4);
        cmsCloseProfile(p);
      }
    }
    EXPECT_NEAR(sum[0], 0.9642, 2.0 / 65536);
    EXPECT_NEAR(sum[1], 1.0, 2.0 / 65536);
    EXPECT_NEAR(sum[2], 0.8249, 2.0 / 65536);
    const auto* wtpt = static_cast<const cmsCIEXYZ*>(cmsReadTag(r.h, cmsSigMediaWhitePointTag));
    ASSERT_NE(wtpt, nullptr);
    EXPECT_NEAR(wtpt->Z, 0.8249, 1.0 / 65536);

    // The three curves: the body's decoding (the s15Fixed16 parameters keep it within 2e-5).
    for (cmsTagSignature t : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
      const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(r.h, t));
      ASSERT_NE(curve, nullptr);
      for (int i = 0; i <= 100; ++i) {
        const double x = i / 100.0;
        EXPECT_NEAR(cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(x)), c.decode(x), 2e-5) << x;
      }
    }

    // The header's profile id is the MD5 of the image with its id field zero (flags and intent
    // are zero): what any ICC reader computes.
    std::vector<unsigned char> bytes(r.csd->cp_ProfileBuffer, r.csd->cp_ProfileBuffer + r.csd->cp_Csd->csd_ProfileSize);
    std::fill(bytes.begin() + 84, bytes.begin() + 100, 0);
    uint8_t id[16];
    TUT_md5_state st;
    TUT_md5_init(&st);
    TUT_md5_update(&st, bytes.data(), bytes.size());
    TUT_md5_final(&st, id);
    EXPECT_EQ(std::memcmp(id, r.csd->cp_ProfileBuffer + 84, 16), 0);
    EXPECT_EQ(std::memcmp(id, r.csd->cp_ProfileId, 16), 0);
    // One image per body, the same on every call.
    EXPECT_EQ(tav_an_matrix_shaper_csd(&c.body), r.csd);
  }
}

TEST(AnMatrixShaper, BodiesBeyondZeroToOneHaveNone) {
  for (const tav_an_cs& b : {kXyz, tav_analytical_lab_d50, kScrgb, kScrgb16})
    EXPECT_EQ(tav_an_matrix_shaper_csd(&b), nullptr) << b.tav_an_cs_type;
  EXPECT_EQ(tav_an_matrix_shaper_csd(nullptr), nullptr);
}

}  // namespace
