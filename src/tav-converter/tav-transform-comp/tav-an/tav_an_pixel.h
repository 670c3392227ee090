// The arithmetic of one analytical pixel, shared by the single-colour path, the per-pixel
// conversion and the bitmap kernels: every step is an inline function of one element, so a
// kernel that runs a step over a block of pixels performs exactly the float operations of the
// per-pixel path, in the same order (colour code is built without contraction or fast-math).
//
// A conversion type is three steps: a source step to linear R, G, B or X, Y, Z, a middle step
// (matrices and adaptation) and a target step to the target coding.  Working values c0..c3 are
// normalised samples (0..1 for integer codes); alpha travels apart as w.
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_AN_TAV_AN_PIXEL_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_AN_TAV_AN_PIXEL_H

#include <bit>
#include <cmath>
#include <cstdint>

#include "noncolorimetric/tnc.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an.h"
#include "tav-converter/tav-transform-comp/tav_isa.h"

// Conversion types by [source format type][target format type]; the exported table is this.
// clang-format off
#define TAV_AN_CONV_TABLE \
  { \
    /*            XYZ LAB SRGB RGB SCRGB SC16 CMYK GRAY  K  YMCK BGR NONE */ \
    /* XYZ     */ { 0,  1,  2,  2,   3,   4,   5,   6,  7,   8,  9, 79}, \
    /* LAB     */ {10, 11, 12, 12,  13,  14,  15,  16, 17,  18, 19, 79}, \
    /* SRGB    */ {22, 23, 24, 24,  20,  21,  27,  28, 29,  30, 31, 79}, \
    /* RGB     */ {22, 23, 24, 24,  25,  26,  27,  28, 29,  30, 31, 79}, \
    /* SCRGB   */ {32, 33, 34, 35,  36,  37,  38,  39, 40,  41, 42, 79}, \
    /* SCRGB16 */ {43, 44, 45, 46,  47,  48,  49,  50, 51,  52, 53, 79}, \
    /* CMYK    */ {54, 55, 56, 56,  57,  58,  -1,  -1, -1,  -1, -1, -1}, \
    /* GRAY    */ {59, 60, 61, 61,  62,  63,  -1,  -1, -1,  -1, -1, -1}, \
    /* K       */ {64, 65, 66, 66,  67,  68,  -1,  -1, -1,  -1, -1, -1}, \
    /* YMCK    */ {69, 70, 71, 71,  72,  73,  -1,  -1, -1,  -1, -1, -1}, \
    /* BGR     */ {74, 75, 76, 76,  77,  78,  -1,  -1, -1,  -1, -1, -1}, \
    /* NONE    */ {-1, -1, -1, -1,  -1,  -1,  -1,  -1, -1,  -1, -1, -1}, \
  }
// clang-format on

