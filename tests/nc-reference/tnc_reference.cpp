// Reference model of the non-colorimetric pixel kernels: one sample, one pixel at a
// time. Every expression keeps the precision and order the kernels must use: float
// temporaries where the arithmetic is single precision, double where it is double.
#include "tnc_reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tncr {

// ---- small facts -------------------------------------------------------------

int depth_bits(int d) {
  // The code indexes the table directly with no range check, so d must lie in 0..5.
  static const int bits[6] = {1, 2, 4, 8, 16, 32};
  return bits[d];
}

// Sub-byte depths share one class, so 1, 2 and 4 bits give the same bit_depth_code; any code above
// the 16-bit one counts as float.
int depth_class(int d) {
  if (d <= kDepth4) return kClassSub;
  if (d == kDepth8) return kClass8;
  if (d == kDepth16) return kClass16;
  return kClassFloat;
}

// Source class times four plus target class; the pairs stay distinct only while each class value
// lies in 0..3.
int bit_depth_code(int s, int t) { return 4 * depth_class(s) + depth_class(t); }

// Colour channels on each side of a format conversion.
static void format_channels(int fc, int* s, int* d) {
  // The tests form a ladder of upper bounds, so their order matters: a code belongs to the first
  // bound it does not exceed. Code 13 fails fc <= 11 and passes fc <= 19, giving three channels in
  // and four out. Codes from 26 up land in the last branch.
  if (fc <= 1) {
    *s = 1;
    *d = 1;
  } else if (fc <= 3) {
    *s = 1;
    *d = 3;
  } else if (fc <= 5) {
    *s = 1;
    *d = 4;
  } else if (fc <= 9) {
    *s = 3;
    *d = 1;
  } else if (fc <= 11) {
    *s = 3;
    *d = 3;
  } else if (fc <= 19) {
    *s = 3;
    *d = 4;
  } else if (fc <= 23) {
    *s = 4;
    *d = 1;
  } else if (fc <= 25) {
    *s = 4;
    *d = 3;
  } else {
    *s = 4;
    *d = 4;
  }
}
int src_channels(int fc) {
  int s, d;
  format_channels(fc, &s, &d);
  return s;
}
int dst_channels(int fc) {
  int s, d;
  format_channels(fc, &s, &d);
  return d;
}

// Codes 2, 4 and 6 drop the alpha; 0 has none; 1 adds one.
bool src_has_alpha(int ac) { return ac >= kAcDrop; }
bool dst_has_alpha(int ac) { return ac == kAcAdd || ac == kAcCopy || ac == kAcPremul || ac == kAcUnpremul; }

// Bits are numbered from the most significant end: n = 3, p = 2 sets 0x20, 0x10 and 0x08, giving
// 0x38. A run that passes the end of the byte is cut there, so n = 4, p = 6 gives 0x03. p must not
// be negative, since it is used as a shift count.
uint8_t bitmask(int n, int p) {
  unsigned m = 0;
  for (int bit = p; bit < p + n && bit < 8; ++bit) m |= 0x80u >> bit;
  return static_cast<uint8_t>(m);
}

// bits must stay below 32, because a shift by the full width of the type is undefined; the float
// depth therefore may not reach this function.
static int32_t max_of(int bits) { return static_cast<int32_t>((1u << bits) - 1u); }

// Widening multiplies before it divides, so full scale maps to full scale: 9 at 4 bits becomes 9 *
// 255 / 15 = 153 at 8 bits. The product is taken in 64 bits because a 16-bit sample times 65535
// overflows int32_t. Narrowing simply drops the low bits without rounding.
int32_t bit_scale(int s, int t, int32_t v) {
  if (t >= s) return static_cast<int32_t>(static_cast<int64_t>(v) * max_of(t) / max_of(s));
  return v >> (s - t);
}

// Numerator and denominator are both doubled so that the added half stays an integer. At 4 bits
// with a = 8 and v = 9, 72 / 15 is 4.8, and (144 + 15) / 30 gives 5.
int32_t bit_premul(int bits, int32_t a, int32_t v) {
  const int64_t max = max_of(bits);
  // floor(v * a / max + 1/2), exactly.
  return static_cast<int32_t>((2 * int64_t{v} * a + max) / (2 * max));
}

// A zero alpha yields full scale, which also keeps the division away from zero. Otherwise the
// quotient is rounded to nearest and capped: at 4 bits with a = 8, v = 3 gives (90 + 8) / 16 = 6,
// while v = 9 gives 17 and is cut to 15.
int32_t bit_unpremul(int bits, int32_t a, int32_t v) {
  const int64_t max = max_of(bits);
  if (a == 0) return static_cast<int32_t>(max);
  const int64_t q = (2 * int64_t{v} * max + a) / (2 * int64_t{a});
  return static_cast<int32_t>(std::min(max, q));
}

// The range tests must come before the cast, since converting a NaN or an out-of-range double to
// an integer is undefined. NaN and negative values become 0, and anything at or above max becomes
// max.
int32_t sat_trunc(double x, int32_t max) {
  if (std::isnan(x) || x <= 0.0) return 0;
  if (x >= static_cast<double>(max)) return max;
  return static_cast<int32_t>(x);  // truncation toward zero, in range
}

// Takes 64 bits so callers can pass a raw sum or difference that lies outside the sample range.
static int32_t clamp_int(int64_t x, int32_t max) { return static_cast<int32_t>(std::clamp<int64_t>(x, 0, max)); }

// The tables are built on the first call and kept in a function-local static, so the returned
// pointers stay valid for later calls. They point into the vectors of the same object, which is
// why the object is never copied.
const PlatformTables& model_platform_tables() {
  struct Owned {
    std::vector<uint8_t> div8 = std::vector<uint8_t>(65536);
    // Entry 0 of this table and of frac stays at its zero fill, because the loop below starts at 1
    // to avoid dividing by zero. convert_pixel does not look up entry 0 in either.
    std::vector<uint32_t> inv = std::vector<uint32_t>(65536);
    std::vector<uint16_t> frac = std::vector<uint16_t>(65536);
    PlatformTables t;
    Owned() {
      // Row a, column v holds v * 255 / a rounded to nearest: a = 128, v = 64 gives (32640 + 128)
      // / 256 = 128. A sample at or above its alpha, or an alpha of 0, gives 255.
      for (int a = 0; a < 256; ++a)
        for (int v = 0; v < 256; ++v)
          div8[a * 256 + v] = static_cast<uint8_t>((a == 0 || v >= a) ? 255 : (2 * v * 255 + a) / (2 * a));
      // inv holds 65535 / a as fixed point with 16 fraction bits, and frac holds the next 16
      // fraction bits, isolated by the cast to uint16_t. The largest entry, 65535 * 65536 at a =
      // 1, still fits in uint32_t.
      for (uint64_t a = 1; a < 65536; ++a) {
        inv[a] = static_cast<uint32_t>(65535ull * 65536ull / a);
        frac[a] = static_cast<uint16_t>((65535ull << 32) / a);
      }
      t = {div8.data(), inv.data(), frac.data()};
    }
  };
  static const Owned owned;
  return owned.t;
}

