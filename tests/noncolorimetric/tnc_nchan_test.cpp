// The n-channel kernels against worked values and exact formulas: depth changes, the
// opaque alpha, premultiplying and unpremultiplying at each depth, float narrowing at
// its edges, packing, bit-exact float copies, the capacity limit and 64-bit row offsets.
// Every one-pixel case runs pixel-interleaved and planar, through the dispatch tables.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "packed_samples.h"
#include "tnc_test_util.h"

namespace {

using namespace tnctest;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
float bits_f(uint32_t u) { return std::bit_cast<float>(u); }
float after(float x) { return std::nextafter(x, kInf); }

int bits_of(int depth) { return tnc_depth_value_from_index[depth]; }
int max_of(int depth) { return (1 << bits_of(depth)) - 1; }

int slot_of(int sd, int dd, int ac) { return tnc_bit_depth_conv[sd][dd] * 8 + ac; }

// Sample i of a run of samples of `bits` each, packed most significant bit first; floats travel
// as their single-precision bits.
void put(uint8_t* b, int64_t i, int bits, double v) {
  const uint32_t word = bits == 32 ? std::bit_cast<uint32_t>(static_cast<float>(v))
                                   : static_cast<uint32_t>(static_cast<int64_t>(v)) & ((uint32_t{1} << bits) - 1);
  tavtest::put_sample(b, i * bits, bits, word);
}

double get(const uint8_t* b, int64_t i, int bits) {
  const uint32_t word = tavtest::get_sample(b, i * bits, bits);
  return bits == 32 ? double(bits_f(word)) : double(word);
}

// Integer codes compare as numbers; floats by their single-precision bits, NaN as NaN.
bool same(double want, double got, int bits) {
  if (bits != 32) return want == got;
  const float w = static_cast<float>(want), g = static_cast<float>(got);
  return (std::isnan(w) && std::isnan(g)) || std::bit_cast<uint32_t>(w) == std::bit_cast<uint32_t>(g);
}

// One pixel: `in` the colour samples and then the source alpha, `want` the target samples.
struct Case {
  int sd, dd, ac, count;
  std::vector<double> in, want;
};

// Runs one pixel through the kernel of its codes, in either layout; the alpha argument
// the kernel is handed is never the kernel's own code.
std::vector<double> convert(const Case& c, bool planar) {
  const int sb = bits_of(c.sd), db = bits_of(c.dd), wrong = (c.ac + 3) % 8;
  const size_t nout = c.want.size();
  std::vector<double> out(nout);
  if (!planar) {
    uint8_t src[128] = {}, dst[128] = {};
    for (size_t i = 0; i < c.in.size(); ++i) put(src, static_cast<int64_t>(i), sb, c.in[i]);
    tnc_pixseq_nchan_lut[slot_of(c.sd, c.dd, c.ac)](c.count, src, dst, 128, 128, 0, 0, c.sd, c.dd, wrong, 1, 1);
    for (size_t i = 0; i < nout; ++i) out[i] = get(dst, static_cast<int64_t>(i), db);
    return out;
  }
  uint8_t src[TNC_MAX_VALUES][4] = {}, dst[TNC_MAX_VALUES][4] = {};
  uint8_t *sp[TNC_MAX_VALUES], *dp[TNC_MAX_VALUES];
  const int32_t offs[TNC_MAX_VALUES] = {};
  for (int i = 0; i < TNC_MAX_VALUES; ++i) {
    sp[i] = src[i];
    dp[i] = dst[i];
  }
  for (size_t i = 0; i < c.in.size(); ++i) put(src[i], 0, sb, c.in[i]);
  tnc_planar_nchan_lut[slot_of(c.sd, c.dd, c.ac)](c.count, sp, dp, 4, 4, offs, offs, sb, db, c.sd, c.dd, wrong, 1, 1);
  for (size_t i = 0; i < nout; ++i) out[i] = get(dst[i], 0, db);
  return out;
}

void expect_case(const Case& c, int index) {
  for (bool planar : {false, true}) {
    const std::vector<double> got = convert(c, planar);
    for (size_t i = 0; i < c.want.size(); ++i)
      EXPECT_TRUE(same(c.want[i], got[i], bits_of(c.dd))) << "case " << index << (planar ? " planar" : "") << " sample "
                                                          << i << ": want " << c.want[i] << ", got " << got[i];
  }
}

// clang-format off
const Case kWorkedValues[] = {
    // Float to 8 bits truncates after the scale 256 - 2^-15, then saturates; NaN gives 0.
    {DF, D8, TNC_AC_NONE, 15,
     {0, 1 / 256.0, after(1 / 256.0f), 0.25, 0.5, 0.75, 0.999, 1, after(1), 2, 1e10, kInf, -0.1, -kInf, kNaN},
     {0, 0, 1, 63, 127, 191, 255, 255, 255, 255, 255, 255, 0, 0, 0}},
    {DF, D16, TNC_AC_NONE, 4, {1 / 65536.0, 0.5, 1, 1.5}, {0, 32767, 65535, 65535}},
    {DF, D1, TNC_AC_NONE, 3, {0.5, 0.502, 1}, {0, 1, 1}},
    {DF, D2, TNC_AC_NONE, 4, {1 / 3.0f, 2 / 3.0f, 0.75, 1}, {1, 2, 2, 3}},
    {DF, D4, TNC_AC_NONE, 5, {0.25, 0.5, 0.75, 14 / 15.0f, 1}, {3, 7, 11, 14, 15}},
    // The alpha step comes first, in float, then the colours are truncated once.
    {DF, D8, TNC_AC_COPY, 1, {0.5, 0.25}, {127, 63}},
    {DF, D8, TNC_AC_PREMUL, 1, {1, 0.5}, {127, 127}},
    {DF, D8, TNC_AC_PREMUL_DROP, 2, {0.9, 2, 0}, {0, 0}},
    {DF, D8, TNC_AC_PREMUL_DROP, 1, {0.3, 1}, {76}},
    {DF, D8, TNC_AC_UNPREMUL, 2, {0.25, 0.6, 0.5}, {127, 255, 127}},
    {DF, D8, TNC_AC_UNPREMUL, 1, {0.3, 0}, {255, 0}},
    {DF, D16, TNC_AC_UNPREMUL, 1, {0.3, 0}, {65535, 0}},
    {DF, D4, TNC_AC_UNPREMUL, 1, {0.3, 0}, {15, 0}},
    // The alpha divides only above the double 1e-30: the float nearest 1e-30 does, the one below not.
    {DF, D8, TNC_AC_UNPREMUL_DROP, 2, {1e-31, 0.5, bits_f(0x0DA24260)}, {25, 255}},
    {DF, D8, TNC_AC_UNPREMUL_DROP, 1, {1e-31, bits_f(0x0DA2425F)}, {255}},
    {DF, DF, TNC_AC_NONE, 4, {-0.25, 1.5, kInf, -kInf}, {-0.25, 1.5, kInf, -kInf}},
    {DF, DF, TNC_AC_UNPREMUL, 1, {0.8, 0.5}, {0.8f / 0.5f, 0.5}},
    {DF, DF, TNC_AC_UNPREMUL, 2, {0.3, 5, 0}, {1, 1, 0}},
    {DF, DF, TNC_AC_ADD, 1, {0.3}, {0.3, 1}},

    // 8-bit sources: premultiply rounds c x a / 255 to nearest (one pixel of 15 colours
    // runs the fused pass), to 16 bits it works after the widening.
    {D8, D8, TNC_AC_PREMUL, 15, {128, 255, 0, 1, 2, 100, 127, 129, 254, 253, 64, 32, 16, 8, 4, 128},
     {64, 128, 0, 1, 1, 50, 64, 65, 127, 127, 32, 16, 8, 4, 2, 128}},
    {D8, D8, TNC_AC_PREMUL_DROP, 1, {200, 255}, {200}},
    {D8, D8, TNC_AC_PREMUL_DROP, 1, {200, 0}, {0}},
    {D8, D16, TNC_AC_NONE, 2, {0x80, 255}, {0x8080, 65535}},
    {D8, D16, TNC_AC_COPY, 1, {0x80, 0x40}, {0x8080, 0x4040}},
    {D8, D16, TNC_AC_PREMUL, 1, {128, 128}, {16513, 32896}},
    {D8, D16, TNC_AC_PREMUL, 1, {77, 255}, {77 * 257, 65535}},
    {D8, D16, TNC_AC_PREMUL, 1, {200, 0}, {0, 0}},
    {D8, D16, TNC_AC_UNPREMUL, 3, {200, 100, 0, 100}, {65535, 65535, 0, 25700}},
    {D8, D16, TNC_AC_UNPREMUL, 1, {50, 0}, {65535, 0}},
    {D8, DF, TNC_AC_NONE, 2, {255, 0}, {1, 0}},
    {D8, DF, TNC_AC_UNPREMUL_DROP, 2, {200, 64, 100}, {2, 64 / 255.0f / (100 / 255.0f)}},
    {D8, DF, TNC_AC_UNPREMUL_DROP, 1, {64, 128}, {0.5}},
    {D8, DF, TNC_AC_UNPREMUL_DROP, 2, {10, 20, 0}, {1, 1}},
    {D8, D1, TNC_AC_NONE, 2, {127, 128}, {0, 1}},
    {D8, D4, TNC_AC_NONE, 1, {0xAB}, {0xA}},
    {D8, D1, TNC_AC_PREMUL_DROP, 2, {255, 254, 128}, {1, 0}},

    // 16-bit sources: premultiply and unpremultiply at 16 bits, then the high bits.
    {D16, D16, TNC_AC_PREMUL, 1, {65535, 32768}, {32768, 32768}},
    {D16, D16, TNC_AC_PREMUL, 1, {1, 32768}, {1, 32768}},
    {D16, D16, TNC_AC_PREMUL_DROP, 2, {1, 12345, 32767}, {0, 6172}},
    {D16, D16, TNC_AC_PREMUL_DROP, 1, {12345, 65535}, {12345}},
    {D16, D16, TNC_AC_PREMUL_DROP, 1, {500, 0}, {0}},
    {D16, D8, TNC_AC_PREMUL, 1, {0x80FF, 0x80FF}, {0x41, 0x80}},
    {D16, D16, TNC_AC_UNPREMUL, 3, {60000, 60001, 0, 60000}, {65535, 65535, 0, 60000}},
    {D16, D16, TNC_AC_UNPREMUL_DROP, 1, {59999, 60000}, {65534}},
    {D16, D16, TNC_AC_UNPREMUL_DROP, 1, {0x4000, 0x8000}, {0x8000}},
    {D16, D8, TNC_AC_UNPREMUL, 1, {60000, 1000}, {255, 3}},
    {D16, D2, TNC_AC_UNPREMUL_DROP, 1, {70, 0}, {3}},
    {D16, D8, TNC_AC_NONE, 3, {0x80FF, 0xFFFF, 0x00FF}, {0x80, 0xFF, 0}},
    {D16, D1, TNC_AC_NONE, 2, {0x7FFF, 0x8000}, {0, 1}},
    {D16, D4, TNC_AC_NONE, 1, {0xABCD}, {0xA}},
    {D16, DF, TNC_AC_NONE, 2, {65535, 0}, {1, 0}},
    {D16, DF, TNC_AC_PREMUL, 1, {32768, 32768},
     {(32768 / 65535.0f) * (32768 / 65535.0f), 32768 / 65535.0f}},
    {D16, DF, TNC_AC_UNPREMUL, 1, {5, 0}, {1, 0}},
    {D16, DF, TNC_AC_UNPREMUL_DROP, 2, {2, 65535, 1}, {2, (65535 / 65535.0f) / (1 / 65535.0f)}},
    {D16, DF, TNC_AC_UNPREMUL_DROP, 1, {65535, 32768}, {1 / (32768 / 65535.0f)}},

    // Packed sources: rescaled up by the tables before the alpha step, down after it.
    {D4, D4, TNC_AC_COPY, 1, {9, 5}, {9, 5}},
    {D4, D4, TNC_AC_PREMUL, 1, {9, 15}, {9, 15}},
    {D4, D1, TNC_AC_NONE, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
     {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}},
    {D4, D2, TNC_AC_ADD, 1, {7}, {1, 3}},
    {D2, D4, TNC_AC_ADD, 3, {0, 1, 3}, {0, 5, 15, 15}},
    {D4, D1, TNC_AC_UNPREMUL_DROP, 1, {5, 0}, {1}},
    {D1, D4, TNC_AC_UNPREMUL, 1, {0, 0}, {15, 0}},
    {D1, D4, TNC_AC_UNPREMUL, 1, {1, 1}, {15, 15}},
    {D4, D2, TNC_AC_PREMUL, 1, {11, 11}, {2, 2}},  // 11 x 11 / 15 at 4 bits; 2 x 2 / 3 at 2 bits would give 1
    {D1, D2, TNC_AC_PREMUL, 1, {1, 1}, {3, 3}},
    {D1, D2, TNC_AC_PREMUL, 1, {1, 0}, {0, 0}},
    {D2, D8, TNC_AC_ADD, 1, {2}, {170, 255}},
    {D1, D8, TNC_AC_PREMUL_DROP, 1, {1, 1}, {255}},
    {D1, D8, TNC_AC_PREMUL_DROP, 1, {1, 0}, {0}},
    {D2, D8, TNC_AC_PREMUL_DROP, 1, {2, 1}, {57}},
    {D4, D8, TNC_AC_COPY, 1, {3, 4}, {51, 68}},
    {D4, D8, TNC_AC_UNPREMUL_DROP, 1, {5, 10}, {128}},  // the platform's entry for 85 under 170
    {D1, D16, TNC_AC_NONE, 2, {1, 0}, {65535, 0}},
    {D2, D16, TNC_AC_COPY, 1, {2, 1}, {43690, 21845}},
    {D4, D16, TNC_AC_NONE, 1, {3}, {13107}},
    {D2, D16, TNC_AC_PREMUL, 1, {1, 1}, {7282, 21845}},
    {D2, D16, TNC_AC_PREMUL_DROP, 2, {3, 2, 0}, {0, 0}},
    {D2, D16, TNC_AC_UNPREMUL_DROP, 3, {3, 2, 0, 2}, {65535, 65535, 0}},
    {D2, D16, TNC_AC_UNPREMUL_DROP, 1, {3, 0}, {65535}},
    {D1, DF, TNC_AC_NONE, 1, {1}, {1}},
    {D2, DF, TNC_AC_COPY, 1, {2, 1}, {2 / 3.0f, 1 / 3.0f}},
    {D4, DF, TNC_AC_NONE, 1, {3}, {3 / 15.0f}},
    {D2, DF, TNC_AC_UNPREMUL, 1, {2, 1}, {2, 1 / 3.0f}},
    {D2, DF, TNC_AC_UNPREMUL, 2, {1, 3, 0}, {1, 1, 0}},
    {D2, DF, TNC_AC_PREMUL_DROP, 2, {2, 3, 3}, {2 / 3.0f, 1}},
};
// clang-format on

TEST(TncNchan, WorkedValues) {
  for (size_t i = 0; i < std::size(kWorkedValues); ++i) expect_case(kWorkedValues[i], static_cast<int>(i));
}

// The float nearest k / max converts to k for every code k of every target, and every
// integer code survives the trip to float and back.
TEST(TncNchan, EveryCodeSurvivesTheTripThroughFloat) {
  for (int d : {D1, D2, D4, D8, D16}) {
    const int max = max_of(d), bits = bits_of(d);
    const int n = max + 1;  // one 1-channel pixel a code
    std::vector<float> nearest(n), back_f(n);
    std::vector<uint8_t> codes(static_cast<size_t>(n) * 2 + 1), back(codes.size());
    for (int k = 0; k < n; ++k) {
      nearest[k] = static_cast<float>(static_cast<double>(k) / max);
      put(codes.data(), k, bits, k);
    }
    tnc_pixseq_nchan_lut[slot_of(DF, d, TNC_AC_NONE)](1, reinterpret_cast<uint8_t*>(nearest.data()), back.data(), 4 * n,
                                                      2 * n, 0, 0, DF, d, 0, n, 1);
    for (int k = 0; k < n; ++k) ASSERT_EQ(get(back.data(), k, bits), k) << "nearest float to code " << k << "/" << max;
    tnc_pixseq_nchan_lut[slot_of(d, DF, TNC_AC_NONE)](1, codes.data(), reinterpret_cast<uint8_t*>(back_f.data()), 2 * n,
                                                      4 * n, 0, 0, d, DF, 0, n, 1);
    for (int k = 0; k < n; ++k) ASSERT_EQ(back_f[k], static_cast<float>(k) / static_cast<float>(max)) << k;
    tnc_pixseq_nchan_lut[slot_of(DF, d, TNC_AC_NONE)](1, reinterpret_cast<uint8_t*>(back_f.data()), back.data(), 4 * n,
                                                      2 * n, 0, 0, DF, d, 0, n, 1);
    for (int k = 0; k < n; ++k) ASSERT_EQ(get(back.data(), k, bits), k) << "code " << k << "/" << max << " and back";
  }
}

// An added alpha is the target's maximum at every depth pair; with no colour channel it
// is all a kernel writes.
TEST(TncNchan, AddedAlphaIsTheTargetMaximum) {
  for (int sd = D1; sd <= DF; ++sd)
    for (int dd = D1; dd <= DF; ++dd)
      for (int count : {0, 2}) {
        const double opaque = dd == DF ? 1.0 : max_of(dd);
        const std::vector<double> want = count == 0 ? std::vector<double>{opaque} : std::vector<double>{0, 0, opaque};
        expect_case({sd, dd, TNC_AC_ADD, count, std::vector<double>(count, 0.0), want}, sd * 6 + dd);
      }
}

// Packed targets: samples follow each other across bytes, most significant bit first, and
// the bits past the last sample keep what they held.
TEST(TncNchan, PackedTargetsFillBytesAndKeepTheRest) {
  // Three channels at 1 bit, width 3: eight samples in the first byte, the ninth in the top
  // bit of the second.
  const uint8_t eight[9] = {255, 0, 128, 127, 200, 1, 255, 255, 130};
  uint8_t packed[2] = {0x00, 0x55};
  tnc_pixseq_nchan_lut[slot_of(D8, D1, TNC_AC_NONE)](3, const_cast<uint8_t*>(eight), packed, 9, 2, 0, 0, D8, D1, 0, 3,
                                                     1);
  EXPECT_EQ(packed[0], 0xAB);  // 1 0 1 0 1 0 1 1
  EXPECT_EQ(packed[1], 0xD5);  // 1, then 101 0101 as it was
  // Two channels at 2 bits from 16 bits, width 3: four samples, then two in the top half.
  const uint16_t sixteen[6] = {0xFFFF, 0x0000, 0x8000, 0x4000, 0xC000, 0x7FFF};
  uint8_t two[2] = {0x00, 0x0F};
  tnc_pixseq_nchan_lut[slot_of(D16, D2, TNC_AC_NONE)](2, reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(sixteen)),
                                                      two, 12, 2, 0, 0, D16, D2, 0, 3, 1);
  EXPECT_EQ(two[0], 0xC9);  // 3 0 2 1
  EXPECT_EQ(two[1], 0xDF);  // 3 1, and the low half as it was
}

