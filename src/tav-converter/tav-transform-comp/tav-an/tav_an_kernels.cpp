// The analytical bitmap kernels: the block pipeline and the fourteen kernels built on it.
#include "tav-converter/tav-transform-comp/tav-an/tav_an_kernels.h"

#include <array>
#include <cstring>
#include <utility>

#include "tav-converter/tav-transform-comp/tav-an/tav_an_ctmath.h"

namespace tav_an {

namespace {

// ---- the cube root of the Lab coding ------------------------------------------------------
//
// t^e with e = (double) (1.0f / 3): t = 2^k m, m in [1, 2) falls in one of 128 cells of centre
// c; t^e = (2^k c)^e (1 + r)^e with r = m / c - 1, |r| < 2^-8, and (1 + r)^e to four terms is
// good to 3e-14.  A result whose neighbourhood of relative size kTol rounds to one float is the
// float the double power rounds to (the power is within an ulp of the true value).

constexpr double kE = static_cast<double>(kThird);
constexpr int kCells = 128;
constexpr int kMinExp = -8;  // t > epsilon > 2^-7
constexpr int kExps = 16;    // up to t < 2^8
constexpr double kTol = 1e-12;
constexpr double kA1 = kE, kA2 = kA1 * (kE - 1) / 2, kA3 = kA2 * (kE - 2) / 3, kA4 = kA3 * (kE - 3) / 4;

struct CbrtTables {
  double scale[kExps][kCells];  // (2^k c)^e
  double inv_centre[kCells];
};

constexpr CbrtTables make_cbrt_tables() {
  CbrtTables t{};
  for (int j = 0; j < kCells; ++j) {
    const double c = 1.0 + (j + 0.5) / kCells;
    t.inv_centre[j] = 1.0 / c;
    for (int k = 0; k < kExps; ++k) t.scale[k][j] = ct::exp(kE * (ct::log(c) + (k + kMinExp) * ct::kLn2));
  }
  return t;
}

constexpr CbrtTables kCbrt = make_cbrt_tables();

}  // namespace

void lab_f_block(const float* __restrict t, float* __restrict out, int n) {
  bool fix = false;
  for (int k = 0; k < n; ++k) {
    const float v = t[k];
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int e = static_cast<int>((bits >> 23) & 0xFF) - 127 - kMinExp;
    const int j = static_cast<int>((bits >> 16) & (kCells - 1));
    const uint32_t mbits = (bits & 0x7FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &mbits, sizeof m);
    const bool in_range = e >= 0 && e < kExps;
    const int ei = in_range ? e : 0;
    const double r = static_cast<double>(m) * kCbrt.inv_centre[j] - 1.0;
    const double y = kCbrt.scale[ei][j] * (1.0 + r * (kA1 + r * (kA2 + r * (kA3 + r * kA4))));
    const float lo = static_cast<float>(y * (1.0 - kTol));
    const float hi = static_cast<float>(y * (1.0 + kTol));
    const bool cube = v > kEpsilon;
    out[k] = cube ? static_cast<float>(y) : lab_f_linear(v);
    fix |= cube && !(in_range && lo == hi);
  }
  if (!fix) return;
  for (int k = 0; k < n; ++k) {
    const float v = t[k];
    if (v > kEpsilon) out[k] = lab_f(v);  // the few doubtful values, and all of this block
  }
}

namespace {

// ---- block steps ---------------------------------------------------------------------------

using Block = float* const*;  // c0..c3

void mat3_block(const float* m, float* __restrict c0, float* __restrict c1, float* __restrict c2, int n) {
  const float m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5], m6 = m[6], m7 = m[7], m8 = m[8];
  for (int k = 0; k < n; ++k) {
    const float i0 = c0[k], i1 = c1[k], i2 = c2[k];
    c0[k] = m0 * i0 + m3 * i1 + m6 * i2;
    c1[k] = m1 * i0 + m4 * i1 + m7 * i2;
    c2[k] = m2 * i0 + m5 * i1 + m8 * i2;
  }
}

void adapt_block(const Arith& a, float* __restrict c0, float* __restrict c1, float* __restrict c2, int n) {
  if (!a.adapt) return;
  const float k0 = a.ks[0], k1 = a.ks[1], k2 = a.ks[2], t0 = a.kt[0], t1 = a.kt[1], t2 = a.kt[2];
  for (int k = 0; k < n; ++k) {
    c0[k] -= k0;
    c1[k] -= k1;
    c2[k] -= k2;
  }
  mat3_block(a.a, c0, c1, c2, n);
  for (int k = 0; k < n; ++k) {
    c0[k] += t0;
    c1[k] += t1;
    c2[k] += t2;
  }
}

void lab_encode_block(const Arith& a, float* __restrict c0, float* __restrict c1, float* __restrict c2, int n) {
  alignas(64) float f[3][kBlock];
  const float w0 = a.m[3], w1 = a.m[4], w2 = a.m[5];
  for (int k = 0; k < n; ++k) {
    c0[k] *= w0;
    c1[k] *= w1;
    c2[k] *= w2;
  }
  lab_f_block(c0, f[0], n);
  lab_f_block(c1, f[1], n);
  lab_f_block(c2, f[2], n);
  for (int k = 0; k < n; ++k) lab_from_f(f[0][k], f[1][k], f[2][k], c0[k], c1[k], c2[k]);
}

template <Src S, Mid M, Dst D>
void convert_block(const Arith& a, Block c, int n) {
  float* __restrict c0 = c[0];
  float* __restrict c1 = c[1];
  float* __restrict c2 = c[2];
  float* __restrict c3 = c[3];
  if constexpr (S != Src::kXyz && S != Src::kVal)
    for (int k = 0; k < n; ++k) src_step<S>(a, c0[k], c1[k], c2[k], c3[k]);
  if constexpr (M == Mid::kAdapt || M == Mid::kAdaptP) adapt_block(a, c0, c1, c2, n);
  if constexpr (M == Mid::kAdaptP || M == Mid::kPAdapt) mat3_block(a.p, c0, c1, c2, n);
  if constexpr (M == Mid::kPAdapt) adapt_block(a, c0, c1, c2, n);
  if constexpr (M == Mid::kMat)
    if (!a.m_unity) mat3_block(a.m, c0, c1, c2, n);
  if constexpr (D == Dst::kLab)
    lab_encode_block(a, c0, c1, c2, n);
  else if constexpr (D != Dst::kXyz && D != Dst::kVal && D != Dst::kNothing)
    for (int k = 0; k < n; ++k) dst_step<D>(a, c0[k], c1[k], c2[k], c3[k]);
}

using ConvertFn = void (*)(const Arith&, Block, int);

// Steps of a conversion type whose RGB-like source is read already decoded (sd) or whose
// RGB-like target is written through the finished-code table (td).
constexpr Steps fused_steps(int conv, bool sd, bool td) {
  Steps st = steps_of(conv);
  if (sd && (st.s == Src::kRgb || st.s == Src::kBgr)) st.s = Src::kVal;
  if (td && (st.d == Dst::kRgb || st.d == Dst::kBgr)) st.d = Dst::kVal;
  return st;
}

constexpr Steps fused_entry(size_t i) { return fused_steps(static_cast<int>(i / 4), (i & 2) != 0, (i & 1) != 0); }

template <size_t... I>
constexpr std::array<ConvertFn, sizeof...(I)> make_convert_table(std::index_sequence<I...>) {
  return {&convert_block<fused_entry(I).s, fused_entry(I).m, fused_entry(I).d>...};
}

constexpr auto kConvert = make_convert_table(std::make_index_sequence<TAV_AN_NUM_CONV * 4>{});

// ---- sample readers and writers ------------------------------------------------------------

// Address of sample j (alpha at j = channels) of pixel first on row r, as a byte and a bit.
struct Cursor {
  const uint8_t* byte;
  int64_t bit;
  int64_t step;
};

inline Cursor cursor(const Side& s, int64_t r, int64_t first, int j) {
  const int plane = s.planar ? j : 0;
  const int64_t bit = s.bit_offset[plane] + first * s.step + (s.planar ? 0 : static_cast<int64_t>(j) * s.depth);
  return {s.plane[plane] + r * s.row_stride, bit, s.step};
}

template <int Depth>
void read_samples(Cursor c, float* __restrict out, int n) {
  if constexpr (Depth == 8 || Depth == 16 || Depth == 32) {
    const uint8_t* p = c.byte + (c.bit >> 3);
    const int64_t bytes = c.step >> 3;
    for (int k = 0; k < n; ++k, p += bytes) {
      if constexpr (Depth == 8) {
        out[k] = static_cast<float>(*p);
      } else if constexpr (Depth == 16) {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        out[k] = static_cast<float>(v);
      } else {
        std::memcpy(&out[k], p, sizeof(float));
      }
    }
  } else {
    for (int k = 0; k < n; ++k) {
      const int64_t bit = c.bit + k * c.step;
      const int pos = static_cast<int>(bit & 7);
      const int v = (c.byte[bit >> 3] & tnc_bitmasks[Depth][pos]) >> (8 - Depth - pos);
      out[k] = static_cast<float>(v);
    }
  }
}

// Integer codes (q) or floats (f) of one sample of n pixels.
template <int Depth>
void write_samples(Cursor c, const uint16_t* __restrict q, const float* __restrict f, int n) {
  uint8_t* base = const_cast<uint8_t*>(c.byte);
  if constexpr (Depth == 8 || Depth == 16 || Depth == 32) {
    uint8_t* p = base + (c.bit >> 3);
    const int64_t bytes = c.step >> 3;
    for (int k = 0; k < n; ++k, p += bytes) {
      if constexpr (Depth == 8) {
        *p = static_cast<uint8_t>(q[k]);
      } else if constexpr (Depth == 16) {
        std::memcpy(p, &q[k], sizeof(uint16_t));
      } else {
        std::memcpy(p, &f[k], sizeof(float));
      }
    }
  } else {
    for (int k = 0; k < n; ++k) {
      const int64_t bit = c.bit + k * c.step;
      const int pos = static_cast<int>(bit & 7);
      uint8_t& b = base[bit >> 3];
      b = static_cast<uint8_t>(((q[k] << (8 - Depth - pos)) & tnc_bitmasks[Depth][pos]) |
                               (b & tnc_inv_bitmasks[Depth][pos]));
    }
  }
}

using ReadFn = void (*)(Cursor, float*, int);
using WriteFn = void (*)(Cursor, const uint16_t*, const float*, int);

ReadFn reader(int depth) {
  switch (depth) {
    case 1:
      return read_samples<1>;
    case 2:
      return read_samples<2>;
    case 4:
      return read_samples<4>;
    case 16:
      return read_samples<16>;
    case 32:
      return read_samples<32>;
    default:
      return read_samples<8>;
  }
}

WriteFn writer(int depth) {
  switch (depth) {
    case 1:
      return write_samples<1>;
    case 2:
      return write_samples<2>;
    case 4:
      return write_samples<4>;
    case 16:
      return write_samples<16>;
    case 32:
      return write_samples<32>;
    default:
      return write_samples<8>;
  }
}

// ---- the plan of a call --------------------------------------------------------------------

enum class In : uint8_t { kRaw, kInt, kHalf, kScrgb16, kFloat, kDec8 };
enum class Out : uint8_t { kRaw, kInt, kHalf, kScrgb16, kFloat, kCode };

struct Plan {
  int ns, nd;
  bool sa, da;
  In in;
  Out out;
  bool reverse_src, reverse_dst;  // BGR read decoded, or written through the code table
  bool identity;
  float smax, dmax_f, dscale;
  int sdepth, ddepth, dmax;
  AbRange range;
  SrcAlpha salpha;
  DstAlpha dalpha;
  Arith arith;
  ConvertFn convert;
  const tav_transform_comp_analytical* comp;
};

Plan make_plan(const tav_transform_comp_analytical* comp) {
  Plan p{};
  p.comp = comp;
  const int conv = comp->conv_type;
  p.ns = tav_num_format_chans_from_conv[conv][0];
  p.nd = tav_num_format_chans_from_conv[conv][1];
  p.sa = tnc_has_alpha_from_conv[comp->alpha_conv][0] != 0;
  p.da = tnc_has_alpha_from_conv[comp->alpha_conv][1] != 0;
  p.sdepth = comp->src_depth;
  p.ddepth = comp->dst_depth;
  const bool sfloat = p.sdepth == 32, dfloat = p.ddepth == 32;
  p.smax = sfloat ? 1.0f : static_cast<float>((1 << p.sdepth) - 1);
  p.dmax = dfloat ? 1 : (1 << p.ddepth) - 1;
  p.dmax_f = static_cast<float>(p.dmax);
  p.dscale = dfloat ? 1.0f : code_scale(p.ddepth);
  p.identity = is_identity(comp);
  if (p.identity) {
    p.in = In::kRaw;
    p.out = Out::kRaw;
    p.reverse_src = conv != 24;
    return p;
  }

  p.range = ab_range_of(comp, !sfloat);
  p.salpha = src_alpha_of(comp);
  p.dalpha = dst_alpha_of(comp);
  const bool sc16 = tav_is_scrgb16_from_conv[conv][0] != 0, dc16 = tav_is_scrgb16_from_conv[conv][1] != 0;
  const Steps st = steps_of(conv);
  const tav_an_derived& d = comp->derived;
  const bool dec_current = d.dec_for == comp->src_lut;

  const bool src_rgb = st.s == Src::kRgb || st.s == Src::kBgr;
  const bool sd = src_rgb && p.sdepth == 8 && dec_current && !comp->src_xyz_half_scale &&
                  (p.salpha == SrcAlpha::kNone || p.salpha == SrcAlpha::kAdd);
  const bool dst_rgb = st.d == Dst::kRgb || st.d == Dst::kBgr;
  const bool td = dst_rgb && !dfloat && !dc16 && !comp->dst_xyz_half_scale && p.dalpha == DstAlpha::kNone;
  p.reverse_src = sd && st.s == Src::kBgr;
  p.reverse_dst = td && st.d == Dst::kBgr;

  if (sfloat)
    p.in = In::kFloat;
  else if (sc16)
    p.in = In::kScrgb16;
  else if (comp->src_xyz_half_scale)
    p.in = In::kHalf;
  else
    p.in = sd ? In::kDec8 : In::kInt;
  if (dfloat)
    p.out = Out::kFloat;
  else if (dc16)
    p.out = Out::kScrgb16;
  else if (comp->dst_xyz_half_scale)
    p.out = Out::kHalf;
  else
    p.out = td ? Out::kCode : Out::kInt;

  p.arith = arith_of(comp, comp->src_black, comp->dst_black);
  p.arith.decf = dec_current ? d.decf : nullptr;
  p.arith.encf = d.encf;
  p.convert = kConvert[static_cast<size_t>(conv) * 4 + (sd ? 2 : 0) + (td ? 1 : 0)];
  return p;
}

// ---- one block -----------------------------------------------------------------------------

struct Work {
  alignas(64) float c[4][kBlock];
  alignas(64) float w[kBlock];
  alignas(64) uint16_t q[kMaxSamples][kBlock];
};

void decode(const Plan& p, float* __restrict v, int n) {
  switch (p.in) {
    case In::kRaw:
    case In::kFloat:
      return;
    case In::kInt: {
      const float max = p.smax;
      for (int k = 0; k < n; ++k) v[k] = v[k] / max;
      return;
    }
    case In::kHalf: {
      const float max = p.smax;
      for (int k = 0; k < n; ++k) v[k] = decode_half(v[k], p.sdepth) / max;
      return;
    }
    case In::kScrgb16:
      for (int k = 0; k < n; ++k) v[k] = decode_scrgb16(v[k]);
      return;
    case In::kDec8: {
      const float* table = p.comp->derived.dec8;
      for (int k = 0; k < n; ++k) v[k] = table[static_cast<int>(v[k])];
      return;
    }
  }
}

void decode_alpha(const Plan& p, float* __restrict w, int n) {
  if (p.in == In::kRaw || p.in == In::kFloat) return;
  const float max = p.smax;
  for (int k = 0; k < n; ++k) w[k] = w[k] / max;
}

void encode(const Plan& p, const float* __restrict v, uint16_t* __restrict q, int n) {
  switch (p.out) {
    case Out::kRaw:
      for (int k = 0; k < n; ++k) q[k] = static_cast<uint16_t>(v[k]);
      return;
    case Out::kInt:
      for (int k = 0; k < n; ++k) q[k] = static_cast<uint16_t>(encode_int(v[k], p.dscale, p.dmax));
      return;
    case Out::kCode: {
      const uint16_t* table = p.comp->derived.code;
      for (int k = 0; k < n; ++k) q[k] = table[lut_index(v[k])];
      return;
    }
    case Out::kScrgb16:
      for (int k = 0; k < n; ++k) q[k] = static_cast<uint16_t>(encode_scrgb16(v[k]));
      return;
    case Out::kHalf:
      for (int k = 0; k < n; ++k) q[k] = static_cast<uint16_t>(encode_half(v[k], p.ddepth));
      return;
    case Out::kFloat:
      return;
  }
}

void encode_alpha(const Plan& p, const float* __restrict w, uint16_t* __restrict q, int n) {
  switch (p.out) {
    case Out::kRaw:
      for (int k = 0; k < n; ++k) q[k] = static_cast<uint16_t>(w[k]);
      return;
    case Out::kScrgb16:
      for (int k = 0; k < n; ++k) q[k] = static_cast<uint16_t>(sat_trunc(65535.0f * w[k], 65535));
      return;
    case Out::kFloat:
      return;
    default:
      for (int k = 0; k < n; ++k) q[k] = static_cast<uint16_t>(encode_int(w[k], p.dscale, p.dmax));
      return;
  }
}

// Runs the steps over a block read into wk.c and wk.w; leaves integer codes in wk.q and, for a
// float target, points `rows` at the final values (the channel order may have been swapped).
void process(const Plan& p, Work& wk, int n, const float** rows) {
  float* c[4] = {wk.c[0], wk.c[1], wk.c[2], wk.c[3]};
  float* const w = wk.w;
  for (int j = 0; j < p.ns; ++j) decode(p, c[j], n);
  if (p.sa) decode_alpha(p, w, n);
  if (p.reverse_src) std::swap(c[0], c[2]);

  if (p.identity) {
    if (p.comp->alpha_conv == TNC_AC_ADD)
      for (int k = 0; k < n; ++k) w[k] = p.dmax_f;
  } else {
    if (p.range.a || p.range.b)
      for (int k = 0; k < n; ++k) ab_range_step(p.range, c[1][k], c[2][k]);
    if (p.salpha == SrcAlpha::kAdd)
      for (int k = 0; k < n; ++k) w[k] = 1.0f;
    else if (p.salpha != SrcAlpha::kNone)
      for (int k = 0; k < n; ++k) src_alpha_step(p.salpha, c[0][k], c[1][k], c[2][k], c[3][k], w[k]);
    p.convert(p.arith, c, n);
    if (p.dalpha != DstAlpha::kNone)
      for (int k = 0; k < n; ++k) dst_alpha_step(p.dalpha, c[0][k], c[1][k], c[2][k], c[3][k], w[k]);
    if (p.reverse_dst) std::swap(c[0], c[2]);
  }

  for (int j = 0; j < 4; ++j) rows[j] = c[j];
  rows[4] = w;
  if (p.ddepth == 32) return;
  for (int j = 0; j < p.nd; ++j) encode(p, c[j], wk.q[j], n);
  if (p.da) encode_alpha(p, w, wk.q[kMaxSamples - 1], n);
  if (p.out == Out::kHalf) {
    const float* white = p.comp->dst_white;
    const uint16_t max = static_cast<uint16_t>(p.dmax);
    for (int k = 0; k < n; ++k)
      if (half_white(white, c[0][k], c[1][k], c[2][k])) wk.q[0][k] = wk.q[1][k] = wk.q[2][k] = max;
  }
}

// ---- walking the bitmap --------------------------------------------------------------------

// Byte and bit of the last pixel of the last row (plane 0), for the direction test.
int64_t last_bit(const Side& s, int64_t width, int64_t height) {
  return (reinterpret_cast<intptr_t>(s.plane[0]) + (height - 1) * s.row_stride) * 8 + s.bit_offset[0] +
         (width - 1) * s.step;
}
int64_t first_bit(const Side& s) { return reinterpret_cast<intptr_t>(s.plane[0]) * 8 + s.bit_offset[0]; }

template <int SD, int DD>
void walk(const Plan& p, const Side& src, const Side& dst, int64_t width, int64_t height) {
  const ReadFn rd = SD ? nullptr : reader(src.depth);
  const WriteFn wr = DD ? nullptr : writer(dst.depth);
  // Backwards when the target starts before the source's last pixel and ends after it: then
  // the target overlaps source pixels still to be read from behind.
  const int64_t src_last = last_bit(src, width, height);
  const bool backwards = first_bit(dst) < src_last && src_last < last_bit(dst, width, height);
  const int64_t blocks = (width + kBlock - 1) / kBlock;
  const int ns = p.ns + (p.sa ? 1 : 0);
  const int nd = p.nd + (p.da ? 1 : 0);
  Work wk;
  const float* rows[kMaxSamples];
  for (int64_t rr = 0; rr < height; ++rr) {
    const int64_t r = backwards ? height - 1 - rr : rr;
    for (int64_t bb = 0; bb < blocks; ++bb) {
      const int64_t b = backwards ? blocks - 1 - bb : bb;
      const int64_t first = b * kBlock;
      const int n = static_cast<int>(width - first < kBlock ? width - first : kBlock);
      for (int j = 0; j < ns; ++j) {
        const int sample = j < p.ns ? j : src.channels;
        float* into = j < p.ns ? wk.c[j] : wk.w;
        if constexpr (SD != 0)
          read_samples<SD>(cursor(src, r, first, sample), into, n);
        else
          rd(cursor(src, r, first, sample), into, n);
      }
      process(p, wk, n, rows);
      for (int j = 0; j < nd; ++j) {
        const int sample = j < p.nd ? j : dst.channels;
        const uint16_t* q = wk.q[j < p.nd ? j : kMaxSamples - 1];
        const float* f = rows[j < p.nd ? j : kMaxSamples - 1];
        if constexpr (DD != 0)
          write_samples<DD>(cursor(dst, r, first, sample), q, f, n);
        else
          wr(cursor(dst, r, first, sample), q, f, n);
      }
    }
  }
}

}  // namespace