// ---- format conversions, integer working depth --------------------------------

// Stores shared by both working depths: the three colour results in order or with the
// first and third swapped, and the reversal of the first three channels with the fourth kept.
template <class T>
static void put_three(bool swap, T c0, T c1, T c2, T o[4]) {
  // Only the first three slots are written; a fourth channel remains the caller's job.
  o[0] = swap ? c2 : c0;
  o[1] = c1;
  o[2] = swap ? c0 : c2;
}
template <class T>
static void reverse_three(const T c[4], T o[4]) {
  // c and o must be different arrays: in place, this store would destroy c[0] before o[2] reads
  // it.
  o[0] = c[2];
  o[1] = c[1];
  o[2] = c[0];
  o[3] = c[3];
}

// The factor that maps a level or a function result onto 0..max: (max + 1) - 1/128,
// formed in single precision (255.9921875 at 8 bits, 65535.9921875 at 16 bits).
static float level_factor(int32_t max) { return static_cast<float>(static_cast<double>(max) + 1.0) - 0.0078125f; }

// Weighted luminance with the fixed weights, in double; used by codes 8, 9, 20..23.
static double luma_int(int32_t c0, int32_t c1, int32_t c2) {
  // The 0.5 that rounds the later truncation is added right after the first product.
  // Floating-point addition is not associative, so regrouping can change the last bit and, near an
  // integer, the truncated level. For three samples of 255 the sum is about 255.5, which truncates
  // to 255.
  return ((static_cast<double>(c0) * 0.3 + 0.5) + static_cast<double>(c1) * 0.59) + static_cast<double>(c2) * 0.11;
}

// Applies one format code to samples already at the working depth. ucr is read only by codes 12 to
// 19 and w only by codes 6 and 7, so other codes can pass null. Slots a code does not produce, and
// all slots for an unknown code, keep what the caller put there.
void format_int(int fc, int bits, const int32_t c[4], int32_t o[4], const Ucr* ucr, const float* w) {
  const int32_t max = max_of(bits);
  // In the cases that use this flag, an odd code means the first and third colour channels trade
  // places. Codes 1, 3 and 5 are inversions instead and have their own cases.
  const bool odd = (fc & 1) != 0;
  switch (fc) {
    case 0:
    case 10:
    case 26:
      // Copies four slots whatever the channel count; convert_pixel ignores those past the
      // target's channels.
      for (int i = 0; i < 4; ++i) o[i] = c[i];
      return;
    case 1:
      o[0] = max - c[0];
      return;
    case 2:
      o[0] = o[1] = o[2] = c[0];
      return;
    case 3:
      o[0] = o[1] = o[2] = max - c[0];
      return;
    case 4:
      // A single channel goes entirely into the fourth channel, with no ink in the other three;
      // code 5 does the same with the inverted sample.
      o[0] = o[1] = o[2] = 0;
      o[3] = c[0];
      return;
    case 5:
      o[0] = o[1] = o[2] = 0;
      o[3] = max - c[0];
      return;
    case 6:
    case 7: {
      // Each product in single precision, the sums in double. The caller's weights may
      // sum above 1 or be negative: the result saturates to the sample range.
      const int32_t r = odd ? c[2] : c[0], b = odd ? c[0] : c[2];
      const float p0 = static_cast<float>(r) * w[0];
      const float p1 = static_cast<float>(c[1]) * w[1];
      const float p2 = static_cast<float>(b) * w[2];
      const double x = ((static_cast<double>(p0) + 0.5) + static_cast<double>(p1)) + static_cast<double>(p2);
      o[0] = sat_trunc(x, max);
      return;
    }
    case 8:
    case 9: {
      const int32_t r = odd ? c[2] : c[0], b = odd ? c[0] : c[2];
      // The fixed weights sum to 1 and the samples are in range, so the truncated value stays
      // within 0..max and needs no saturation, unlike codes 6 and 7 with caller weights.
      o[0] = max - static_cast<int32_t>(std::trunc(luma_int(r, c[1], b)));
      return;
    }
    case 11:
    case 27:
      reverse_three(c, o);
      return;
    case 12:
    case 13: {
      // The level becomes an integer in 0..max: at 8 bits a level of 1.0 gives 255.9921875, which
      // truncates to 255. A level below 0 or a NaN acts as 0.
      const int32_t u = sat_trunc(static_cast<double>(ucr->level * level_factor(max)), max);
      const float fmax = static_cast<float>(max);
      const float C = static_cast<float>(max - c[0]);
      const float M = static_cast<float>(max - c[1]);
      const float Y = static_cast<float>(max - c[2]);
      // The product of the three ink fractions drives both the removal and the black. Each
      // division and product is in single precision, so the grouping is part of the result.
      const float k = ((C / fmax) * (M / fmax)) * (Y / fmax);
      // A higher level removes less. For an 8-bit source of 0, 0, 0, k is 1: level 0 gives r =
      // 255, leaving no colour ink, while level 1 gives r = 0 and leaves all three inks at 255.
      // The black is 255 in both cases.
      const float r = static_cast<float>(max - u) * k;
      const int32_t oc = sat_trunc(static_cast<double>(C - r), max);
      const int32_t om = sat_trunc(static_cast<double>(M - r), max);
      const int32_t oy = sat_trunc(static_cast<double>(Y - r), max);
      put_three(odd, oc, om, oy, o);
      const float kmax = k * fmax;
      // Adding 0.5 rounds to nearest; k lies in 0..1, so the result cannot pass max and needs no
      // saturation.
      o[3] = static_cast<int32_t>(std::trunc(static_cast<double>(kmax) + 0.5));
      return;
    }
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19: {
      const int32_t C = max - c[0], M = max - c[1], Y = max - c[2];
      const int32_t m = std::min({C, M, Y});  // max - the largest of c0..c2
      int32_t u = 0, K = 0;
      // Three ways to turn the common ink m into a removal u and a black K: byte table for codes
      // 14 and 15, word table for 16 and 17, callbacks for 18 and 19. All three leave u and K at
      // the working depth.
      if (fc <= 15) {
        // The byte table is indexed with m brought to 8 bits: 16-bit work takes the high byte, and
        // narrower depths are scaled up, so 9 at 4 bits looks up entry 153.
        int idx;
        if (bits == 8)
          idx = m;
        else if (bits == 16)
          idx = m >> 8;
        else
          idx = bit_scale(bits, 8, m);
        // Entries are interleaved pairs, removal then black, so an index range of 0..255 needs 512
        // bytes in the table.
        const int32_t tu = ucr->byte_table[2 * idx], tk = ucr->byte_table[2 * idx + 1];
        if (bits == 8) {
          u = tu;
          K = tk;
        } else if (bits == 16) {
          // Multiplying by 257 repeats the byte in both halves, so 255 becomes exactly 65535.
          u = tu * 257;
          K = tk * 257;
        } else {
          // Narrower working depths keep only the top bits of the table value.
          u = tu >> (8 - bits);
          K = tk >> (8 - bits);
        }
      } else if (fc <= 17) {
        // The word table is indexed with m brought to 16 bits; at 8 bits 255 * 257 reaches the
        // last pair, 65535. The pairs are interleaved as in the byte table, so 131072 words are
        // needed.
        int idx;
        if (bits == 8)
          idx = m * 257;
        else if (bits == 16)
          idx = m;
        else
          idx = bit_scale(bits, 16, m);
        const int32_t tu = ucr->word_table[2 * idx], tk = ucr->word_table[2 * idx + 1];
        if (bits == 16) {
          u = tu;
          K = tk;
        } else {
          u = tu >> (16 - bits);
          K = tk >> (16 - bits);
        }
      } else {
        // The callbacks work on a 0..1 scale, whatever the depth.
        const float f = static_cast<float>(m) / static_cast<float>(max);
        const float fu = ucr->ucr_fn(f);  // removal first, black second
        const float fk = ucr->black_fn(f);
        // Saturation makes any callback result usable: 1.0 gives max, and a negative value or a
        // NaN gives 0.
        u = sat_trunc(static_cast<double>(fu * level_factor(max)), max);
        K = sat_trunc(static_cast<double>(fk * level_factor(max)), max);
      }
      // A removal larger than the ink stops at no ink instead of wrapping to full ink.
      const int32_t oc = clamp_int(int64_t{C} - u, max);
      const int32_t om = clamp_int(int64_t{M} - u, max);
      const int32_t oy = clamp_int(int64_t{Y} - u, max);
      put_three(odd, oc, om, oy, o);
      // The black keeps its slot; only the three colour inks are affected by the swap.
      o[3] = K;
      return;
    }
    case 20:
    case 21:
    case 22:
    case 23: {
      const bool swap = fc == 21 || fc == 23;
      const int32_t r = swap ? c[2] : c[0], b = swap ? c[0] : c[2];
      // The luminance is truncated before the fourth channel is added, and the sum can reach twice
      // max. With 200 and 100 at 8 bits the sum is 300, clamped to 255: codes 20 and 21 return
      // 255, codes 22 and 23 return 0.
      const int64_t s = static_cast<int64_t>(std::trunc(luma_int(r, c[1], b))) + c[3];
      o[0] = fc <= 21 ? clamp_int(s, max) : max - clamp_int(s, max);
      return;
    }
    case 24:
    case 25: {
      int32_t t[3];
      // The sum is capped before the inversion; otherwise 200 + 100 at 8 bits would give -45
      // instead of 0.
      for (int i = 0; i < 3; ++i) t[i] = max - std::min(c[i] + c[3], max);
      put_three(fc == 25, t[0], t[1], t[2], o);
      return;
    }
    default:
      return;
  }
}

