// Converter set-up: the codes and kernels chosen for each pair of layouts, the refusals,
// the n-channel and RGB-to-gray forms and the validity test. Kernels are named through
// the kernel catalogue, so a failure says which kernel a record holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "noncolorimetric/tnc_catalogue.h"
#include "noncolorimetric/tnc_converter.h"
#include "tnc_test_util.h"

namespace {

using namespace tnctest;

const tnc_catalogue_entry* entry_of(const void* fn) {
  for (int32_t n = 0; n < tnc_catalogue_count; ++n) {
    const tnc_catalogue_entry& e = tnc_catalogue[n];
    if (fn == reinterpret_cast<const void*>(e.pixseq) || fn == reinterpret_cast<const void*>(e.planar) ||
        fn == reinterpret_cast<const void*>(e.nchan_pixseq) || fn == reinterpret_cast<const void*>(e.nchan_planar))
      return &e;
  }
  return nullptr;
}

std::string name_of(const void* fn) {
  const tnc_catalogue_entry* e = entry_of(fn);
  return e ? e->name : fn ? "a kernel outside the catalogue" : "no kernel";
}

bool fits(int32_t fixed, int32_t code) { return fixed == TNC_CAT_ANY || fixed == code; }

const int kChans[7] = {3, 3, 1, 4, 4, 1, 0};

tav_ucr_t ucr_of(int32_t method) {
  tav_ucr_t u{};
  u.ucr_method = method;
  return u;
}
const tav_ucr_t kTable16 = ucr_of(TNC_UCR_TABLE16), kFunc = ucr_of(TNC_UCR_FUNC), kOdd = ucr_of(9);

constexpr const char* kAlphaOnly = "alpha only";

struct InitCase {
  const char* what;
  int sf, sa, sp, sd, sbo, df, da, dp, dd, dbo;
  const tav_ucr_t* ucr;
  int fc, ac, sswap, dswap;
  const char* kernel;  // the pixel-interleaved kernel, or kAlphaOnly
};

// clang-format off
const InitCase kInitCases[] = {
  // what                                    sf        sa sp sd   sbo df        da dp dd   dbo ucr        fc ac sw dw kernel
  {"RGB to CMYK, library record",            TNC_RGB,  0, 0, D8,  1, TNC_CMYK, 0, 0, D8,  1, &tav_ucr,  12, 0, 0, 0, "tnc_pix_0_5_0_12_0"},
  {"RGB to CMYK, no record",                 TNC_RGB,  0, 0, D16, 1, TNC_CMYK, 0, 0, D8,  1, nullptr,   12, 0, 0, 0, "tnc_pix_x_9_x_x_x"},
  {"BGR to CMYK, 16-bit table",              TNC_BGR,  0, 0, D8,  1, TNC_CMYK, 0, 0, D8,  1, &kTable16, 17, 0, 0, 0, "tnc_pix_0_5_0_17_0"},
  {"RGB to YMCK, functions",                 TNC_RGB,  1, 0, D8,  1, TNC_YMCK, 1, 0, D8,  1, &kFunc,    19, 3, 0, 0, "tnc_pix_0_5_3_19_0"},
  {"RGB to CMYK, unknown method",            TNC_RGB,  0, 0, DF,  1, TNC_CMYK, 0, 0, D4,  1, &kOdd,     12, 0, 0, 0, "tnc_pix_x_12_x_x_x"},
  {"CMYK to K ignores the record",           TNC_CMYK, 0, 0, D8,  1, TNC_K,    0, 0, D8,  1, &kFunc,    20, 0, 0, 0, "tnc_pix_0_5_0_20_0"},
  {"NONE to NONE, alpha both sides",         TNC_NONE, 1, 1, D16, 2, TNC_NONE, 1, 0, D8,  1, &tav_ucr,   0, 0, 1, 0, "tnc_pix_x_9_x_x_x"},
  {"NONE to NONE, 8-bit alpha both sides",   TNC_NONE, 1, 0, D8,  1, TNC_NONE, 1, 0, D8,  1, &tav_ucr,   0, 0, 0, 0, "tnc_pix_0_5_0_0_0"},
  {"alpha added, premultiplied target",      TNC_GRAY, 0, 0, D8,  1, TNC_GRAY, 1, 1, D8,  1, &tav_ucr,   0, 1, 0, 0, "tnc_pix_x_5_1_x_x"},
  {"alpha added, premultiplied source flag", TNC_GRAY, 0, 1, D8,  1, TNC_GRAY, 1, 0, D16, 1, &tav_ucr,   0, 1, 0, 0, "tnc_pix_x_6_x_x_x"},
  {"premultiplied to straight, no alpha",    TNC_RGB,  1, 1, D8,  1, TNC_RGB,  0, 0, D8,  1, &tav_ucr,  10, 6, 0, 0, "tnc_pix_x_5_6_x_x"},
  {"8 to 8 bits without alpha",              TNC_K,    0, 0, D8,  1, TNC_RGB,  0, 0, D8,  1, &tav_ucr,   3, 0, 0, 0, "tnc_pix_0_5_0_3_0"},
  {"8 to 16 bits",                           TNC_RGB,  1, 0, D8,  1, TNC_GRAY, 1, 1, D16, 1, &tav_ucr,   6, 5, 0, 0, "tnc_pix_x_6_x_x_x"},
  {"source byte order 2",                    TNC_GRAY, 0, 0, D16, 2, TNC_GRAY, 0, 0, D16, 1, &tav_ucr,   0, 0, 1, 0, "tnc_pix_x_10_x_x_x"},
  {"target byte order 0",                    TNC_GRAY, 0, 0, D8,  1, TNC_GRAY, 0, 0, D16, 0, &tav_ucr,   0, 0, 0, 1, "tnc_pix_x_6_x_x_x"},
  {"byte order 2 on 8-bit sides",            TNC_CMYK, 1, 0, D8,  2, TNC_YMCK, 1, 0, D8,  2, &tav_ucr,  27, 3, 1, 1, "tnc_pix_1_5_3_27_1"},
  // Flags other than 0 and 1 count as true: a target premultiply flag of 2 keeps the alpha.
  {"flags of 2, premultiplied both sides",   TNC_RGB,  2, 2, D8,  1, TNC_RGB,  2, 2, D8,  1, &tav_ucr,  10, 3, 0, 0, "tnc_pix_0_5_3_10_0"},
  {"flags of 2, premultiplied target",       TNC_RGB,  2, 0, D8,  1, TNC_RGB,  2, 2, D8,  1, &tav_ucr,  10, 5, 0, 0, "tnc_pix_x_5_5_x_x"},
  // A side without colour channels: the alpha alone.
  {"RGB with alpha to NONE with alpha",      TNC_RGB,  1, 0, D8,  1, TNC_NONE, 1, 0, D16, 1, &tav_ucr,   0, 3, 0, 0, kAlphaOnly},
  {"NONE to CMYK with alpha",                TNC_NONE, 0, 0, D4,  1, TNC_CMYK, 1, 1, DF,  1, &tav_ucr,   0, 1, 0, 0, kAlphaOnly},
  {"NONE with alpha to NONE",                TNC_NONE, 1, 1, D8,  1, TNC_NONE, 0, 0, D8,  1, &tav_ucr,   0, 6, 0, 0, kAlphaOnly},
  {"NONE to NONE, no alpha",                 TNC_NONE, 0, 0, D1,  1, TNC_NONE, 0, 0, D2,  1, nullptr,    0, 0, 0, 0, kAlphaOnly},
  {"RGB to NONE, no record",                 TNC_RGB,  0, 0, D8,  1, TNC_NONE, 0, 0, D8,  1, nullptr,    0, 0, 0, 0, kAlphaOnly},
};
// clang-format on

TEST(TncSetup, EdgeCasesOfTheSetUp) {
  for (const InitCase& t : kInitCases) {
    SCOPED_TRACE(t.what);
    tnc_converter c;
    std::memset(&c, 0xA5, sizeof c);
    ASSERT_TRUE(TNC_converter_init(t.sf, t.sa, t.sp, t.sd, t.sbo, t.df, t.da, t.dp, t.dd, t.dbo, t.ucr, &c));
    EXPECT_EQ(c.kind, TNC_KIND_STANDARD);
    EXPECT_EQ(c.src_depth, t.sd);
    EXPECT_EQ(c.dst_depth, t.dd);
    EXPECT_EQ(c.format_conv, t.fc);
    EXPECT_EQ(c.alpha_conv, t.ac);
    EXPECT_EQ(c.src_byte_swap, t.sswap);
    EXPECT_EQ(c.dst_byte_swap, t.dswap);
    EXPECT_EQ(c.weights[0], 0.3f);
    EXPECT_EQ(c.weights[1], 0.59f);
    EXPECT_EQ(c.weights[2], 0.11f);
    // Format codes that read the record hold one: the library's when none was passed.
    if (t.fc >= 12 && t.fc <= 19) {
      EXPECT_EQ(c.ucr, t.ucr ? t.ucr : &tav_ucr);
    }
    EXPECT_TRUE(TNC_converter_is_valid(&c));
    if (t.kernel == kAlphaOnly) {
      EXPECT_NE(c.pixseq_kernel, nullptr);
      EXPECT_NE(c.planar_kernel, nullptr);
      EXPECT_EQ(entry_of(reinterpret_cast<const void*>(c.pixseq_kernel)), nullptr) << "a table kernel";
      continue;
    }
    const int slot = tnctest::slot(t.sswap, tnc_bit_depth_conv[t.sd][t.dd], t.ac, t.fc, t.dswap);
    EXPECT_EQ(name_of(reinterpret_cast<const void*>(c.pixseq_kernel)), t.kernel);
    EXPECT_EQ(c.pixseq_kernel, tnc_pixseq_lut[slot]);
    EXPECT_EQ(c.planar_kernel, tnc_planar_lut[slot]);
  }
}

// Every argument combination within the interface: the record's codes follow from the
// formats, flags and depths (checked through the other code tables), its kernels are
// those of its slot, and the catalogue says those kernels apply the record's codes.
TEST(TncSetup, EveryCombinationHoldsTheKernelsOfItsCodes) {
  int failures = 0;
  for (int sf = 0; sf <= TNC_NONE; ++sf)
    for (int df = 0; df <= TNC_NONE; ++df)
      for (int flags = 0; flags < 16; ++flags)
        for (int sd = 0; sd < 6; ++sd)
          for (int dd = 0; dd < 6; ++dd)
            for (int orders = 0; orders < 4 && failures < 10; ++orders) {
              const bool sa = flags & 1, sp = flags & 2, da = flags & 4, dp = flags & 8;
              const int sbo = orders & 1 ? 2 : 1, dbo = orders & 2 ? 0 : 1;
              tnc_converter c{};
              const std::string what = "formats " + std::to_string(sf) + "," + std::to_string(df) + " flags " +
                                       std::to_string(flags) + " depths " + std::to_string(sd) + "," +
                                       std::to_string(dd) + " orders " + std::to_string(sbo) + "," +
                                       std::to_string(dbo);
              if (!TNC_converter_init(sf, sa, sp, sd, sbo, df, da, dp, dd, dbo, &tav_ucr, &c)) {
                ADD_FAILURE() << what << ": refused";
                ++failures;
                continue;
              }
              const bool gray_alpha = sf == TNC_NONE && df == TNC_NONE && sa && da;
              const bool alpha_only = !gray_alpha && (sf == TNC_NONE || df == TNC_NONE);
              const bool want_sa = sa && !gray_alpha, want_da = da && !gray_alpha;
              bool ok = c.kind == TNC_KIND_STANDARD && c.src_depth == sd && c.dst_depth == dd &&
                        c.src_byte_swap == (sbo != 1) && c.dst_byte_swap == (dbo != 1) &&
                        tnc_has_alpha_from_conv[c.alpha_conv][0] == want_sa &&
                        tnc_has_alpha_from_conv[c.alpha_conv][1] == want_da && TNC_converter_is_valid(&c);
              // Alpha kept with a change of premultiplication, or no change.
              if (want_sa && want_da) ok = ok && (c.alpha_conv == TNC_AC_COPY) == (sp == dp);
              if (alpha_only) {
                ok = ok && c.format_conv == TNC_FC_COPY_1 && c.pixseq_kernel && c.planar_kernel &&
                     !entry_of(reinterpret_cast<const void*>(c.pixseq_kernel)) &&
                     !entry_of(reinterpret_cast<const void*>(c.planar_kernel));
              } else {
                const int cs = gray_alpha ? 1 : kChans[sf], cd = gray_alpha ? 1 : kChans[df];
                ok = ok && tnc_num_format_chans_from_conv[c.format_conv][0] == cs &&
                     tnc_num_format_chans_from_conv[c.format_conv][1] == cd;
                const int i =
                    slot(c.src_byte_swap, tnc_bit_depth_conv[sd][dd], c.alpha_conv, c.format_conv, c.dst_byte_swap);
                ok = ok && c.pixseq_kernel == tnc_pixseq_lut[i] && c.planar_kernel == tnc_planar_lut[i];
                for (const void* fn :
                     {reinterpret_cast<const void*>(c.pixseq_kernel), reinterpret_cast<const void*>(c.planar_kernel)}) {
                  const tnc_catalogue_entry* e = entry_of(fn);
                  ok = ok && e && e->bit_depth_conv == tnc_bit_depth_conv[sd][dd] &&
                       fits(e->alpha_conv, c.alpha_conv) && fits(e->format_conv, c.format_conv) &&
                       fits(e->src_byte_swap, c.src_byte_swap) && fits(e->dst_byte_swap, c.dst_byte_swap) &&
                       fits(e->src_depth, sd) && fits(e->dst_depth, dd);
                }
              }
              if (!ok) {
                ADD_FAILURE() << what << ": kind " << int(c.kind) << " alpha " << c.alpha_conv << " format "
                              << c.format_conv << " swaps " << c.src_byte_swap << c.dst_byte_swap << " kernel "
                              << name_of(reinterpret_cast<const void*>(c.pixseq_kernel));
                ++failures;
              }
            }
}

// Arguments outside the interface are refused and the record keeps its contents.
TEST(TncSetup, OutOfRangeArgumentsAreRefused) {
  struct Bad {
    const char* what;
    int sf, sd, df, dd;
  };
  const Bad bad[] = {
      {"source format 7", 7, D8, TNC_RGB, D8},     {"source format -1", -1, D8, TNC_RGB, D8},
      {"target format 7", TNC_RGB, D8, 7, D8},     {"target format 1000", TNC_RGB, D8, 1000, D8},
      {"source depth 6", TNC_RGB, 6, TNC_RGB, D8}, {"target depth -1", TNC_RGB, D8, TNC_RGB, -1},
  };
  for (const Bad& b : bad) {
    tnc_converter c, before;
    std::memset(&c, 0x5A, sizeof c);
    before = c;
    EXPECT_FALSE(TNC_converter_init(b.sf, 0, 0, b.sd, 1, b.df, 0, 0, b.dd, 1, &tav_ucr, &c)) << b.what;
    EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0) << b.what;
  }
  EXPECT_FALSE(TNC_converter_init(TNC_RGB, 0, 0, D8, 1, TNC_RGB, 0, 0, D8, 1, &tav_ucr, nullptr));
  const float w[3] = {0.2f, 0.7f, 0.1f};
  tnc_converter c;
  EXPECT_FALSE(TNC_converter_init_rgb_to_mono(0, 0, D8, 1, 0, 0, D8, 1, nullptr, &c));
  EXPECT_FALSE(TNC_converter_init_rgb_to_mono(0, 0, D8, 1, 0, 0, 6, 1, w, &c));
  EXPECT_FALSE(TNC_converter_init_rgb_to_mono(0, 0, D8, 1, 0, 0, D8, 1, w, nullptr));
  EXPECT_FALSE(TNC_converter_init_nchan(3, 0, 0, -1, 0, 0, D8, &c));
  EXPECT_FALSE(TNC_converter_init_nchan(3, 0, 0, D8, 0, 0, D8, nullptr));
}