// Float to float without an alpha step copies the 32 bits of every value, NaN payloads
// and signalling NaNs included.
TEST(TncNchan, FloatCopiesKeepEveryBitPattern) {
  const uint32_t patterns[4] = {0x7F800001u, 0xFFC00123u, 0x80000000u, 0x7FFFFFFFu};
  for (int ac : {TNC_AC_NONE, TNC_AC_DROP, TNC_AC_COPY}) {
    uint32_t out[4] = {};
    const int count = ac == TNC_AC_NONE ? 4 : 3;
    tnc_pixseq_nchan_lut[slot_of(DF, DF, ac)](count, reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(patterns)),
                                              reinterpret_cast<uint8_t*>(out), 16, 16, 0, 0, DF, DF, ac, 1, 1);
    const int written = ac == TNC_AC_DROP ? 3 : 4;
    for (int i = 0; i < written; ++i) EXPECT_EQ(out[i], patterns[i]) << "alpha code " << ac << " value " << i;
  }
}

// A pixel beyond 16 values, or a negative count, converts nothing: no kernel runs past its
// arrays or touches the target.
TEST(TncNchan, CountsBeyondTheCapacityConvertNothing) {
  std::vector<uint8_t> src(4096, 0x3C), buf(4096, 0xA5);
  uint8_t* planes[TNC_MAX_VALUES + 2];
  const int32_t offs[TNC_MAX_VALUES + 2] = {};
  for (int i = 0; i < TNC_MAX_VALUES + 2; ++i) planes[i] = buf.data() + 128 * i;
  uint8_t* splanes[TNC_MAX_VALUES + 2];
  for (int i = 0; i < TNC_MAX_VALUES + 2; ++i) splanes[i] = src.data() + 128 * i;
  for (int slot = 0; slot < TNC_NCHAN_LUT_SIZE; ++slot) {
    const int b = slot / 8, ac = slot % 8;
    const int sd = b / 4 == 0 ? D2 : b / 4 + 2, dd = b % 4 == 0 ? D2 : b % 4 + 2;
    for (int count : {ac == TNC_AC_NONE ? 17 : 16, -1}) {
      tnc_pixseq_nchan_lut[slot](count, src.data(), buf.data(), 2048, 2048, 0, 0, sd, dd, ac, 2, 2);
      tnc_pixseq_nchan_lut[slot](count, buf.data(), nullptr, 2048, 2048, 0, 0, sd, dd, ac, 2, 2);
      tnc_planar_nchan_lut[slot](count, splanes, planes, 64, 64, offs, offs, 32, 32, sd, dd, ac, 2, 2);
      ASSERT_EQ(std::count(buf.begin(), buf.end(), 0xA5), 4096) << "slot " << slot << " count " << count;
    }
  }
}