// ---- format conversions, float ------------------------------------------------

static float luma_float(float c0, float c1, float c2) {
  // The sum is kept in double and rounded to float once at the end. No 0.5 is added here because
  // nothing is truncated.
  return static_cast<float>((static_cast<double>(c0) * 0.3 + static_cast<double>(c1) * 0.59) +
                            static_cast<double>(c2) * 0.11);
}

// 0 at or below 0, 1 at or above 1, else the value (a NaN falls through as NaN).
static float limit01(float t) { return t <= 0.0f ? 0.0f : (t >= 1.0f ? 1.0f : t); }
// The limits are tested on the input, so out-of-range values give exactly 1 or 0: 1.25 gives 0,
// not -0.25. A NaN passes both tests and stays a NaN.
static float limit01_inverted(float t) { return t <= 0.0f ? 1.0f : (t >= 1.0f ? 0.0f : 1.0f - t); }

// Under-colour removal results in float work keep to 0.0..1.0 like the integer depths.
static float ucr_limit(float t) { return limit01(t); }

// The float counterpart of format_int, with the same codes and the same rule for untouched slots.
// Codes 0 to 13 do not limit their results, so a source outside 0..1 stays outside until
// convert_pixel narrows it, and a float target receives it as is.
void format_float(int fc, const float c[4], float o[4], const Ucr* ucr, const float* w) {
  const bool odd = (fc & 1) != 0;
  switch (fc) {
    case 0:
    case 10:
    case 26:
      for (int i = 0; i < 4; ++i) o[i] = c[i];
      return;
    case 1:
      o[0] = 1.0f - c[0];
      return;
    case 2:
      o[0] = o[1] = o[2] = c[0];
      return;
    case 3:
      o[0] = o[1] = o[2] = 1.0f - c[0];
      return;
    case 4:
      o[0] = o[1] = o[2] = 0.0f;
      o[3] = c[0];
      return;
    case 5:
      o[0] = o[1] = o[2] = 0.0f;
      o[3] = 1.0f - c[0];
      return;
    case 6:
    case 7: {
      const float r = odd ? c[2] : c[0], b = odd ? c[0] : c[2];
      const float p0 = r * w[0], p1 = c[1] * w[1], p2 = b * w[2];
      // The sum stays in single precision and runs left to right, while format_int adds the same
      // three products in double with a rounding half.
      o[0] = (p0 + p1) + p2;
      return;
    }
    case 8:
    case 9: {
      const float r = odd ? c[2] : c[0], b = odd ? c[0] : c[2];
      o[0] = 1.0f - luma_float(r, c[1], b);
      return;
    }
    case 11:
    case 27:
      reverse_three(c, o);
      return;
    case 12:
    case 13: {
      const float C = 1.0f - c[0], M = 1.0f - c[1], Y = 1.0f - c[2];
      const float k = (C * M) * Y;
      // The same rule as the integer codes 12 and 13, on a 0..1 scale: for a source of 0, 0, 0 at
      // level 0.25, k is 1 and r is 0.75, so each ink ends at 0.25 and the black at 1.
      const float r = (1.0f - ucr->level) * k;
      put_three(odd, C - r, M - r, Y - r, o);
      o[3] = k;
      return;
    }
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19: {
      const float C = 1.0f - c[0], M = 1.0f - c[1], Y = 1.0f - c[2];
      const float maxc = std::max(std::max(c[0], c[1]), c[2]);
      // One minus the largest sample is the ink common to all three channels, the value that
      // drives the tables and callbacks.
      const float m = 1.0f - maxc;
      float u, K;
      if (fc <= 15) {
        // The factor just under 256 splits 0..1 into 256 near-equal steps: 0.5 gives index 127 and
        // 1.0 gives 255. Saturation keeps the index inside the table when m is outside 0..1, and a
        // NaN picks entry 0.
        const int idx = sat_trunc(static_cast<double>(m * 255.999969482421875f), 255);
        u = static_cast<float>(ucr->byte_table[2 * idx]) / 255.0f;
        K = static_cast<float>(ucr->byte_table[2 * idx + 1]) / 255.0f;
      } else if (fc <= 17) {
        const int idx = sat_trunc(static_cast<double>(m * 65535.9921875f), 65535);
        u = static_cast<float>(ucr->word_table[2 * idx]) / 65535.0f;
        K = static_cast<float>(ucr->word_table[2 * idx + 1]) / 65535.0f;
      } else {
        // These results are used unscaled. The removal is limited only through the three inks
        // below, and the black goes out exactly as the callback returned it.
        u = ucr->ucr_fn(m);
        K = ucr->black_fn(m);
      }
      const float oc = ucr_limit(C - u), om = ucr_limit(M - u), oy = ucr_limit(Y - u);
      put_three(odd, oc, om, oy, o);
      o[3] = K;
      return;
    }
    case 20:
    case 21:
    case 22:
    case 23: {
      const bool swap = fc == 21 || fc == 23;
      const float r = swap ? c[2] : c[0], b = swap ? c[0] : c[2];
      // Luminance plus the fourth channel may exceed 1; the limit functions on the next line stop
      // it there.
      const float t = luma_float(r, c[1], b) + c[3];
      o[0] = fc <= 21 ? limit01(t) : limit01_inverted(t);
      return;
    }
    case 24:
    case 25: {
      float t[3];
      for (int i = 0; i < 3; ++i) t[i] = limit01_inverted(c[i] + c[3]);
      put_three(fc == 25, t[0], t[1], t[2], o);
      return;
    }
    default:
      return;
  }
}

