// The colour tests: the worked cases, then every device format at every integer depth
// with colours built from the depth's maximum (black, white, one code off gray, rich
// black, black by ink sums, codes above the declared bits), then float edges around the
// tolerance and the threshold, and the requests that answer false.
#include <gtest/gtest.h>

#include <string>

#include "noncolorimetric/tnc_converter.h"

namespace {

// Builds an integer colour without alpha: the channels start at v[1], while v[0] and has_alpha
// stay 0. count is 4 whatever the format, so a gray or K case can fill the slots behind its own
// channel and show that they don't influence the answer. The casts keep the low 16 bits, so a code
// of 65536 would arrive as 0.
tbc_color codes(int bits, int c0, int c1 = 0, int c2 = 0, int c3 = 0) {
  tbc_color c{};
  c.bits = static_cast<uint8_t>(bits);
  c.count = 4;
  c.v[1] = static_cast<uint16_t>(c0), c.v[2] = static_cast<uint16_t>(c1);
  c.v[3] = static_cast<uint16_t>(c2), c.v[4] = static_cast<uint16_t>(c3);
  return c;
}

// The float twin of codes(): bits 32 marks the colour as float, and the values go to f[1] to f[4]
// unclamped, so negatives and values above 1 reach the checks as given.
tbc_color floats(float c0, float c1 = 0, float c2 = 0, float c3 = 0) {
  tbc_color c{};
  c.bits = 32;
  c.count = 4;
  c.f[1] = c0, c.f[2] = c1, c.f[3] = c2, c.f[4] = c3;
  return c;
}

// The five answers for one colour; `gray_at` is the lowest threshold at which the gray
// test answers true (-1: none does).
struct Answers {
  // The two black answers follow different rules. For CMYK, pure_black accepts K alone at full or
  // the three other inks all at full, with a small slack in float. black wants each ink plus K to
  // reach the maximum and has no slack. So a float K of 0.99999 is pure black but not black.
  bool pure_black, pure_gray, black, white;
  // Counted on the 16-bit scale that the threshold uses, whatever the depth of the colour, so
  // 65535 is the largest value a row can ask for.
  int32_t gray_at;
};

// Asks all five questions about one colour. The EXPECT macros carry on after a failure, so one
// wrong answer doesn't hide the rest, and `what` names the row in each message.
void expect_answers(const tbc_color& c, int format, const Answers& a, const std::string& what) {
  EXPECT_EQ(TNC_is_color_pure_black(&c, format), a.pure_black) << what << ": pure black";
  EXPECT_EQ(TNC_is_color_pure_gray(&c, format), a.pure_gray) << what << ": pure gray";
  EXPECT_EQ(TNC_is_color_black(&c, format), a.black) << what << ": black";
  EXPECT_EQ(TNC_is_color_white(&c, format), a.white) << what << ": white";
  // Even the largest threshold must answer false here. The early return matters: cast to uint16_t,
  // -1 would become 65535, and the check below would demand the opposite answer.
  if (a.gray_at < 0) {
    EXPECT_FALSE(TNC_is_color_gray(&c, format, 65535)) << what << ": gray";
    return;
  }
  // True at gray_at and false one below it pins the boundary exactly, because thresholds are whole
  // numbers. A comparison that used < instead of <= would fail this line.
  EXPECT_TRUE(TNC_is_color_gray(&c, format, static_cast<uint16_t>(a.gray_at))) << what << ": gray at " << a.gray_at;
  // A colour that is gray at threshold 0 has no lower threshold to try; 0 - 1 would wrap to 65535
  // in the cast and wrongly expect false there.
  if (a.gray_at > 0) {
    EXPECT_FALSE(TNC_is_color_gray(&c, format, static_cast<uint16_t>(a.gray_at - 1))) << what << ": gray below";
  }
}

TEST(TncColorChecks, WorkedCases) {
  // clang-format off
  struct Case { const char* what; tbc_color c; int format; int test; int threshold; bool want; };
  // The first four enumerators are indices into tests[] below, so both must keep the same order. G
  // comes last because the gray test has a different signature and is called separately.
  enum { PB, PG, B, W, G };
  // The gray rows turn on one number: two 8-bit codes are 2 x 257 = 514 on the 16-bit scale. RGB
  // 10, 12, 10 therefore passes at 600 and fails at 500, and a cyan of 2 passes at 514 and fails
  // at 513. In the sum row, 100 + 200 = 300 reaches 255, so the colour is black although no ink is
  // full.
  const Case cases[] = {
    {"rich black without K",     codes(8, 255, 255, 255, 0),   TNC_CMYK, PB, 0,   true},
    {"K alone",                  codes(8, 0, 0, 0, 255),       TNC_CMYK, PB, 0,   true},
    {"K one short",              codes(8, 0, 0, 0, 254),       TNC_CMYK, PB, 0,   false},
    {"each ink plus K full",     codes(8, 100, 100, 100, 200), TNC_CMYK, B,  0,   true},
    {"... but not pure black",   codes(8, 100, 100, 100, 200), TNC_CMYK, PB, 0,   false},
    {"RGB 10, 12, 10 at 600",    codes(8, 10, 12, 10),         TNC_RGB,  G,  600, true},
    {"RGB 10, 12, 10 at 500",    codes(8, 10, 12, 10),         TNC_RGB,  G,  500, false},
    {"CMYK 2, 0, 0, 90 at 514",  codes(8, 2, 0, 0, 90),        TNC_CMYK, G,  514, true},
    {"CMYK 2, 0, 0, 90 at 513",  codes(8, 2, 0, 0, 90),        TNC_CMYK, G,  513, false},
    {"float within tolerance",   floats(0.5f, 0.500001f, 0.5f), TNC_RGB, PG, 0,   true},
    {"float beyond tolerance",   floats(0.5f, 0.5001f, 0.5f),  TNC_RGB,  PG, 0,   false},
    {"float K just above 1",     floats(0, 0, 0, 1.000004f),   TNC_CMYK, PB, 0,   true},
    {"16-bit K full: pure black", codes(16, 65535),            TNC_K,    PB, 0,   true},
    {"16-bit K full: black",     codes(16, 65535),             TNC_K,    B,  0,   true},
    {"16-bit K full: white",     codes(16, 65535),             TNC_K,    W,  0,   false},
  };
  // clang-format on
  bool (*const tests[4])(const tbc_color*, int32_t) = {TNC_is_color_pure_black, TNC_is_color_pure_gray,
                                                       TNC_is_color_black, TNC_is_color_white};
  for (const Case& t : cases) {
    // G has to be caught before the table lookup: its value is 4, one past the end of tests[]. The
    // threshold column is read for gray rows alone.
    const bool got = t.test == G ? TNC_is_color_gray(&t.c, t.format, static_cast<uint16_t>(t.threshold))
                                 : tests[t.test](&t.c, t.format);
    EXPECT_EQ(got, t.want) << t.what;
  }
}

// A b-bit code on the 16-bit scale: its bit pattern repeated is ceil(2^16 v / max) - 1.
int32_t scaled16(int32_t v, int bits) {
  // 64-bit arithmetic, because 65536 times a 16-bit code can reach about 4.29e9, beyond a 32-bit
  // int.
  const int64_t max = (int64_t{1} << bits) - 1;
  // Zero needs its own branch: at 1 bit the maximum is 1 and the formula would give -1. For other
  // codes the division truncates to the wanted value: a 3-bit 5 gives 327679 / 7 = 46811, which is
  // 0xB6DB, the pattern 101 repeated and cut at 16 bits.
  return v == 0 ? 0 : static_cast<int32_t>((65536 * int64_t{v} - 1) / max);
}

// A value as a multiple of the maximum and an offset: {1, -1} is max - 1.
struct V {
  int of_max, off;
};

TEST(TncColorChecks, EveryDeviceFormatAndIntegerDepth) {
  // The order is that of the rows of family_formats, which this enum indexes.
  enum Family { kRgbLike, kGrayFam, kCmykLike, kKFam };
  struct Row {
    const char* what;
    Family family;
    V v[4];
    // The depths at which the row keeps its meaning. Rows that need 1 or max - 1 to differ from
    // both ends start at 2 bits, since at 1 bit max - 1 is 0 and a K one code short would be no K
    // at all. Rows with max + 1 stop at 15 bits, since 65536 doesn't fit a 16-bit slot.
    int min_bits, max_bits;
    bool pure_black, pure_gray, black, white;
    // The -1 here is the opposite of the -1 in Answers: it becomes gray_at 0, gray from the lowest
    // threshold on, whereas there it means no threshold is enough.
    int gray_lsbs;  // the largest difference (RGB) or ink (CMYK) in codes; -1: gray at any threshold
  };
  // clang-format off
  const Row rows[] = {
    // what                      family     c0      c1      c2      c3      bits     PB     PG     B      W      gray
    {"black",                    kRgbLike,  {{0,0}, {0,0},  {0,0},  {0,0}}, 1, 16,  true,  true,  true,  false, 0},
    {"white",                    kRgbLike,  {{1,0}, {1,0},  {1,0},  {0,0}}, 1, 16,  false, true,  false, true,  0},
    {"full red and blue",        kRgbLike,  {{1,0}, {0,0},  {1,0},  {0,0}}, 1, 16,  false, false, false, false, 1 << 30},
    {"one code off white",       kRgbLike,  {{1,0}, {1,-1}, {1,0},  {0,0}}, 1, 16,  false, false, false, false, 1},
    {"one code off black",       kRgbLike,  {{0,0}, {0,0},  {0,1},  {0,0}}, 1, 16,  false, false, false, false, 1},
    {"codes above the maximum",  kRgbLike,  {{1,1}, {1,0},  {1,0},  {0,0}}, 1, 15,  false, true,  false, true,  0},
    {"gray black",               kGrayFam,  {{0,0}, {0,0},  {0,0},  {0,0}}, 1, 16,  true,  true,  true,  false, -1},
    {"gray white",               kGrayFam,  {{1,0}, {0,0},  {0,0},  {0,0}}, 1, 16,  false, true,  false, true,  -1},
    {"gray one code off black",  kGrayFam,  {{0,1}, {1,0},  {0,0},  {0,0}}, 2, 16,  false, true,  false, false, -1},
    {"no ink",                   kCmykLike, {{0,0}, {0,0},  {0,0},  {0,0}}, 1, 16,  false, true,  false, true,  0},
    {"K alone",                  kCmykLike, {{0,0}, {0,0},  {0,0},  {1,0}}, 1, 16,  true,  true,  true,  false, 0},
    {"K one code short",         kCmykLike, {{0,0}, {0,0},  {0,0},  {1,-1}}, 2, 16, false, true,  false, false, 0},
    {"rich black without K",     kCmykLike, {{1,0}, {1,0},  {1,0},  {0,0}}, 1, 16,  true,  false, true,  false, 1 << 30},
    {"rich black, uneven",       kCmykLike, {{1,0}, {1,-1}, {1,0},  {0,0}}, 2, 16,  false, false, false, false, 1 << 30},
    {"inks plus K full",         kCmykLike, {{0,1}, {0,1},  {0,1},  {1,-1}}, 2, 16, false, false, true,  false, 1},
    {"one ink plus K short",     kCmykLike, {{0,1}, {0,0},  {0,0},  {1,-1}}, 2, 16, false, false, false, false, 1},
    {"two inks plus K short",    kCmykLike, {{0,1}, {0,1},  {0,0},  {1,-1}}, 2, 16, false, false, false, false, 1},
    {"one ink, no K",            kCmykLike, {{0,0}, {0,1},  {0,0},  {0,0}}, 1, 16,  false, false, false, false, 1},
    {"K empty",                  kKFam,     {{0,0}, {1,0},  {1,0},  {1,0}}, 1, 16,  false, true,  false, true,  -1},
    {"K full",                   kKFam,     {{1,0}, {0,0},  {0,0},  {0,0}}, 1, 16,  true,  true,  true,  false, -1},
    {"K one code short",         kKFam,     {{1,-1}, {0,0}, {0,0},  {0,0}}, 2, 16,  false, true,  false, false, -1},
    {"K above the maximum",      kKFam,     {{1,1}, {0,0},  {0,0},  {0,0}}, 1, 15,  true,  true,  true,  false, -1},
  };
  // clang-format on
  const int family_formats[4][2] = {{TNC_RGB, TNC_BGR}, {TNC_GRAY, TNC_GRAY}, {TNC_CMYK, TNC_YMCK}, {TNC_K, TNC_K}};
  for (int bits = 1; bits <= 16; ++bits)
    for (const Row& r : rows) {
      if (bits < r.min_bits || bits > r.max_bits) continue;
      const int max = (1 << bits) - 1;
      int c[4];
      // Worked at 8 bits, "inks plus K full" becomes 1, 1, 1, 254: each sum is 255, so it is
      // black. "two inks plus K short" becomes 1, 1, 0, 254: the third sum stops at 254, so it is
      // not.
      for (int j = 0; j < 4; ++j) c[j] = r.v[j].of_max * max + r.v[j].off;
      const tbc_color color = codes(bits, c[0], c[1], c[2], c[3]);
      // 1 << 30 stands for the maximum, which scales to 65535 at every depth.
      const int gray_at = r.gray_lsbs < 0 ? 0 : r.gray_lsbs == (1 << 30) ? 65535 : scaled16(r.gray_lsbs, bits);
      // Both formats of a family get the same codes in the same slots and must give the same
      // answers. That works because the rules treat the colour channels alike and K sits in the
      // fourth slot for TNC_YMCK as well. The single-channel families list their format twice to
      // fill the table.
      for (int format : family_formats[r.family])
        expect_answers(color, format, {r.pure_black, r.pure_gray, r.black, r.white, gray_at},
                       std::string(r.what) + " at " + std::to_string(bits) + " bits, format " + std::to_string(format));
    }
}

// Float differences are compared after scaling by 65535, and gray_at is the next whole threshold:
// 0.1 gives 6553.5, so 6554, and 0.75 gives 49151.25, so 49152. The tolerance of the pure tests
// lies between the rows 0.000015 and 0.000016. An ink of 1.000005 scales to just over 65535, so no
// threshold makes it gray.
TEST(TncColorChecks, FloatEdges) {
  struct Row {
    const char* what;
    int format;
    tbc_color c;
    // The expected answers are written out in full, because a float has no code step from which
    // gray_at could be computed as the integer table does.
    Answers a;
  };
  // clang-format off
  const Row rows[] = {
    {"RGB black",                      TNC_RGB,  floats(0, 0, 0),                {true,  true,  true,  false, 0}},
    {"RGB below black",                TNC_BGR,  floats(-0.1f, 0, -2.0f),        {true,  false, true,  false, -1}},
    {"RGB white",                      TNC_RGB,  floats(1, 1, 1),                {false, true,  false, true,  0}},
    {"RGB above white",                TNC_RGB,  floats(1.5f, 1, 1),             {false, false, false, true,  32768}},
    {"RGB gray within the tolerance",  TNC_RGB,  floats(0.5f, 0.500015f, 0.5f),  {false, true,  false, false, 1}},
    {"RGB gray beyond the tolerance",  TNC_RGB,  floats(0.5f, 0.500016f, 0.5f),  {false, false, false, false, 2}},
    {"RGB 0.1 apart",                  TNC_RGB,  floats(0.5f, 0.6f, 0.5f),       {false, false, false, false, 6554}},
    {"gray black",                     TNC_GRAY, floats(0),                      {true,  true,  true,  false, 0}},
    {"gray white",                     TNC_GRAY, floats(1),                      {false, true,  false, true,  0}},
    {"CMYK no ink",                    TNC_CMYK, floats(0, 0, 0, 0),             {false, true,  false, true,  0}},
    {"CMYK negative ink",              TNC_YMCK, floats(0, 0, 0, -0.5f),         {false, true,  false, true,  0}},
    {"CMYK a trace of ink",            TNC_CMYK, floats(0, 0, 1e-7f, 0),         {false, true,  false, false, 1}},
    {"CMYK rich black within the tolerance", TNC_CMYK, floats(1.000005f, 0.999995f, 1, 0), {true, false, false, false, -1}},
    {"CMYK rich black beyond it",      TNC_CMYK, floats(1, 0.9999f, 1, 0),       {false, false, false, false, 65535}},
    {"CMYK inks plus K",               TNC_CMYK, floats(0.75f, 0.75f, 0.75f, 0.25f), {false, false, true, false, 49152}},
    {"CMYK K a little short",          TNC_CMYK, floats(0, 0, 0, 0.99999f),      {true,  true,  false, false, 0}},
    {"CMYK K short",                   TNC_CMYK, floats(0, 0, 0, 0.9998f),       {false, true,  false, false, 0}},
    {"CMYK 0.1 cyan",                  TNC_CMYK, floats(0.1f, 0, 0, 0.5f),       {false, false, false, false, 6554}},
    {"K full",                         TNC_K,    floats(1),                      {true,  true,  true,  false, 0}},
    {"K within the tolerance",         TNC_K,    floats(0.99999f),               {true,  true,  false, false, 0}},
    {"K empty",                        TNC_K,    floats(0),                      {false, true,  false, true,  0}},
  };
  // clang-format on
  for (const Row& r : rows) expect_answers(r.c, r.format, r.a, r.what);
}

// Formats outside 0..5, bits outside 1..16 and 32 (0 included: the replication of the
// gray test would never end) and a null colour: every test answers false.
TEST(TncColorChecks, RequestsOutsideTheInterfaceAnswerFalse) {
  // The depths here are valid, so the format alone has to cause the refusal. int{TNC_NONE} gives
  // the list a single element type, which the range-for needs to deduce it.
  for (int format : {int{TNC_NONE}, 7, -1, 1000})
    for (int bits : {1, 8, 16, 32}) {
      // All zeros would be black as RGB, white as CMYK and gray as either, so a check that fell
      // through to some default format would answer true for one of the questions.
      for (const tbc_color& c : {codes(bits, 0, 0, 0, 0), codes(bits, 1, 1, 1, 1)}) {
        EXPECT_FALSE(TNC_is_color_pure_black(&c, format)) << format << " " << bits;
        EXPECT_FALSE(TNC_is_color_pure_gray(&c, format)) << format << " " << bits;
        EXPECT_FALSE(TNC_is_color_black(&c, format)) << format << " " << bits;
        EXPECT_FALSE(TNC_is_color_white(&c, format)) << format << " " << bits;
        // The largest threshold accepts the widest difference between integer codes, so a false
        // here can't come from the comparison itself.
        EXPECT_FALSE(TNC_is_color_gray(&c, format, 65535)) << format << " " << bits;
      }
    }
  // Now the formats are valid and the depth is wrong: both ends of the integer range, both
  // neighbours of 32, and the largest value the 8-bit field holds.
  for (int bits : {0, 17, 31, 33, 255})
    for (int format = 0; format <= TNC_K; ++format) {
      const tbc_color c = codes(bits, 1, 2, 3, 4);
      EXPECT_FALSE(TNC_is_color_pure_black(&c, format)) << bits;
      EXPECT_FALSE(TNC_is_color_pure_gray(&c, format)) << bits;
      EXPECT_FALSE(TNC_is_color_black(&c, format)) << bits;
      EXPECT_FALSE(TNC_is_color_white(&c, format)) << bits;
      EXPECT_FALSE(TNC_is_color_gray(&c, format, 65535)) << bits;
    }
  // With a valid format a check gets as far as the colour, so reading it before testing the
  // pointer would crash here.
  for (int format = 0; format <= TNC_K; ++format) {
    EXPECT_FALSE(TNC_is_color_pure_gray(nullptr, format));
    EXPECT_FALSE(TNC_is_color_gray(nullptr, format, 0));
    EXPECT_FALSE(TNC_is_color_black(nullptr, format));
  }
}

}  // namespace