// Rows 1.5 GiB apart, three of them, converted in place to wider pixels: the walk starts
// from the last row, 3 GiB in. Only each row's first page is touched.
TEST(TncNchan, RowOffsetsBeyondThirtyTwoBits) {
  const int64_t rb = int64_t(3) << 29;
  const size_t size = static_cast<size_t>(3 * rb);
  void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  uint8_t* base = static_cast<uint8_t*>(m);
  // Three 8-bit channels to 16 bits with an opaque alpha, 5 pixels a row.
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 15; ++i) base[r * rb + i] = static_cast<uint8_t>(r * 16 + i);
  tnc_pixseq_nchan_lut[slot_of(D8, D16, TNC_AC_ADD)](3, base, nullptr, static_cast<int32_t>(rb),
                                                     static_cast<int32_t>(rb), 0, 0, D8, D16, 1, 5, 3);
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(get(base + r * rb, 4 * x + c, 16), c == 3 ? 65535 : (r * 16 + 3 * x + c) * 257) << r << "," << x;
  // The same planes, one 8-bit plane to 16-bit samples in place: a wider step walks back.
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 5; ++x) base[r * rb + x] = static_cast<uint8_t>(r * 8 + x);
  uint8_t* planes[1] = {base};
  const int32_t offs[1] = {};
  tnc_planar_nchan_lut[slot_of(D8, D16, TNC_AC_NONE)](1, planes, nullptr, static_cast<int32_t>(rb),
                                                      static_cast<int32_t>(rb), offs, offs, 8, 16, D8, D16, 0, 5, 3);
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(get(base + r * rb, x, 16), (r * 8 + x) * 257) << r << "," << x;
  munmap(m, size);
}

}  // namespace