// ---- one pixel ---------------------------------------------------------------

static uint32_t swap16(uint32_t v) { return ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu); }
// memcpy reinterprets the bit pattern without breaking the aliasing rules; a pointer cast would
// not be valid C++.
static float as_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
static uint32_t as_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The factor a float is multiplied by before truncation into an n-bit target.
static float narrow_factor(int bits) {
  // A value of 1.0 must truncate to the top level, not one above it: 1.0 gives 255 and 0.5 gives
  // 127.
  if (bits == 8) return 255.999969482421875f;  // 256 - 2^-15
  if (bits == 16) return 65535.9921875f;       // 65536 - 1/128
  // For sub-byte targets the same idea applies: at 4 bits the factor is 15.9921875, so 1.0 becomes
  // 15.
  return static_cast<float>(1u << bits) - 0.0078125f;
}

// Runs one pixel through a fixed sequence: undo the source byte swap, widen to the working depth,
// apply the alpha, convert the format, narrow, swap for the target. Slots 0..3 of a RawPixel hold
// colours and slot 4 the alpha, whatever the channel count.
RawPixel convert_pixel(const Codes& k, const RawPixel& in) {
  const int sb = depth_bits(k.src_depth), tb = depth_bits(k.dst_depth);
  const int ns = src_channels(k.format_conv), nd = dst_channels(k.format_conv);
  const bool sa = src_has_alpha(k.alpha_conv), ta = dst_has_alpha(k.alpha_conv);
  const bool float_work = sb == 32 || tb == 32;
  // Working at the wider of the two depths keeps precision until the last step; a float on either
  // side makes all the work float.
  const int wb = float_work ? 32 : std::max(sb, tb);

  // Source samples as read, swapped where the source holds swapped 16-bit samples.
  uint32_t raw[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < ns; ++i) raw[i] = in.s[i];
  if (sa) raw[4] = in.s[4];
  if (sb == 16 && k.src_byte_swap == 1)
    for (uint32_t& v : raw) v = swap16(v);

  RawPixel out;
  if (float_work) {
    // Slots 0..3 are colours and slot 4 is alpha. Integer samples are divided by their own
    // maximum, so full scale becomes exactly 1.0.
    float c[5];
    for (int i = 0; i < 5; ++i)
      c[i] = sb == 32 ? as_float(raw[i]) : static_cast<float>(raw[i]) / static_cast<float>(max_of(sb));
    // A reference, so setting a in the switch changes c[4] and reaches o[4] below; format_float
    // itself sees only the first four slots.
    float& a = c[4];
    switch (k.alpha_conv) {
      case kAcAdd:
        a = 1.0f;
        break;
      case kAcPremulDrop:
      case kAcPremul:
        for (int i = 0; i < 4; ++i) c[i] = c[i] * a;
        break;
      case kAcUnpremulDrop:
      case kAcUnpremul:
        // An alpha at or below 1e-30, including zero, negative and NaN, fails the test and gives
        // 1.0, in line with the integer path's full scale for alpha 0. Absent channels can become
        // 1.0 here too, but the format codes for that channel count do not let them reach a target
        // channel.
        for (int i = 0; i < 4; ++i) c[i] = static_cast<double>(a) > 1e-30 ? c[i] / a : 1.0f;
        break;
      default:
        break;
    }
    float o[5] = {0, 0, 0, 0, a};
    format_float(k.format_conv, c, o, k.ucr, k.weights);
    for (int i = 0; i < 5; ++i) {
      // Slot 4 is written even when the target has no alpha; it is cleared at the end of the
      // function.
      if (i >= nd && i != 4) continue;
      if (tb == 32)
        out.s[i] = as_bits(o[i]);
      else
        out.s[i] = static_cast<uint32_t>(sat_trunc(static_cast<double>(o[i] * narrow_factor(tb)), max_of(tb)));
    }
  } else {
    const int32_t max = max_of(wb);
    int32_t c[5];
    // The working depth is at least the source depth, so bit_scale takes its widening branch here,
    // and the alpha is scaled in the same way as the colours.
    for (int i = 0; i < 5; ++i) c[i] = bit_scale(sb, wb, static_cast<int32_t>(raw[i]));
    int32_t& a = c[4];
    switch (k.alpha_conv) {
      case kAcAdd:
        a = max;
        break;
      case kAcPremulDrop:
      case kAcPremul:
        for (int i = 0; i < ns; ++i) {
          if (wb == 8) {
            // Divides by 255 with rounding, using shifts only. For c = 200 and a = 128, t is
            // 25728; adding t >> 8 = 100 gives 25828, and the final shift gives 100, the rounded
            // value of 100.39.
            const uint32_t t = static_cast<uint32_t>(c[i] * a + 128);
            c[i] = static_cast<int32_t>((t + (t >> 8)) >> 8);
          } else if (wb == 16) {
            // Must be unsigned: 65535 * 65535 + 32768 is 4294868993, too large for int32_t. Adding
            // t >> 16 still stays below 2^32.
            const uint32_t t = static_cast<uint32_t>(c[i]) * static_cast<uint32_t>(a) + 32768u;
            c[i] = static_cast<int32_t>((t + (t >> 16)) >> 16);
          } else {
            c[i] = bit_premul(wb, a, c[i]);
          }
        }
        break;
      case kAcUnpremulDrop:
      case kAcUnpremul:
        for (int i = 0; i < ns; ++i) {
          if (wb == 8) {
            // The row is the alpha and the column the sample, the layout model_platform_tables
            // builds; its row 0 holds 255 throughout, which covers a zero alpha.
            c[i] = k.tables.alpha_div_8[a * 256 + c[i]];
          } else if (wb == 16) {
            const uint32_t v = static_cast<uint32_t>(c[i]), av = static_cast<uint32_t>(a);
            // This test also catches a zero alpha, so entry 0 of the inverse tables is not
            // consulted. It keeps the product below in range as well: with v < av the sum fits in
            // 32 bits. For v = 1 and av = 2, 2147450880 + 32768 shifted right by 16 gives 32768,
            // the rounded value of 32767.5.
            if (v >= av)
              c[i] = 65535;
            else
              c[i] = static_cast<int32_t>(
                  (v * k.tables.inverse[av] + ((v * k.tables.inverse_frac[av]) >> 16) + 32768u) >> 16);
          } else {
            c[i] = bit_unpremul(wb, a, c[i]);
          }
        }
        break;
      default:
        break;
    }
    int32_t o[5] = {0, 0, 0, 0, a};
    format_int(k.format_conv, wb, c, o, k.ucr, k.weights);
    for (int i = 0; i < 5; ++i) {
      if (i >= nd && i != 4) continue;
      // Integer narrowing keeps the top bits without rounding: 0x9F at 8 bits becomes 9 at 4 bits.
      out.s[i] = static_cast<uint32_t>(o[i] >> (wb - tb));
    }
  }
  // The swap comes last, on finished 16-bit samples; the arithmetic above needs them in native
  // order.
  if (tb == 16 && k.dst_byte_swap == 1)
    for (uint32_t& v : out.s) v = swap16(v);
  // Slots the target lacks are returned as 0, so two results can be compared slot by slot.
  if (!ta) out.s[4] = 0;
  for (int i = nd; i < 4; ++i) out.s[i] = 0;
  return out;
}