namespace tav_an {
TAV_ISA_INLINE_BEGIN

inline constexpr int32_t kConvTable[TAV_AN_NUM_FORMATS][TAV_AN_NUM_FORMATS] = TAV_AN_CONV_TABLE;

enum class Src : uint8_t { kXyz, kLab, kRgb, kVal, kCmyk, kYmck, kGray, kK, kBgr };
enum class Mid : uint8_t { kNone, kAdapt, kAdaptP, kPAdapt, kMat };
enum class Dst : uint8_t { kXyz, kLab, kRgb, kVal, kCmyk, kYmck, kGray, kK, kBgr, kNothing };

struct Steps {
  Src s;
  Mid m;
  Dst d;
};

constexpr bool is_pcs(int f) { return f == TAV_AN_FMT_XYZ || f == TAV_AN_FMT_LAB; }
constexpr bool is_sc(int f) { return f == TAV_AN_FMT_SCRGB || f == TAV_AN_FMT_SCRGB16; }
constexpr bool is_rgb(int f) { return f == TAV_AN_FMT_SRGB || f == TAV_AN_FMT_RGB; }

// The steps of a format pair; a pair without a conversion, or with no target channels,
// computes nothing.
constexpr Steps steps_of_pair(int s, int t) {
  constexpr Steps kNothing{Src::kVal, Mid::kNone, Dst::kNothing};
  if (s < 0 || t < 0 || s >= TAV_AN_FMT_NONE || t >= TAV_AN_FMT_NONE) return kNothing;
  if (kConvTable[s][t] < 0) return kNothing;
  if (is_sc(s) && is_sc(t)) return {Src::kVal, Mid::kNone, Dst::kVal};
  constexpr Src kSrc[] = {Src::kXyz,  Src::kLab,  Src::kRgb, Src::kRgb,  Src::kVal, Src::kVal,
                          Src::kCmyk, Src::kGray, Src::kK,   Src::kYmck, Src::kBgr};
  constexpr Dst kDst[] = {Dst::kXyz,  Dst::kLab,  Dst::kRgb, Dst::kRgb,  Dst::kVal, Dst::kVal,
                          Dst::kCmyk, Dst::kGray, Dst::kK,   Dst::kYmck, Dst::kBgr};
  Mid m;
  if (is_pcs(s))
    m = is_pcs(t) ? Mid::kAdapt : Mid::kAdaptP;
  else if (is_pcs(t))
    m = Mid::kPAdapt;
  else if (is_rgb(t))
    m = (is_sc(s) && t == TAV_AN_FMT_SRGB) ? Mid::kNone : Mid::kMat;
  else if (is_sc(t))
    m = s == TAV_AN_FMT_RGB ? Mid::kMat : Mid::kNone;
  else
    m = is_rgb(s) ? Mid::kMat : Mid::kNone;
  return {kSrc[s], m, kDst[t]};
}

// The steps of a conversion type (the first format pair that has it).
constexpr Steps steps_of(int conv) {
  for (int s = 0; s < TAV_AN_NUM_FORMATS; ++s)
    for (int t = 0; t < TAV_AN_NUM_FORMATS; ++t)
      if (conv >= 0 && kConvTable[s][t] == conv) return steps_of_pair(s, t);
  return {Src::kVal, Mid::kNone, Dst::kNothing};
}

// ---- constants ---------------------------------------------------------------------------

constexpr float kEpsilon = 0.008856452f;
constexpr float kCbrtEpsilon = 0x1.a7b96p-3f;  // (float) pow(0.008856452, (double) (1.0f / 3))
constexpr float kKappa = 903.2963f;
constexpr float kThird = 1.0f / 3.0f;
constexpr float kLabNeutral = 128.0f / 255.0f;  // a* = b* = 0 in the float Lab coding
constexpr double kAlphaFloor = 1e-30;

// ---- table look-up -----------------------------------------------------------------------

// c ? a : b by bit masks: both arms are computed and the select stays a select, so the block
// loops over it vectorise (a float select the compiler turns into a branch does not).
inline float pick(bool c, float a, float b) {
  const uint32_t m = 0u - static_cast<uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & m) | (std::bit_cast<uint32_t>(b) & ~m));
}

// Selects written so that a NaN takes the low end: `x > lo ? x : lo` is lo for a NaN.  Kept as
// selects (not branches) so that block loops over them vectorise.
inline float at_least(float x, float lo) { return x > lo ? x : lo; }
inline float at_most(float x, float hi) { return x < hi ? x : hi; }

// Index of a value in the 12-bit half of a gamma table; a NaN reads entry 0.
inline int lut_index(float v) { return static_cast<int>(at_most(at_least(4096.0f * v, 0.0f), 4095.0f)); }

// ---- matrices ----------------------------------------------------------------------------

