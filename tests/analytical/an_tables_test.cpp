// Conversion-type tables, gamma tables, matrices and the side classification, against the
// published values (IEC 61966-2-1 sRGB, Adobe RGB (1998), Bradford) and LittleCMS's sRGB curve.
#include <lcms2.h>

#include <cmath>

#include "an_fixture.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an_gamma_build.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an_pixel.h"

namespace {

// Pins the converter's constant tables to expected numbers, so that a changed value or a shifted
// row fails by name. The tables build on each other: a pair of formats selects a conversion
// number, and that number then indexes the channel counts and the 16-bit flags. Gamma tables are
// compared with the functions they sample, and matrices are checked both as stored and as mat3
// applies them. The later tests call the functions that choose a gamma table for one side or fill
// one from a power. No test leaves state behind for another.
TEST(AnTables, ConversionTypesOfFormatPairs) {
  struct Case {
    int s, t, conv;
  };
  // clang-format off
  const Case cases[] = {
      {TAV_AN_FMT_SRGB, TAV_AN_FMT_SRGB, 24}, {TAV_AN_FMT_SRGB, TAV_AN_FMT_RGB, 24},
      {TAV_AN_FMT_RGB, TAV_AN_FMT_SRGB, 24},  {TAV_AN_FMT_RGB, TAV_AN_FMT_RGB, 24},
      {TAV_AN_FMT_SRGB, TAV_AN_FMT_SCRGB, 20}, {TAV_AN_FMT_RGB, TAV_AN_FMT_SCRGB, 25},
      {TAV_AN_FMT_CMYK, TAV_AN_FMT_GRAY, -1}, {TAV_AN_FMT_NONE, TAV_AN_FMT_XYZ, -1},
      {TAV_AN_FMT_XYZ, TAV_AN_FMT_XYZ, 0},    {TAV_AN_FMT_LAB, TAV_AN_FMT_BGR, 19},
      {TAV_AN_FMT_SCRGB, TAV_AN_FMT_SCRGB16, 37}, {TAV_AN_FMT_SCRGB16, TAV_AN_FMT_BGR, 53},
      {TAV_AN_FMT_CMYK, TAV_AN_FMT_XYZ, 54},  {TAV_AN_FMT_GRAY, TAV_AN_FMT_RGB, 61},
      {TAV_AN_FMT_K, TAV_AN_FMT_SCRGB16, 68}, {TAV_AN_FMT_YMCK, TAV_AN_FMT_LAB, 70},
      {TAV_AN_FMT_BGR, TAV_AN_FMT_SRGB, 76},  {TAV_AN_FMT_BGR, TAV_AN_FMT_K, -1},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(tav_an_get_format_conv_type[c.s][c.t], c.conv) << c.s << "," << c.t;
  // The destination NONE shares one number, 79, across these sources; the next test gives 79 three
  // channels in and none out.
  for (int s = 0; s < TAV_AN_FMT_CMYK; ++s) EXPECT_EQ(tav_an_get_format_conv_type[s][TAV_AN_FMT_NONE], 79);
}

TEST(AnTables, ChannelCountsAndScrgb16Flags) {
  // The first count belongs to the source and the second to the destination: CMYK to XYZ is
  // conversion 54 and must give 4 and 3, GRAY to RGB is 61 and must give 1 and 3.
  auto pair = [](int conv) {
    return std::make_pair(tav_num_format_chans_from_conv[conv][0], tav_num_format_chans_from_conv[conv][1]);
  };
  for (int c : {5, 8, 15, 18, 27, 30, 38, 41, 49, 52}) EXPECT_EQ(pair(c), std::make_pair(3, 4)) << c;
  for (int c : {6, 7, 16, 17, 28, 29, 39, 40, 50, 51}) EXPECT_EQ(pair(c), std::make_pair(3, 1)) << c;
  for (int c = 54; c <= 58; ++c) EXPECT_EQ(pair(c), std::make_pair(4, 3)) << c;
  for (int c = 69; c <= 73; ++c) EXPECT_EQ(pair(c), std::make_pair(4, 3)) << c;
  for (int c = 59; c <= 68; ++c) EXPECT_EQ(pair(c), std::make_pair(1, 3)) << c;
  EXPECT_EQ(pair(79), std::make_pair(3, 0));
  for (int c : {0, 1, 2, 12, 24, 36, 48, 74, 78}) EXPECT_EQ(pair(c), std::make_pair(3, 3)) << c;

  // Conversions that end in SCRGB16, such as 37 from SCRGB and 68 from K. 48 also lies in the
  // source run 43 to 53, so it must carry both flags.
  const int dst16[] = {4, 14, 21, 26, 37, 48, 58, 63, 68, 73, 78};
  // Going through every number, not just the flagged ones, also catches a flag set where none
  // belongs.
  for (int c = 0; c < TAV_AN_NUM_CONV; ++c) {
    EXPECT_EQ(tav_is_scrgb16_from_conv[c][0], c >= 43 && c <= 53 ? 1 : 0) << c;
    EXPECT_EQ(tav_is_scrgb16_from_conv[c][1], std::count(std::begin(dst16), std::end(dst16), c) ? 1 : 0) << c;
  }
}

// The linear toe and the power part meet at the same point in both directions: 0.04045 / 12.92 is
// 0.0031308, the threshold of srgb_encode. Changing one threshold means changing the other.
double srgb_decode(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
double srgb_encode(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; }

// Each entry is the transfer function at i / 255 or i / 4095, rounded (16-bit entries within 1).
TEST(AnTables, GammaTablesFollowTheirTransferFunctions) {
  struct Case {
    const tav_an_gamma_lut* lut;
    // A plain function pointer, so the lambdas in the list must not capture anything.
    double (*f)(double);
  };
  const Case cases[] = {
      {&unity_gamma_lut, [](double x) { return x; }},
      {&tav_an_srgb_gamma_lut, srgb_encode},
      {&tav_an_inverse_srgb_gamma_lut, srgb_decode},
      {&tav_an_adobe_rgb_gamma_lut, [](double x) { return std::pow(x, 256.0 / 563.0); }},
      {&tav_an_inverse_adobe_rgb_gamma_lut, [](double x) { return std::pow(x, 563.0 / 256.0); }},
      {&tav_an_qlx_rgb_gamma_lut, [](double x) { return std::pow(x, 0.6); }},
      {&tav_an_inverse_qlx_rgb_gamma_lut, [](double x) { return std::pow(x, 1 / 0.6); }},
  };
  for (const Case& c : cases) {
    // The 8-bit entries must match exactly. Entry 128 of the sRGB decoding is 255 * 0.2159 =
    // 55.04, hence 55. ASSERT stops at the first wrong entry, which keeps a broken table from
    // printing thousands of failures.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(c.lut->lut8[i], std::lround(255 * c.f(i / 255.0))) << i;
    // 4096 entries are spread over the whole 16-bit range, so entry 1 of the unity table is
    // ideally 65535 / 4095 = 16.004, and only 16 or 17 pass.
    for (int i = 0; i < 4096; ++i) ASSERT_NEAR(c.lut->lut16[i], 65535 * c.f(i / 4095.0), 1.0) << i;
  }
  // The sRGB decoding against LittleCMS's own sRGB curve.
  cmsToneCurve* curve = cmsBuildParametricToneCurve(
      nullptr, 4, std::array<double, 5>{2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}.data());
  // LittleCMS's type 4 takes gamma, a, b, c, d in that order and gives (a * x + b) ^ gamma from x
  // = d upwards and c * x below, which is srgb_decode with its divisions written as factors.
  for (int i = 0; i < 4096; ++i)
    ASSERT_NEAR(tav_an_inverse_srgb_gamma_lut.lut16[i], 65535 * cmsEvalToneCurveFloat(curve, i / 4095.0f), 1.0) << i;
  cmsFreeToneCurve(curve);
}

TEST(AnTables, TableLookUpIndex) {
  using tav_an::lut_index;
  EXPECT_EQ(lut_index(1.0f), 4095);
  EXPECT_EQ(lut_index(0.5f), 2048);
  EXPECT_EQ(lut_index(-0.2f), 0);
  // This is 8191 / 8192, which a float holds exactly. Scaled by 4096 it is 4095.5, and rounding
  // that up would give 4096, one past the last entry.
  EXPECT_EQ(lut_index(4095.5f / 4096), 4095);
  EXPECT_EQ(lut_index(std::nanf("")), 0);  // a NaN never indexes outside the table
  // Converting a float that does not fit an int is undefined in C++, so infinity and 1e30 have to
  // be limited to the table's range while they are still floats.
  EXPECT_EQ(lut_index(INFINITY), 4095);
  EXPECT_EQ(lut_index(1e30f), 4095);
}

// The published matrices, row by row; the library stores them in column order.
TEST(AnTables, PublishedMatrices) {
  struct Case {
    const float* m;
    // Written as one reads a matrix. In the first case rows[1], 0.3576, is row 0 and column 1, so
    // the library must hold it at index 3 * 1 + 0 = 3.
    float rows[9];
  };
  // clang-format off
  const Case cases[] = {
      {tav_an_matrix_srgb_to_xyz, {0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f, 0.0722f, 0.0193f, 0.1192f, 0.9505f}},
      {tav_an_matrix_xyz_to_srgb, {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.204f, 1.057f}},
      {tav_an_matrix_adobe_rgb_to_xyz, {0.57667f, 0.18556f, 0.18823f, 0.29734f, 0.62736f, 0.07529f, 0.02703f, 0.07069f, 0.99134f}},
      {tav_an_matrix_xyz_to_adobe_rgb, {2.04159f, -0.56501f, -0.34473f, -0.96924f, 1.87597f, 0.04156f, 0.01344f, -0.11836f, 1.01517f}},
      {bradford_matrix, {0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.0367f, 0.0389f, -0.0685f, 1.0296f}},
      {inv_bradford_matrix, {0.987f, -0.1471f, 0.16f, 0.4323f, 0.5184f, 0.0493f, -0.0085f, 0.04f, 0.9685f}},
      {tav_an_matrix_d50_to_d65, {0.955556f, -0.023049f, 0.063197f, -0.028302f, 1.009944f, 0.021018f, 0.012305f, -0.020494f, 1.330084f}},
  };
  // clang-format on
  for (const Case& c : cases)
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) EXPECT_EQ(c.m[3 * col + r], c.rows[3 * r + col]) << r << "," << col;

  // Each RGB-to-XYZ matrix takes white (1, 1, 1) to D65, and each pair is inverse.
  const float* pairs[][2] = {{tav_an_matrix_srgb_to_xyz, tav_an_matrix_xyz_to_srgb},
                             {tav_an_matrix_adobe_rgb_to_xyz, tav_an_matrix_xyz_to_adobe_rgb},
                             {tav_an_matrix_qlx_rgb_to_xyz, tav_an_matrix_xyz_to_qlx_rgb}};
  for (auto& p : pairs) {
    float x = 1, y = 1, z = 1;
    // mat3 overwrites its arguments, so the second call starts from the XYZ values left here and
    // must lead back to 1, 1, 1. For sRGB the first row gives x = 0.4124 + 0.3576 + 0.1805 =
    // 0.9505.
    tav_an::mat3(p[0], x, y, z);
    EXPECT_NEAR(x, 0.95045f, 1e-4);
    EXPECT_NEAR(y, 1.0f, 1e-4);
    EXPECT_NEAR(z, 1.08905f, 1e-4);
    tav_an::mat3(p[1], x, y, z);
    // The matrix digits are rounded, so the way there and back is only close to the identity;
    // hence a tolerance twice as wide.
    EXPECT_NEAR(x, 1.0f, 2e-4);
    EXPECT_NEAR(y, 1.0f, 2e-4);
    EXPECT_NEAR(z, 1.0f, 2e-4);
  }
}

TEST(AnTables, SideClassification) {
  // A marker that none of the successful calls should return: finding -5 again later shows that a
  // call left format alone.
  int format = -5;
  const tav_an_gamma_lut* lut = nullptr;
  tav_an_cs adobe = ant::body(TAV_AN_CS_ADOBE_RGB), linear = ant::body(TAV_AN_CS_LINEAR_SRGB);
  // The fourth argument selects the direction: 1 gives the table that decodes to linear light, 0
  // the one that encodes.
  tav_an_set_cs_type_and_gamma(&adobe, 0, 1, &format, &lut);
  EXPECT_EQ(format, TAV_AN_FMT_RGB);
  EXPECT_EQ(lut, &tav_an_inverse_adobe_rgb_gamma_lut);
  tav_an_set_cs_type_and_gamma(&adobe, 0, 0, &format, &lut);
  EXPECT_EQ(lut, &tav_an_adobe_rgb_gamma_lut);
  // Linear data needs no curve either way, so both directions must give the unity table.
  for (uint8_t inverse : {0, 1}) {
    tav_an_set_cs_type_and_gamma(&linear, 0, inverse, &format, &lut);
    EXPECT_EQ(format, TAV_AN_FMT_RGB);
    EXPECT_EQ(lut, &unity_gamma_lut);
  }
  // Without a colour space the second argument decides the format, and the curve is the sRGB one.
  tav_an_set_cs_type_and_gamma(nullptr, TNC_BGR, 0, &format, &lut);
  EXPECT_EQ(format, TAV_AN_FMT_BGR);
  EXPECT_EQ(lut, &tav_an_srgb_gamma_lut);
  format = -5;
  tav_an_cs bad = ant::body(9);
  // An unknown type keeps format but still resets the table: lut held the sRGB table before this
  // call and must be unity after it.
  tav_an_set_cs_type_and_gamma(&bad, 0, 1, &format, &lut);
  EXPECT_EQ(format, -5);
  EXPECT_EQ(lut, &unity_gamma_lut);
  tav_an_set_cs_type_and_gamma(nullptr, 7, 1, &format, &lut);
  EXPECT_EQ(format, -5);
}

TEST(AnTables, PreGammaSrgbTable) {
  tav_an_gamma_lut t;
  // With a power of 1 the table is the plain sRGB decoding.
  tav_an_fill_pre_gamma_srgb_table(&t, 1.0f);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t.lut8[i], tav_an_inverse_srgb_gamma_lut.lut8[i]) << i;
  for (int i = 0; i < 4096; ++i) ASSERT_NEAR(t.lut16[i], tav_an_inverse_srgb_gamma_lut.lut16[i], 1) << i;
  // 0 and 1 stay put under any positive power, so the end entries must not move. Values in between
  // shrink when the power is above 1, so entry 128 must fall below the plain decoding's.
  tav_an_fill_pre_gamma_srgb_table(&t, 2.2f);
  EXPECT_EQ(t.lut8[0], 0);
  EXPECT_EQ(t.lut8[255], 255);
  EXPECT_EQ(t.lut16[4095], 65535);
  EXPECT_LT(t.lut8[128], tav_an_inverse_srgb_gamma_lut.lut8[128]);
  // A power that makes the entries not a number gives entry 0 (no undefined conversion).
  tav_an_fill_pre_gamma_srgb_table(&t, std::nanf(""));
  EXPECT_EQ(t.lut8[100], 0);
  EXPECT_EQ(t.lut16[100], 0);
  // The ticket's record begins with the same layout.
  tav_an_gamma_lut record;
  tav_build_pre_gamma_srgb_table(reinterpret_cast<gamma_table*>(&record), 1.0f);
  EXPECT_EQ(std::memcmp(record.lut8, tav_an_inverse_srgb_gamma_lut.lut8, 256), 0);
}

TEST(AnTables, ComponentKindNames) {
  const char* names[] = {"TAV_TCT_COLORIMETRIC",   "TAV_TCT_NONCOLORIMETRIC", "TAV_TCT_NCHANNEL",
                         "TAV_TCT_ANALYTICAL",     "TAV_TCT_CIELUT",          "TAV_TCT_NAMED",
                         "TAV_TCT_OVERRIDE_NAMED", "TAV_TCT_SIMPLE_NAMED"};
  // Both lists follow the numeric order of the kinds, because k indexes them and the library's
  // tables alike. A new kind needs its text at the same place in each list, or the loop reads past
  // their eight entries.
  const char* prefixes[] = {"CTC-", "NCTC-", "NHTC-", "ATC-", "CLTC-", "NATC-", "ONATC-", "SNATC-"};
  for (int k = 0; k < TAV_TCT_NUM_KINDS; ++k) {
    EXPECT_STREQ(tav_tct_headline_lut[k], names[k]);
    EXPECT_STREQ(tav_tct_log_prefx_lut[k], prefixes[k]);
  }
  EXPECT_EQ(tav_transform_comp_reduce_memory(), 0);
  tav_transform_comp head{};
  head.kind = TAV_TCT_CIELUT;
  // The kind passed here differs from the one already in head, so that overwriting it would show.
  tav_transform_comp_common_create(nullptr, &head, TAV_TCT_NAMED, 0, 1, 0, 1, 1);
  EXPECT_EQ(head.kind, static_cast<uint32_t>(TAV_TCT_CIELUT));  // kind and operations are the creator's
  // The flags passed as 1, 0, 1, 1 are packed into bits, 1 + 4 + 8 = 13; the lone 0 belongs to
  // in_premul.
  EXPECT_EQ(head.in_alpha + 2 * head.in_premul + 4 * head.out_alpha + 8 * head.out_premul, 1 + 4 + 8);
}

}  // namespace