// ---- memory ------------------------------------------------------------------

// A sample location: a byte address and, for packed samples, the bit position in it.
struct Loc {
  uint8_t* byte;
  // Counted from the most significant bit, 0..7; samples of whole bytes use 0.
  int bit;
};

// `bits` counts from the most significant bit of `base`; never negative here.
static Loc loc_at(uint8_t* base, int64_t bits) { return {base + (bits >> 3), static_cast<int>(bits & 7)}; }

// Samples of 16 and 32 bits are copied with memcpy because a row may start at any address, and
// they are read in the machine's native byte order. The bit position matters only for packed
// depths.
static uint32_t load(Loc l, int sample_bits) {
  switch (sample_bits) {
    case 8:
      return *l.byte;
    case 16: {
      uint16_t v;
      std::memcpy(&v, l.byte, 2);
      return v;
    }
    case 32: {
      uint32_t v;
      std::memcpy(&v, l.byte, 4);
      return v;
    }
    default: {
      // Packed samples are a stream of bits, most significant first; a sample that starts
      // late in a byte continues in the next one.
      uint32_t v = 0;
      // A 4-bit sample at bit 6 takes the two low bits of the first byte and then the two high
      // bits of the next.
      for (int b = 0; b < sample_bits; ++b) {
        const int at = l.bit + b;
        v = (v << 1) | ((l.byte[at / 8] >> (7 - at % 8)) & 1u);
      }
      return v;
    }
  }
}

// The counterpart of load. For packed samples it changes only the bits of this sample, one at a
// time, so neighbours sharing the byte survive; bits of v above the sample width are ignored.
static void store(Loc l, int sample_bits, uint32_t v) {
  switch (sample_bits) {
    case 8:
      *l.byte = static_cast<uint8_t>(v);
      return;
    case 16: {
      const uint16_t x = static_cast<uint16_t>(v);
      std::memcpy(l.byte, &x, 2);
      return;
    }
    case 32:
      std::memcpy(l.byte, &v, 4);
      return;
    default:
      for (int b = 0; b < sample_bits; ++b) {
        const int at = l.bit + b;
        const uint8_t m = static_cast<uint8_t>(0x80u >> (at % 8));
        const bool one = ((v >> (sample_bits - 1 - b)) & 1u) != 0;
        l.byte[at / 8] = static_cast<uint8_t>(one ? (l.byte[at / 8] | m) : (l.byte[at / 8] & ~m));
      }
      return;
  }
}

// Offsets only place packed samples; a side of whole bytes starts every row on a byte.
static int64_t effective_offset(int sample_bits, int32_t offset) { return sample_bits < 8 ? offset : 0; }

// Where a rectangle lies: its lowest byte, and the first byte of the last pixel (or
// plane-0 sample) of its highest row. A negative row stride puts row 0 highest.
struct Range {
  uintptr_t lo, last;
};
static Range range_of(const uint8_t* base, int32_t row_bytes, int64_t offset, int64_t unit_bits, int32_t width,
                      int32_t height) {
  // For a stride of -100 and three rows this is -200, so the lowest row starts 200 bytes below
  // base and the highest at base itself. height must be at least 1.
  const int64_t rows = int64_t{row_bytes} * (height - 1);
  const int64_t lowest_row = std::min<int64_t>(rows, 0), highest_row = std::max<int64_t>(rows, 0);
  // The byte where the last pixel starts, not where it ends: ten pixels of 24 bits with no offset
  // give 216 / 8 = 27.
  const int64_t last_pixel = (int64_t{width - 1} * unit_bits + offset) / 8;
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  // Addresses are compared as integers because ordering pointers into unrelated buffers is not
  // defined by the language. A negative row offset wraps in the unsigned addition and still gives
  // the right address.
  return {b + static_cast<uintptr_t>(lowest_row), b + static_cast<uintptr_t>(highest_row + last_pixel)};
}

// Backwards when the target pixel is wider and the source's highest last pixel lies in
// the target's range: a forward walk would write over it before reading it.
static bool walks_backwards(const uint8_t* src, const uint8_t* dst, int32_t src_row_bytes, int32_t dst_row_bytes,
                            int64_t src_off, int64_t dst_off, int64_t src_unit, int64_t dst_unit, int32_t width,
                            int32_t height) {
  // When the target pixel is no wider than the source pixel, the walk is forward without any look
  // at the addresses.
  if (dst_unit <= src_unit) return false;
  const Range s = range_of(src, src_row_bytes, src_off, src_unit, width, height);
  const Range d = range_of(dst, dst_row_bytes, dst_off, dst_unit, width, height);
  // In place, one row of four 8-bit pixels widened to 32 bits has its last source pixel at byte 3
  // and target pixels starting at bytes 0 to 12, so the walk is backwards. Going forward, the
  // first store would overwrite the three samples not yet read.
  return d.lo <= s.last && s.last <= d.last;
}

static int64_t pixel_bits(int sample_bits, int channels, bool alpha) {
  return int64_t{sample_bits} * (channels + (alpha ? 1 : 0));
}

bool pix_walks_backwards(const uint8_t* src, const uint8_t* dst, int32_t src_row_bytes, int32_t dst_row_bytes,
                         int32_t src_bit_offset, int32_t dst_bit_offset, const Codes& k, int32_t width,
                         int32_t height) {
  const int sb = depth_bits(k.src_depth), tb = depth_bits(k.dst_depth);
  // A null target means the conversion runs in place.
  if (!dst) dst = src;
  return walks_backwards(src, dst, src_row_bytes, dst_row_bytes, effective_offset(sb, src_bit_offset),
                         effective_offset(tb, dst_bit_offset),
                         pixel_bits(sb, src_channels(k.format_conv), src_has_alpha(k.alpha_conv)),
                         pixel_bits(tb, dst_channels(k.format_conv), dst_has_alpha(k.alpha_conv)), width, height);
}