// What the steps read from a component.  The two value tables are the entries / 65535 of the
// component's tables (the kernels pass them, the per-pixel path divides itself).
struct Arith {
  const float* m;  // rgb_matrix
  const float* p;  // xyz_matrix
  const float* a;  // adapt_matrix
  const float* ks;
  const float* kt;
  const uint16_t* dec16;
  const uint16_t* enc16;
  const float* decf;  // the kernels' value tables (entries / 65535), valid for the tables above
  const float* encf;
  bool adapt;
  bool m_unity;
};

// dec and enc: the table look-up; with Tab the kernels read entry / 65535 from their value
// tables, the per-pixel path divides (the same float).
template <bool Tab>
inline float dec(const Arith& a, float v) {
  const int i = lut_index(v);
  if constexpr (Tab) return a.decf[i];
  return static_cast<float>(a.dec16[i]) / 65535.0f;
}
template <bool Tab>
inline float enc(const Arith& a, float v) {
  const int i = lut_index(v);
  if constexpr (Tab) return a.encf[i];
  return static_cast<float>(a.enc16[i]) / 65535.0f;
}

inline void mat3(const float* m, float& c0, float& c1, float& c2) {
  const float i0 = c0, i1 = c1, i2 = c2;
  c0 = m[0] * i0 + m[3] * i1 + m[6] * i2;
  c1 = m[1] * i0 + m[4] * i1 + m[7] * i2;
  c2 = m[2] * i0 + m[5] * i1 + m[8] * i2;
}

inline void adapt(const Arith& a, float& x, float& y, float& z) {
  if (!a.adapt) return;
  float i0 = x - a.ks[0], i1 = y - a.ks[1], i2 = z - a.ks[2];
  mat3(a.a, i0, i1, i2);
  x = i0 + a.kt[0];
  y = i1 + a.kt[1];
  z = i2 + a.kt[2];
}

// ---- Lab ---------------------------------------------------------------------------------

inline float lab_f_linear(float t) { return 7.787037f * t + 0.13793103f; }
inline float lab_f(float t) {
  if (t > kEpsilon) return static_cast<float>(std::pow(static_cast<double>(t), static_cast<double>(kThird)));
  return lab_f_linear(t);
}

// Lab coding to X, Y, Z with the source white in rgb_matrix[0..2].
inline void lab_decode(const Arith& a, float& c0, float& c1, float& c2) {
  const float fy = (c0 + 0.16f) / 1.16f;
  const float fx = (255.0f * c1 - 128.0f) / 500.0f + fy;
  const float fz = (255.0f * c2 - 128.0f) / -200.0f + fy;
  const float l = 100.0f * c0;
  const float xr = pick(fx > kCbrtEpsilon, fx * fx * fx, (116.0f * fx - 16.0f) / kKappa);
  const float yr = pick(l > 8.000001f, fy * fy * fy, l / kKappa);
  const float zr = pick(fz > kCbrtEpsilon, fz * fz * fz, (116.0f * fz - 16.0f) / kKappa);
  c0 = xr * a.m[0];
  c1 = yr * a.m[1];
  c2 = zr * a.m[2];
}

// The Lab coding from f(x/Xw), f(y/Yw), f(z/Zw).
inline void lab_from_f(float fx, float fy, float fz, float& c0, float& c1, float& c2) {
  c0 = 1.16f * fy - 0.16f;
  c1 = ((fx - fy) * 500.0f + 128.0f) / 255.0f;
  c2 = ((fy - fz) * 200.0f + 128.0f) / 255.0f;
}

inline void lab_encode(const Arith& a, float& c0, float& c1, float& c2) {
  lab_from_f(lab_f(c0 * a.m[3]), lab_f(c1 * a.m[4]), lab_f(c2 * a.m[5]), c0, c1, c2);
}

// ---- the three steps ---------------------------------------------------------------------