void run(Kind kind, const tav_transform_comp_analytical* comp, Side& src, Side& dst, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || !valid_conv(comp->conv_type)) return;
  const Plan p = make_plan(comp);
  src.channels = p.ns;
  src.alpha = p.sa;
  dst.channels = p.nd;
  dst.alpha = p.da;
  for (Side* s : {&src, &dst}) {
    if (!s->planar) {
      s->step = static_cast<int64_t>(s->depth) * (s->channels + (s->alpha ? 1 : 0));
      for (int j = 1; j < kMaxSamples; ++j) s->plane[j] = s->plane[0];
    }
    // Offsets count for packed samples only, and a sample never straddles two bytes.
    for (int j = 0; j < kMaxSamples; ++j) {
      int64_t& o = s->bit_offset[j];
      if (s->depth >= 8 || o < 0) o = 0;
      o -= o % s->depth;
    }
  }
  const int64_t w = width, h = height;
  switch (kind) {
    case Kind::k8:
    case Kind::k8Copy:
    case Kind::k16:
    case Kind::k16Copy:
    case Kind::kByte:
      if (src.depth == 8 && dst.depth == 8) return walk<8, 8>(p, src, dst, w, h);
      if (src.depth == 16 && dst.depth == 16) return walk<16, 16>(p, src, dst, w, h);
      if (src.depth == 8 && dst.depth == 16) return walk<8, 16>(p, src, dst, w, h);
      if (src.depth == 16 && dst.depth == 8) return walk<16, 8>(p, src, dst, w, h);
      break;
    case Kind::kSub:
    case Kind::kFloat:
      break;
  }
  walk<0, 0>(p, src, dst, w, h);
}

}  // namespace tav_an