// Plane 0 alone decides the direction for all planes, and the caller's step between samples takes
// the place of the pixel width.
bool pla_walks_backwards(const uint8_t* src0, const uint8_t* dst0, int32_t src_row_bytes, int32_t dst_row_bytes,
                         int32_t src_bit_offset0, int32_t dst_bit_offset0, int32_t src_step_bits, int32_t dst_step_bits,
                         const Codes& k, int32_t width, int32_t height) {
  const int sb = depth_bits(k.src_depth), tb = depth_bits(k.dst_depth);
  if (!dst0) dst0 = src0;
  return walks_backwards(src0, dst0, src_row_bytes, dst_row_bytes, effective_offset(sb, src_bit_offset0),
                         effective_offset(tb, dst_bit_offset0), src_step_bits, dst_step_bits, width, height);
}

// Visits the pixels of a rectangle in the frame's order.
template <class F>
static void walk(bool backwards, int32_t width, int32_t height, F&& f) {
  if (!backwards) {
    for (int32_t r = 0; r < height; ++r)
      for (int32_t x = 0; x < width; ++x) f(r, x);
  } else {
    // Rows as well as columns run in reverse, so the last pixel of the last row is visited first.
    for (int32_t r = height - 1; r >= 0; --r)
      for (int32_t x = width - 1; x >= 0; --x) f(r, x);
  }
}

// Sample x of row r of a plane; whole-byte samples step by trunc(step bits / 8) bytes.
static Loc plane_sample(uint8_t* plane, int32_t row_bytes, int32_t r, int32_t x, int bits, int32_t offset,
                        int32_t step_bits) {
  uint8_t* row = plane + int64_t{row_bytes} * r;
  // The offset and the step are both in bits and are added before the split into byte and bit, so
  // a sample may start anywhere in a byte.
  if (bits < 8) return loc_at(row, int64_t{offset} + int64_t{x} * step_bits);
  return Loc{row + int64_t{x} * (step_bits / 8), 0};
}

// Declared ahead because run_pix and run_pla hand over to these two kernels, which are built on
// helpers defined further down.
static void run_pix_nchan(uint8_t* src, uint8_t* dst, int32_t src_row_bytes, int32_t dst_row_bytes,
                          int32_t src_bit_offset, int32_t dst_bit_offset, const Codes& k, int32_t width,
                          int32_t height);
static void run_pla_nchan(uint8_t* const* src_planes, uint8_t* const* dst_planes, int32_t src_row_bytes,
                          int32_t dst_row_bytes, const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets,
                          int32_t src_step_bits, int32_t dst_step_bits, const Codes& k, int32_t width, int32_t height);

void run_pix(uint8_t* src, uint8_t* dst, int32_t src_row_bytes, int32_t dst_row_bytes, int32_t src_bit_offset,
             int32_t dst_bit_offset, const Codes& k, int32_t width, int32_t height) {
  // An empty rectangle ends here; the range computation further on relies on at least one row and
  // one column.
  if (width <= 0 || height <= 0) return;
  // A channel count of 0 or more selects the n-channel kernel, which ignores the format code; a
  // negative count means the format code decides.
  if (k.channel_count >= 0)
    return run_pix_nchan(src, dst, src_row_bytes, dst_row_bytes, src_bit_offset, dst_bit_offset, k, width, height);
  if (!dst) dst = src;
  const int sb = depth_bits(k.src_depth), tb = depth_bits(k.dst_depth);
  const int ns = src_channels(k.format_conv), nd = dst_channels(k.format_conv);
  const bool sa = src_has_alpha(k.alpha_conv), ta = dst_has_alpha(k.alpha_conv);
  const int64_t spx = pixel_bits(sb, ns, sa), dpx = pixel_bits(tb, nd, ta);
  const int64_t soff = effective_offset(sb, src_bit_offset), doff = effective_offset(tb, dst_bit_offset);
  const bool back =
      pix_walks_backwards(src, dst, src_row_bytes, dst_row_bytes, src_bit_offset, dst_bit_offset, k, width, height);
  // The lambda reads a whole pixel, converts it and only then writes, so source and target may
  // share the pixel's bytes.
  walk(back, width, height, [&](int32_t r, int32_t x) {
    uint8_t* srow = src + int64_t{src_row_bytes} * r;
    uint8_t* drow = dst + int64_t{dst_row_bytes} * r;
    RawPixel in;
    // Samples of a pixel are adjacent, with the alpha after the last colour. The pixel offset is
    // computed in 64 bits, so long rows of wide pixels do not overflow.
    for (int i = 0; i < ns; ++i) in.s[i] = load(loc_at(srow, soff + x * spx + i * sb), sb);
    if (sa) in.s[4] = load(loc_at(srow, soff + x * spx + ns * sb), sb);
    const RawPixel out = convert_pixel(k, in);
    for (int i = 0; i < nd; ++i) store(loc_at(drow, doff + x * dpx + i * tb), tb, out.s[i]);
    if (ta) store(loc_at(drow, doff + x * dpx + nd * tb), tb, out.s[4]);
  });
}

// The planar form of run_pix: plane i holds colour i, and the alpha, if there is one, has the
// plane after the last colour. Both offset arrays are indexed for each plane used, even at
// whole-byte depths where the value has no effect.
void run_pla(uint8_t* const* src_planes, uint8_t* const* dst_planes, int32_t src_row_bytes, int32_t dst_row_bytes,
             const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets, int32_t src_step_bits,
             int32_t dst_step_bits, const Codes& k, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  if (k.channel_count >= 0)
    return run_pla_nchan(src_planes, dst_planes, src_row_bytes, dst_row_bytes, src_bit_offsets, dst_bit_offsets,
                         src_step_bits, dst_step_bits, k, width, height);
  if (!dst_planes) dst_planes = src_planes;
  const int sb = depth_bits(k.src_depth), tb = depth_bits(k.dst_depth);
  const int ns = src_channels(k.format_conv), nd = dst_channels(k.format_conv);
  const bool sa = src_has_alpha(k.alpha_conv), ta = dst_has_alpha(k.alpha_conv);
  const bool back = pla_walks_backwards(src_planes[0], dst_planes[0], src_row_bytes, dst_row_bytes, src_bit_offsets[0],
                                        dst_bit_offsets[0], src_step_bits, dst_step_bits, k, width, height);
  walk(back, width, height, [&](int32_t r, int32_t x) {
    RawPixel in;
    for (int i = 0; i < ns; ++i)
      in.s[i] = load(plane_sample(src_planes[i], src_row_bytes, r, x, sb, src_bit_offsets[i], src_step_bits), sb);
    // A dropped alpha takes no part in the result; its plane is left unread.
    if (sa && k.alpha_conv != kAcDrop)
      in.s[4] = load(plane_sample(src_planes[ns], src_row_bytes, r, x, sb, src_bit_offsets[ns], src_step_bits), sb);
    // All source planes of the pixel have been read by now, so in-place planes can be written in
    // any order.
    const RawPixel out = convert_pixel(k, in);
    for (int i = 0; i < nd; ++i)
      store(plane_sample(dst_planes[i], dst_row_bytes, r, x, tb, dst_bit_offsets[i], dst_step_bits), tb, out.s[i]);
    if (ta)
      store(plane_sample(dst_planes[nd], dst_row_bytes, r, x, tb, dst_bit_offsets[nd], dst_step_bits), tb, out.s[4]);
  });
}