template <Src S, bool Tab>
inline void src_step(const Arith& a, float& c0, float& c1, float& c2, float c3) {
  if constexpr (S == Src::kLab) {
    lab_decode(a, c0, c1, c2);
  } else if constexpr (S == Src::kRgb) {
    c0 = dec<Tab>(a, c0);
    c1 = dec<Tab>(a, c1);
    c2 = dec<Tab>(a, c2);
  } else if constexpr (S == Src::kCmyk) {
    c0 = dec<Tab>(a, 1.0f - (c0 + c3));
    c1 = dec<Tab>(a, 1.0f - (c1 + c3));
    c2 = dec<Tab>(a, 1.0f - (c2 + c3));
  } else if constexpr (S == Src::kYmck) {
    const float y = c0;
    c0 = dec<Tab>(a, 1.0f - (c2 + c3));
    c1 = dec<Tab>(a, 1.0f - (c1 + c3));
    c2 = dec<Tab>(a, 1.0f - (y + c3));
  } else if constexpr (S == Src::kGray) {
    c0 = c1 = c2 = dec<Tab>(a, c0);
  } else if constexpr (S == Src::kK) {
    c0 = c1 = c2 = dec<Tab>(a, 1.0f - c0);
  } else if constexpr (S == Src::kBgr) {
    const float b = c0;
    c0 = dec<Tab>(a, c2);
    c1 = dec<Tab>(a, c1);
    c2 = dec<Tab>(a, b);
  }
}

template <Mid M>
inline void mid_step(const Arith& a, float& c0, float& c1, float& c2) {
  if constexpr (M == Mid::kAdapt) {
    adapt(a, c0, c1, c2);
  } else if constexpr (M == Mid::kAdaptP) {
    adapt(a, c0, c1, c2);
    mat3(a.p, c0, c1, c2);
  } else if constexpr (M == Mid::kPAdapt) {
    mat3(a.p, c0, c1, c2);
    adapt(a, c0, c1, c2);
  } else if constexpr (M == Mid::kMat) {
    if (!a.m_unity) mat3(a.m, c0, c1, c2);
  }
}

// Gray of gamma-coded R', G', B' with the weights 0.3, 0.59, 0.11 in double precision.
inline float gray_of(float r, float g, float b) {
  return static_cast<float>(0.3 * static_cast<double>(r) + 0.59 * static_cast<double>(g) +
                            0.11 * static_cast<double>(b));
}

// Targets that take every channel through the target table.  Types whose target table is
// applied by the caller (the kernels' finished-code path) pass kVal instead of kRgb.
template <Dst D, bool Tab>
inline void dst_step(const Arith& a, float& c0, float& c1, float& c2, float& c3) {
  if constexpr (D == Dst::kLab) {
    lab_encode(a, c0, c1, c2);
  } else if constexpr (D == Dst::kRgb) {
    c0 = enc<Tab>(a, c0);
    c1 = enc<Tab>(a, c1);
    c2 = enc<Tab>(a, c2);
  } else if constexpr (D == Dst::kCmyk || D == Dst::kYmck) {
    const float cy = 1.0f - enc<Tab>(a, c0), mg = 1.0f - enc<Tab>(a, c1), ye = 1.0f - enc<Tab>(a, c2);
    const float k = cy * mg * ye;
    c0 = (D == Dst::kCmyk ? cy : ye) - k;
    c1 = mg - k;
    c2 = (D == Dst::kCmyk ? ye : cy) - k;
    c3 = k;
  } else if constexpr (D == Dst::kGray) {
    c0 = gray_of(enc<Tab>(a, c0), enc<Tab>(a, c1), enc<Tab>(a, c2));
  } else if constexpr (D == Dst::kK) {
    c0 = 1.0f - gray_of(enc<Tab>(a, c0), enc<Tab>(a, c1), enc<Tab>(a, c2));
  } else if constexpr (D == Dst::kBgr) {
    const float r = c0;
    c0 = enc<Tab>(a, c2);
    c1 = enc<Tab>(a, c1);
    c2 = enc<Tab>(a, r);
  }
}

// ---- sample coding -----------------------------------------------------------------------