using namespace tav_an;

namespace {

Side pix_side(uint8_t* base, int32_t bit_offset, int32_t row_stride, int depth) {
  Side s{};
  s.plane[0] = base;
  s.bit_offset[0] = bit_offset;
  s.row_stride = row_stride;
  s.depth = depth;
  s.planar = false;
  return s;
}

Side pla_side(uint8_t* const* planes, const int32_t* offsets, int32_t row_stride, int32_t pixel_stride, int depth,
              int count) {
  Side s{};
  for (int j = 0; j < kMaxSamples && j <= count; ++j) {
    s.plane[j] = planes[j];
    s.bit_offset[j] = offsets != nullptr ? offsets[j] : 0;
  }
  s.row_stride = row_stride;
  s.step = pixel_stride;
  s.depth = depth;
  s.planar = true;
  return s;
}

template <Kind K>
void pix(TAV_AN_KERNEL_PARAMS_PIX) {
  Side s = pix_side(src, src_bit_offset, src_row_stride, comp->src_depth);
  Side d = pix_side(dst != nullptr ? dst : src, dst_bit_offset, dst_row_stride, comp->dst_depth);
  run(K, comp, s, d, width, height);
}

template <Kind K>
void pla(TAV_AN_KERNEL_PARAMS_PLA) {
  if (!valid_conv(comp->conv_type)) return;
  // Planes a side addresses: its colour planes and, with alpha, the plane after them.
  const int ns = tav_num_format_chans_from_conv[comp->conv_type][0] + tnc_has_alpha_from_conv[comp->alpha_conv][0];
  const int nd = tav_num_format_chans_from_conv[comp->conv_type][1] + tnc_has_alpha_from_conv[comp->alpha_conv][1];
  Side s = pla_side(src_planes, src_bit_offsets, src_row_stride, src_pixel_stride, comp->src_depth, ns - 1);
  Side d = dst_planes != nullptr
               ? pla_side(dst_planes, dst_bit_offsets, dst_row_stride, dst_pixel_stride, comp->dst_depth, nd - 1)
               : pla_side(src_planes, dst_bit_offsets, dst_row_stride, dst_pixel_stride, comp->dst_depth, nd - 1);
  // Planes beyond the ones read are never dereferenced but keep a valid base for the
  // direction test.
  run(K, comp, s, d, width, height);
}

}  // namespace