// ---- n-channel kernels ---------------------------------------------------------
// The colour channels stay as they are in number and order. Each converts with the alpha
// exactly as the one channel of a gray pixel with that alpha does: no channel's result
// depends on another channel.

int src_samples(const Codes& k) {
  // Counts the samples stored per pixel, alpha included, for either way of giving the number of
  // colours.
  const int colours = k.channel_count >= 0 ? k.channel_count : src_channels(k.format_conv);
  return colours + (src_has_alpha(k.alpha_conv) ? 1 : 0);
}
int dst_samples(const Codes& k) {
  const int colours = k.channel_count >= 0 ? k.channel_count : dst_channels(k.format_conv);
  return colours + (dst_has_alpha(k.alpha_conv) ? 1 : 0);
}

// A pixel beyond the kernels' capacity, and a count below 0, convert nothing.
static bool nchan_fits(const Codes& k) {
  // An alpha on either side takes one slot, since the alpha sits at index channel_count. This
  // bound keeps the fixed arrays of kMaxValues entries in the n-channel kernels from being
  // overrun.
  const bool alpha = src_has_alpha(k.alpha_conv) || dst_has_alpha(k.alpha_conv);
  return k.channel_count >= 0 && k.channel_count + (alpha ? 1 : 0) <= kMaxValues;
}

// in and out hold the colours at 0..n-1 and the alpha, where there is one, at index n. Each colour
// goes through convert_pixel on its own, so all the depth and alpha rules there apply unchanged.
void convert_nchan_pixel(const Codes& k, const uint32_t* in, uint32_t* out) {
  const int n = k.channel_count;
  Codes gray = k;
  // Format code 0 copies one channel to one channel, leaving only the depth and alpha steps in
  // effect.
  gray.format_conv = 0;
  // Both swap flags are cleared, so 16-bit samples pass through the n-channel kernels in native
  // byte order whatever k says.
  gray.src_byte_swap = gray.dst_byte_swap = 0;
  gray.channel_count = -1;
  RawPixel px;
  if (src_has_alpha(k.alpha_conv)) px.s[4] = in[n];
  // Runs at least once, so a pixel with no colours still gets its alpha converted; the colour in
  // that pass is 0 and its result is dropped.
  for (int j = 0; j < std::max(n, 1); ++j) {
    px.s[0] = j < n ? in[j] : 0;
    const RawPixel o = convert_pixel(gray, px);
    if (j < n) out[j] = o.s[0];
    // Rewritten on each pass with the same value, because the converted alpha does not depend on
    // the colour.
    if (dst_has_alpha(k.alpha_conv)) out[n] = o.s[4];
  }
}

static void run_pix_nchan(uint8_t* src, uint8_t* dst, int32_t src_row_bytes, int32_t dst_row_bytes,
                          int32_t src_bit_offset, int32_t dst_bit_offset, const Codes& k, int32_t width,
                          int32_t height) {
  // Returns without writing to the target when the pixel does not fit.
  if (!nchan_fits(k)) return;
  if (!dst) dst = src;
  const int sb = depth_bits(k.src_depth), tb = depth_bits(k.dst_depth);
  const int ns = src_samples(k), nd = dst_samples(k);
  const int64_t spx = int64_t{sb} * ns, dpx = int64_t{tb} * nd;
  const int64_t soff = effective_offset(sb, src_bit_offset), doff = effective_offset(tb, dst_bit_offset);
  // The pixel widths come from the channel count, so the direction is worked out here rather than
  // by pix_walks_backwards, which takes them from the format code.
  const bool back = walks_backwards(src, dst, src_row_bytes, dst_row_bytes, soff, doff, spx, dpx, width, height);
  walk(back, width, height, [&](int32_t r, int32_t x) {
    uint8_t* srow = src + int64_t{src_row_bytes} * r;
    uint8_t* drow = dst + int64_t{dst_row_bytes} * r;
    uint32_t in[kMaxValues] = {}, out[kMaxValues] = {};
    for (int i = 0; i < ns; ++i) in[i] = load(loc_at(srow, soff + x * spx + i * sb), sb);
    convert_nchan_pixel(k, in, out);
    for (int i = 0; i < nd; ++i) store(loc_at(drow, doff + x * dpx + i * tb), tb, out[i]);
  });
}

static void run_pla_nchan(uint8_t* const* src_planes, uint8_t* const* dst_planes, int32_t src_row_bytes,
                          int32_t dst_row_bytes, const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets,
                          int32_t src_step_bits, int32_t dst_step_bits, const Codes& k, int32_t width, int32_t height) {
  if (!nchan_fits(k)) return;
  if (!dst_planes) dst_planes = src_planes;
  const int sb = depth_bits(k.src_depth), tb = depth_bits(k.dst_depth);
  // A dropped alpha takes no part in the result; its plane is left unread.
  const int ns = src_samples(k) - (k.alpha_conv == kAcDrop ? 1 : 0), nd = dst_samples(k);
  // With no source plane to read, nothing can be overwritten unread.
  const bool back =
      ns > 0 && nd > 0 &&
      pla_walks_backwards(src_planes[0], dst_planes[0], src_row_bytes, dst_row_bytes, sb < 8 ? src_bit_offsets[0] : 0,
                          tb < 8 ? dst_bit_offsets[0] : 0, src_step_bits, dst_step_bits, k, width, height);
  walk(back, width, height, [&](int32_t r, int32_t x) {
    uint32_t in[kMaxValues] = {}, out[kMaxValues] = {};
    // With a dropped alpha, in[n] keeps its initial 0; convert_nchan_pixel still copies it, but
    // the result does not depend on it.
    for (int i = 0; i < ns; ++i)
      in[i] = load(plane_sample(src_planes[i], src_row_bytes, r, x, sb, src_bit_offsets[i], src_step_bits), sb);
    convert_nchan_pixel(k, in, out);
    for (int i = 0; i < nd; ++i)
      store(plane_sample(dst_planes[i], dst_row_bytes, r, x, tb, dst_bit_offsets[i], dst_step_bits), tb, out[i]);
  });
}

// ---- single colours ------------------------------------------------------------