// Saturating float-to-code conversions: a NaN gives 0 and a value beyond the range its end, so
// no out-of-range float is ever converted to an integer.
inline int sat_trunc(float x, int max) { return static_cast<int>(at_most(at_least(x, 0.0f), static_cast<float>(max))); }

// max + 1 - 1/128: 1.0 gives max and the codes share the range evenly.
inline float code_scale(int depth) { return static_cast<float>((1 << depth) - 1) + 1.0f - 1.0f / 128.0f; }

inline int encode_int(float v, float scale, int max) { return sat_trunc(scale * v, max); }

// scRGB16: 8192 v truncated, plus 4096, within 0..65535.
inline int encode_scrgb16(float v) {
  return static_cast<int>(at_most(at_least(8192.0f * v, -4096.0f), 61439.0f)) + 4096;
}
inline float decode_scrgb16(float code) { return (code - 4096.0f) * 0x1p-13f; }

// Half-scale XYZ: a code of half the range or more reads as the largest code, any other code
// doubles; 1.0 is written at half the range.
inline float decode_half(float code, int depth) {
  const float half = depth == 16 ? 32768.0f : 128.0f;
  const float max = depth == 16 ? 65535.0f : 255.0f;
  return pick(code >= half, max, code * 2.0f);
}
inline int encode_half(float v, int depth) {
  const bool wide = depth == 16;
  const float top = wide ? 1.9999695f : 1.9921875f;  // 65535 / 32768 and 255 / 128
  const float x = at_least(v, 0.0f);
  const float code = (wide ? 32768.0f : 128.0f) * at_most(x, top) + 0.5f;
  return static_cast<int>(code);
}
// The target white snaps to the largest codes when X, Y and Z all come within 0.0005 of it.
inline bool half_white(const float* white, float x, float y, float z) {
  return x >= white[0] - 0.0005f && y >= white[1] - 0.0005f && z >= white[2] - 0.0005f;
}

// ---- alpha -------------------------------------------------------------------------------

// Where the alpha changes the colour.  A premultiplied source is unpremultiplied before the
// conversion and a premultiplied target premultiplied after it, on the target's coded values,
// so no non-linear step ever sees premultiplied values; Lab a*, b* are scaled about their
// neutral, never as offset codes.
enum class SrcAlpha : uint8_t { kNone, kAdd, kUnpremul, kUnpremulLab };
enum class DstAlpha : uint8_t { kNone, kPremul, kPremulLab };

inline SrcAlpha src_alpha_of(const tav_transform_comp_analytical* comp) {
  const int ac = comp->alpha_conv;
  if (ac == TNC_AC_ADD) return SrcAlpha::kAdd;
  const bool unpremul = ac == TNC_AC_UNPREMUL || ac == TNC_AC_UNPREMUL_DROP ||
                        (ac == TNC_AC_COPY && comp->head.in_premul && comp->head.out_premul);
  if (!unpremul) return SrcAlpha::kNone;
  return comp->src_format == TAV_AN_FMT_LAB ? SrcAlpha::kUnpremulLab : SrcAlpha::kUnpremul;
}

inline DstAlpha dst_alpha_of(const tav_transform_comp_analytical* comp) {
  const int ac = comp->alpha_conv;
  const bool premul = ac == TNC_AC_PREMUL || ac == TNC_AC_PREMUL_DROP ||
                      (ac == TNC_AC_COPY && comp->head.in_premul && comp->head.out_premul);
  if (!premul || comp->conv_type == TAV_AN_CONV_TO_NONE) return DstAlpha::kNone;
  return comp->dst_format == TAV_AN_FMT_LAB ? DstAlpha::kPremulLab : DstAlpha::kPremul;
}