TEST(TncSetup, RgbToMonoCopiesTheWeights) {
  const float w[3] = {0.2126f, 0.7152f, 0.0722f};
  tnc_converter c;
  ASSERT_TRUE(TNC_converter_init_rgb_to_mono(1, 1, D16, 2, 0, 0, D8, 1, w, &c));
  EXPECT_EQ(c.kind, TNC_KIND_STANDARD);
  EXPECT_EQ(c.format_conv, TNC_FC_RGB_TO_GRAY);
  EXPECT_EQ(c.alpha_conv, TNC_AC_UNPREMUL_DROP);
  EXPECT_EQ(c.ucr, nullptr);
  EXPECT_EQ(c.src_byte_swap, 1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(c.weights[k], w[k]);
  EXPECT_NE(static_cast<const void*>(c.weights), static_cast<const void*>(w));
  const int i = slot(1, 9, TNC_AC_UNPREMUL_DROP, TNC_FC_RGB_TO_GRAY, 0);
  EXPECT_EQ(c.pixseq_kernel, tnc_pixseq_lut[i]);
  EXPECT_EQ(c.planar_kernel, tnc_planar_lut[i]);
  EXPECT_TRUE(TNC_converter_is_valid(&c));
}

// N-channel records: the kernels of slot B x 8 + C, the count as given, and the capacity of
// TNC_MAX_VALUES values a pixel, alpha included, on either side.
TEST(TncSetup, NchanRecordsAndTheirCapacity) {
  struct Case {
    int count, sa, sp, da, dp, sd, dd;
    bool ok;
    int ac;
  };
  // clang-format off
  const Case cases[] = {
    // count sa sp da dp  sd  dd  ok    ac
    {  3,    1, 1, 1, 0, D8,  D16, true,  TNC_AC_UNPREMUL},
    {  0,    1, 0, 1, 0, D1,  DF,  true,  TNC_AC_COPY},
    {  0,    0, 0, 0, 0, D8,  D8,  true,  TNC_AC_NONE},
    { 16,    0, 0, 0, 0, D16, D8,  true,  TNC_AC_NONE},
    { 15,    1, 0, 1, 1, D4,  D2,  true,  TNC_AC_PREMUL},
    { 15,    0, 0, 1, 0, D8,  D8,  true,  TNC_AC_ADD},
    { 16,    0, 0, 1, 0, D8,  D8,  false, 0},  // an added alpha makes 17 values
    { 16,    1, 0, 0, 0, D8,  D8,  false, 0},  // so does a dropped one on the source side
    { 17,    0, 0, 0, 0, D8,  D8,  false, 0},
    { -1,    0, 0, 0, 0, D8,  D8,  false, 0},
    {  4,    2, 0, 3, 0, DF,  D8,  true,  TNC_AC_COPY},  // flags other than 0 and 1 count as true
  };
  // clang-format on
  for (const Case& t : cases) {
    SCOPED_TRACE("count " + std::to_string(t.count) + " alpha " + std::to_string(t.sa) + std::to_string(t.da));
    tnc_converter c;
    std::memset(&c, 0x5A, sizeof c);
    const tnc_converter before = c;
    ASSERT_EQ(TNC_converter_init_nchan(t.count, t.sa, t.sp, t.sd, t.da, t.dp, t.dd, &c), t.ok);
    if (!t.ok) {
      EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
      continue;
    }
    EXPECT_EQ(c.kind, TNC_KIND_NCHAN);
    EXPECT_EQ(c.channel_count, t.count);
    EXPECT_EQ(c.alpha_conv, t.ac);
    EXPECT_EQ(c.src_depth, t.sd);
    EXPECT_EQ(c.dst_depth, t.dd);
    const int b = tnc_bit_depth_conv[t.sd][t.dd];
    EXPECT_EQ(c.nchan_pixseq_kernel, tnc_pixseq_nchan_lut[b * 8 + t.ac]);
    EXPECT_EQ(c.nchan_planar_kernel, tnc_planar_nchan_lut[b * 8 + t.ac]);
    const tnc_catalogue_entry* e = entry_of(reinterpret_cast<const void*>(c.nchan_pixseq_kernel));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->bit_depth_conv, b);
    EXPECT_EQ(e->alpha_conv, t.ac);
    // A record without colour channels must carry alpha on both sides to be valid.
    EXPECT_EQ(TNC_converter_is_valid(&c), t.count > 0 || (t.sa && t.da));
  }
}