// Bit i of the wider value, counted from its top, is bit i mod b of v, counted from v's top.
static uint32_t replicate_bits(uint32_t v, int b, int t) {
  uint32_t x = 0;
  // Repeats the bit pattern until t bits are filled: the 3-bit value 101 becomes 10110110, so 5
  // turns into 182, and all ones stay all ones.
  for (int i = 0; i < t; ++i) x = (x << 1) | ((v >> (b - 1 - i % b)) & 1u);
  return x;
}

static int format_code_of(int sf, int df) {
  // clang-format off
  static const int table[6][6] = {
      /*          RGB BGR GRAY CMYK YMCK  K */
      /* RGB  */ {10, 11,   6,  12,  13,  8},
      /* BGR  */ {11, 10,   7,  13,  12,  9},
      /* GRAY */ { 2,  2,   0,   5,   5,  1},
      /* CMYK */ {24, 25,  22,  26,  27, 20},
      /* YMCK */ {25, 24,  23,  27,  26, 21},
      /* K    */ { 3,  3,   1,   4,   4,  0},
  };
  // clang-format on
  return table[sf][df];
}

// Without a source alpha the premultiplied flags do not matter, since an added alpha is full scale
// and multiplying by it changes nothing. With one, equal flags on both sides cancel out, leaving a
// plain copy or drop.
static int alpha_code_of(bool sa, bool sp, bool da, bool dp) {
  if (!sa) return da ? kAcAdd : kAcNone;
  if (sp == dp) return da ? kAcCopy : kAcDrop;
  if (sp) return da ? kAcUnpremul : kAcUnpremulDrop;
  return da ? kAcPremul : kAcPremulDrop;
}

// Any integer width from 1 to 16 is accepted, not just the depths the kernels know; 32 means
// float.
static bool bits_ok(int b) { return (b >= 1 && b <= 16) || b == 32; }

// Converts one colour by mapping it to a pixel convert_pixel can handle and shaping the result
// afterwards. In a Color, slot 0 is the alpha and the colours start at slot 1. On false, *out is
// left untouched; on success it is written last, so in and out may be the same object.
bool convert_color(const ColorArgs& a, const Color& in, Color* out) {
  if (!bits_ok(in.bits) || !bits_ok(a.dst_bits)) return false;
  // Format 6 stands for alpha alone and has no row or column in the code table, so it must be kept
  // away from format_code_of. With rgb_to_mono set, the two formats are not looked at.
  if (!a.rgb_to_mono && (a.src_format < 0 || a.src_format > 6 || a.dst_format < 0 || a.dst_format > 6)) return false;
  const bool alpha_only = !a.rgb_to_mono && (a.src_format == 6 || a.dst_format == 6);
  int fc = 0;
  if (a.rgb_to_mono) {
    fc = 6;
  } else if (!alpha_only) {
    fc = format_code_of(a.src_format, a.dst_format);
    if (fc == 12 || fc == 13) {
      const int method = a.ucr ? a.ucr->method : kUcrLevel;  // no record: the level method
      // Adding 2, 4 or 6 moves codes 12 and 13 to the matching table or callback pair, and keeps
      // the low bit that selects the channel swap.
      if (method == kUcrTable8) fc += 2;
      if (method == kUcrTable16) fc += 4;
      if (method == kUcrFunc) fc += 6;
    }
  }
  const int ac = alpha_code_of(in.has_alpha, a.src_premul, a.dst_alpha, a.dst_premul);
  // With no colour channel the alpha travels through a one-channel copy, whose colour is
  // then left out.
  const int ns = alpha_only ? 0 : src_channels(fc), nd = alpha_only ? 0 : dst_channels(fc);

  // Entry: clamp, then widen odd counts.
  int sb = in.bits;
  RawPixel px;
  const bool sa = src_has_alpha(ac);
  if (sb == 32) {
    // Float samples are carried over as bit patterns, with no clamping on entry.
    for (int i = 0; i < ns; ++i) px.s[i] = in.s[1 + i];
    px.s[4] = sa ? (in.has_alpha ? in.s[0] : as_bits(1.0f)) : 0;
  } else {
    const int t = sb <= 8 ? 8 : 16;
    const uint32_t m = static_cast<uint32_t>(max_of(sb));
    // Values above the range of the given width are clamped first: at 5 bits, 40 becomes 31 and
    // then 255. Without the clamp, replicate_bits would ignore the high bits and give an unrelated
    // level.
    auto take = [&](uint32_t v) { return replicate_bits(std::min(v, m), sb, t); };
    for (int i = 0; i < ns; ++i) px.s[i] = take(in.s[1 + i]);
    px.s[4] = sa ? (in.has_alpha ? take(in.s[0]) : static_cast<uint32_t>(max_of(t))) : 0;
    sb = t;
  }
  // Targets of odd width are computed at 8 or 16 bits and cut down at the end.
  const int wb = a.dst_bits == 32 ? 32 : a.dst_bits <= 8 ? 8 : 16;

  Codes k;
  k.src_depth = sb == 32 ? kDepthFloat : sb == 16 ? kDepth16 : kDepth8;
  // A float source narrows with the factor of single colours, (max + 1) - 1/128: the pixel
  // runs to a float target and is narrowed here.
  const bool narrow_here = sb == 32 && wb != 32;
  k.dst_depth = wb == 32 || narrow_here ? kDepthFloat : wb == 16 ? kDepth16 : kDepth8;
  k.format_conv = fc;
  k.alpha_conv = ac;
  static const Ucr kLevelZero;  // no record: the level method at level 0
  k.ucr = a.ucr ? a.ucr : &kLevelZero;
  static const float kGrayWeights[3] = {0.3f, 0.59f, 0.11f};
  // Caller weights matter only for rgb_to_mono; the colour-to-gray codes 6 and 7 from the format
  // table get the fixed weights.
  k.weights = a.rgb_to_mono ? a.weights : kGrayWeights;
  k.tables = model_platform_tables();
  RawPixel r = convert_pixel(k, px);
  const bool ta = dst_has_alpha(ac);
  if (narrow_here) {
    const int32_t m = max_of(wb);
    // At 16 bits this equals the factor convert_pixel uses. At 8 bits it is 255.9921875 instead of
    // 255.999969482421875, which is why the narrowing cannot be left to convert_pixel.
    const float factor = static_cast<float>(m + 1) - 0.0078125f;
    for (uint32_t& v : r.s) v = static_cast<uint32_t>(sat_trunc(static_cast<double>(as_float(v) * factor), m));
  }
  Color o;
  o.bits = wb;
  if (wb != 32 && a.dst_bits != wb) {
    // Keeps the top bits, which undoes replicate_bits: 182 shifted right by 5 gives back the 3-bit
    // value 5.
    for (uint32_t& v : r.s) v >>= wb - a.dst_bits;
    o.bits = a.dst_bits;
  }
  o.has_alpha = ta;
  // The count includes the alpha, so an alpha-only result with an alpha has a count of 1.
  o.count = nd + (ta ? 1 : 0);
  for (int i = 0; i < nd; ++i) o.s[1 + i] = r.s[i];
  o.s[0] = ta ? r.s[4] : 0;
  *out = o;
  return true;
}

}  // namespace tncr