inline void src_alpha_step(SrcAlpha m, float& c0, float& c1, float& c2, float& c3, float& w) {
  if (m == SrcAlpha::kNone) return;
  if (m == SrcAlpha::kAdd) {
    w = 1.0f;
    return;
  }
  if (!(static_cast<double>(w) > kAlphaFloor)) {
    c0 = c1 = c2 = c3 = 1.0f;
    return;
  }
  c0 /= w;
  if (m == SrcAlpha::kUnpremulLab) {
    c1 = kLabNeutral + (c1 - kLabNeutral) / w;
    c2 = kLabNeutral + (c2 - kLabNeutral) / w;
  } else {
    c1 /= w;
    c2 /= w;
    c3 /= w;
  }
}

inline void dst_alpha_step(DstAlpha m, float& c0, float& c1, float& c2, float& c3, float w) {
  if (m == DstAlpha::kNone) return;
  c0 *= w;
  if (m == DstAlpha::kPremulLab) {
    c1 = kLabNeutral + (c1 - kLabNeutral) * w;
    c2 = kLabNeutral + (c2 - kLabNeutral) * w;
  } else {
    c1 *= w;
    c2 *= w;
    c3 *= w;
  }
}

// ---- a*, b* range of a Lab source --------------------------------------------------------

struct AbRange {
  bool a, b;  // limit c1, c2
  double a_lo, a_hi, b_lo, b_hi;
};

// Types 11 to 19 (Lab to anything but XYZ) limit a*, b*; an integer source only where its
// range is narrower than what an integer code can hold.
inline AbRange ab_range_of(const tav_transform_comp_analytical* comp, bool integer_source) {
  AbRange r{};
  if (comp->conv_type < 11 || comp->conv_type > 19) return r;
  const float* ab = comp->src_ab_range;
  const bool sc16 = tav_is_scrgb16_from_conv[comp->conv_type][0] != 0;
  const bool always = !integer_source || sc16;
  r.a = always || ab[0] > -128.0f || ab[1] < 127.0f;
  r.b = always || ab[2] > -128.0f || ab[3] < 127.0f;
  r.a_lo = (static_cast<double>(ab[0]) + 128.0) / 255.0;
  r.a_hi = (static_cast<double>(ab[1]) + 128.0) / 255.0;
  r.b_lo = (static_cast<double>(ab[2]) + 128.0) / 255.0;
  r.b_hi = (static_cast<double>(ab[3]) + 128.0) / 255.0;
  return r;
}

inline float limit(float v, double lo, double hi) {
  const double d = v;
  if (d < lo) return static_cast<float>(lo);
  if (d > hi) return static_cast<float>(hi);
  return v;
}

inline void ab_range_step(const AbRange& r, float& c1, float& c2) {
  if (r.a) c1 = limit(c1, r.a_lo, r.a_hi);
  if (r.b) c2 = limit(c2, r.b_lo, r.b_hi);
}

// ---- the component -----------------------------------------------------------------------

inline bool valid_conv(int conv) { return conv >= 0 && conv < TAV_AN_NUM_CONV; }

TAV_ISA_INLINE_END

// Whether decoding then encoding cancels exactly: a conversion within one set of primaries and
// one transfer curve at one depth, whose alpha is only copied, added or dropped.  The decision
// reads the current source table (a lent table makes it no identity).
bool is_identity(const tav_transform_comp_analytical* comp);

TAV_ISA_INLINE_BEGIN

// The arithmetic context of a component; the kernels add the derived value tables.
inline Arith arith_of(const tav_transform_comp_analytical* comp, const float* ks, const float* kt) {
  Arith a{};
  a.m = comp->rgb_matrix;
  a.p = comp->xyz_matrix;
  a.a = comp->adapt_matrix;
  a.ks = ks;
  a.kt = kt;
  a.dec16 = comp->src_lut->lut16;
  a.enc16 = comp->dst_lut->lut16;
  a.adapt = comp->adapt_valid != 0;
  a.m_unity = comp->derived.rgb_unity != 0;
  return a;
}

TAV_ISA_INLINE_END
}  // namespace tav_an

#endif