TEST(TncSetup, ValidityOfRecords) {
  tnc_converter std8, nch;
  ASSERT_TRUE(TNC_converter_init(TNC_CMYK, 0, 0, D8, 1, TNC_K, 0, 0, D8, 1, nullptr, &std8));
  ASSERT_TRUE(TNC_converter_init_nchan(4, 0, 0, D8, 1, 0, D16, &nch));
  struct Case {
    const char* what;
    bool nchan;
    void (*change)(tnc_converter&);
    bool valid;
  };
  // clang-format off
  const Case cases[] = {
    {"as set up",                        false, [](tnc_converter&) {},                                                 true},
    {"format 20 without a record",       false, [](tnc_converter& c) { c.ucr = nullptr; },                            true},
    {"format 14 without a record",       false, [](tnc_converter& c) { c.format_conv = 14; c.ucr = nullptr; },       false},
    {"format 19 without a record",       false, [](tnc_converter& c) { c.format_conv = 19; c.ucr = nullptr; },       false},
    {"format 12 with the record",        false, [](tnc_converter& c) { c.format_conv = 12; c.ucr = &tav_ucr; },      true},
    {"format 28",                        false, [](tnc_converter& c) { c.format_conv = 28; },                         false},
    {"format -1",                        false, [](tnc_converter& c) { c.format_conv = -1; },                         false},
    {"source swap 2",                    false, [](tnc_converter& c) { c.src_byte_swap = 2; },                        false},
    {"target swap -1",                   false, [](tnc_converter& c) { c.dst_byte_swap = -1; },                       false},
    {"no planar kernel",                 false, [](tnc_converter& c) { c.planar_kernel = nullptr; },                  false},
    {"alpha code 8",                     false, [](tnc_converter& c) { c.alpha_conv = 8; },                           false},
    {"source depth 6",                   false, [](tnc_converter& c) { c.src_depth = 6; },                            false},
    {"target depth -1",                  false, [](tnc_converter& c) { c.dst_depth = -1; },                           false},
    {"kind 2",                           false, [](tnc_converter& c) { c.kind = 2; },                                 false},
    {"n-channel as set up",              true,  [](tnc_converter&) {},                                                 true},
    {"count 15 with alpha added",        true,  [](tnc_converter& c) { c.channel_count = 15; },                       true},
    {"count 16 with alpha added",        true,  [](tnc_converter& c) { c.channel_count = 16; },                       false},
    {"count 16 without alpha",           true,  [](tnc_converter& c) { c.channel_count = 16; c.alpha_conv = 0; },     true},
    {"count 17 without alpha",           true,  [](tnc_converter& c) { c.channel_count = 17; c.alpha_conv = 0; },     false},
    {"count -1",                         true,  [](tnc_converter& c) { c.channel_count = -1; },                       false},
    {"count 0 with alpha on both sides", true,  [](tnc_converter& c) { c.channel_count = 0; c.alpha_conv = 5; },     true},
    {"count 0 with alpha added",         true,  [](tnc_converter& c) { c.channel_count = 0; },                        false},
    {"count 0 without alpha",            true,  [](tnc_converter& c) { c.channel_count = 0; c.alpha_conv = 0; },     false},
    {"no n-channel planar kernel",       true,  [](tnc_converter& c) { c.nchan_planar_kernel = nullptr; },            false},
    {"n-channel alpha code 9",           true,  [](tnc_converter& c) { c.alpha_conv = 9; },                           false},
  };
  // clang-format on
  for (const Case& t : cases) {
    tnc_converter c = t.nchan ? nch : std8;
    t.change(c);
    EXPECT_EQ(TNC_converter_is_valid(&c), t.valid) << t.what;
  }
  EXPECT_FALSE(TNC_converter_is_valid(nullptr));
}

}  // namespace