extern "C" {

#define TAV_AN_DEFINE_KERNEL(N, K)                                                                         \
  void tav_an_pix_##N(TAV_AN_KERNEL_PARAMS_PIX) {                                                          \
    pix<K>(comp, src, src_bit_offset, dst, dst_bit_offset, src_row_stride, dst_row_stride, width, height); \
  }                                                                                                        \
  void tav_an_pla_##N(TAV_AN_KERNEL_PARAMS_PLA) {                                                          \
    pla<K>(comp, src_planes, dst_planes, src_bit_offsets, dst_bit_offsets, src_row_stride, dst_row_stride, \
           src_pixel_stride, dst_pixel_stride, width, height);                                             \
  }
TAV_AN_DEFINE_KERNEL(x_x_x_x_x_sub, Kind::kSub)
TAV_AN_DEFINE_KERNEL(x_x_x_x_x_byte, Kind::kByte)
TAV_AN_DEFINE_KERNEL(x_x_x_x_x_float, Kind::kFloat)
TAV_AN_DEFINE_KERNEL(5_0_0_0_x, Kind::k8)
TAV_AN_DEFINE_KERNEL(5_3_0_0_x, Kind::k8Copy)
TAV_AN_DEFINE_KERNEL(10_0_0_0_x, Kind::k16)
TAV_AN_DEFINE_KERNEL(10_3_0_0_x, Kind::k16Copy)
#undef TAV_AN_DEFINE_KERNEL

}  // extern "C"
