// The CIE LUT block converter built for AVX2: eight pixels at a time, every operation of the
// scalar element functions (tav_cl_core.h) in the same order and the same single precision,
// without fused multiply-add, so both give the same bits.  The case choice of the 3-D
// interpolation and the sorting network of the 4-D one are the scalar comparisons made as
// masks; the last pixels of a block that do not fill eight lanes go to the scalar code.
//
// Grid nodes are read with one 32-bit gather a node at min(offset, grid bytes - 4), shifted
// by the difference: the read stays inside the grid for the last node too.
#include "tav-converter/tav-transform-comp/tav-cl/tav_cl_core.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace tav_cl::avx2 {

// The processor is asked once, on the first call, and the answer is kept.
bool available() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// Each node is fetched as four bytes starting no later than grid_bytes - 4, which would be
// negative for a grid of a single three-byte node. Modes without a grid have no such limit.
bool serves(const Call& c) {
  return (c.mode != TAV_CIELUTS_GRID3 && c.mode != TAV_CIELUTS_GRID4) || c.d->grid_bytes >= 4;
}

namespace {

// The target is set per function, so the file itself can be built without AVX2 enabled. Forced
// inlining merges the helpers into `eight`, which carries the same target.
#define TAV_CL_AVX2 __attribute__((target("avx2"), always_inline)) inline

using V = __m256;
using I = __m256i;

TAV_CL_AVX2 V set1(float v) { return _mm256_set1_ps(v); }
TAV_CL_AVX2 V add(V a, V b) { return _mm256_add_ps(a, b); }
TAV_CL_AVX2 V sub(V a, V b) { return _mm256_sub_ps(a, b); }
TAV_CL_AVX2 V mul(V a, V b) { return _mm256_mul_ps(a, b); }
TAV_CL_AVX2 I i1(int32_t v) { return _mm256_set1_epi32(v); }

// Kept as two products and a sum: the shorter ci + f * (cj - ci) would round differently from the
// scalar code.
TAV_CL_AVX2 V lerp(const float* t, I i, I j, V f) {
  const V ci = _mm256_i32gather_ps(t, i, 4), cj = _mm256_i32gather_ps(t, j, 4);
  return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(set1(1.0f), f), ci), _mm256_mul_ps(f, cj));
}

// Lower node, upper node and the fraction between them, for eight lanes.
struct CoordV {
  I i, j;
  V f;
};

// With n = 255, v = 0.5 gives x = 127.5, so i = 127, j = 128 and f = 0.5.
TAV_CL_AVX2 CoordV coord(V v, int32_t n) {
  const V nf = set1(static_cast<float>(n));
  const V x = _mm256_mul_ps(v, nf);
  const V top = _mm256_cmp_ps(x, nf, _CMP_GE_OQ), pos = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ);
  // The comparisons are ordered, so NaN fails both and its index is masked to 0. A value too large
  // for the integer conversion yields garbage here, which the next line replaces by n.
  I i = _mm256_and_si256(_mm256_cvttps_epi32(x), _mm256_castps_si256(pos));
  i = _mm256_blendv_epi8(i, i1(n), _mm256_castps_si256(top));
  // The comparison gives -1 where it holds, so subtracting it adds 1. At i = n, j stays on the
  // last entry.
  const I j = _mm256_sub_epi32(i, _mm256_cmpgt_epi32(i1(n), i));  // i + 1 below n
  return {i, j, _mm256_sub_ps(x, _mm256_cvtepi32_ps(i))};
}

TAV_CL_AVX2 V curve(const float* t, V v, int32_t n) {
  const CoordV c = coord(v, n);
  return lerp(t, c.i, c.j, c.f);
}

// Reads a curve directly from an integer code. A positive shift means the code has more bits than
// the curve index: with shift 4 and 4096 entries, code 0x1238 gives index 0x123 and fraction 8/16.
TAV_CL_AVX2 V curve_code(const float* t, I code, int shift, int depth, int32_t n) {
  if (shift > 0) {
    const I i = _mm256_min_epi32(_mm256_srl_epi32(code, _mm_cvtsi32_si128(shift)), i1(n));
    const I j = _mm256_sub_epi32(i, _mm256_cmpgt_epi32(i1(n), i));
    const V f = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(code, i1(static_cast<int32_t>((1u << shift) - 1u)))),
                              set1(static_cast<float>(1u << shift)));
    return lerp(t, i, j, f);
  }
  I x = _mm256_setzero_si256();
  // Here the code is no wider than the index, so its bits are repeated downwards to fill it: at
  // depth 4 and shift -4, 0xA becomes 0xAA. The depth must be above 0 for the loop to end.
  for (int s = -shift; s >= 0; s -= depth) x = _mm256_or_si256(x, _mm256_sll_epi32(code, _mm_cvtsi32_si128(s)));
  x = _mm256_min_epi32(x, i1(n));
  // Equal indices and a zero fraction return the entry itself.
  return lerp(t, x, x, _mm256_setzero_ps());
}

// The matrix is stored by columns. The inputs are passed by value, so `o` may be the array they
// came from.
TAV_CL_AVX2 void mat(const float* m, V p, V q, V r, V* o) {
  for (int k = 0; k < 3; ++k)
    o[k] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(set1(m[k]), p), _mm256_mul_ps(set1(m[3 + k]), q)),
                         _mm256_mul_ps(set1(m[6 + k]), r));
}

// The three bytes of the nodes at offsets o, as floats.
TAV_CL_AVX2 void node(const tav_cl_derived& d, I o, V* b) {
  // For a 17 x 17 x 17 grid of 14739 bytes the last node is at 14736. It is read from 14735, and
  // shifting by 8 bits moves its first byte to the bottom.
  const I m = _mm256_min_epi32(o, i1(static_cast<int32_t>(d.grid_bytes - 4)));
  const I w = _mm256_srlv_epi32(_mm256_i32gather_epi32(reinterpret_cast<const int*>(d.grid), m, 1),
                                _mm256_slli_epi32(_mm256_sub_epi32(o, m), 3));
  const I ff = i1(0xFF);
  b[0] = _mm256_cvtepi32_ps(_mm256_and_si256(w, ff));
  b[1] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, 8), ff));
  b[2] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, 16), ff));
}

// Ordered comparisons are false for NaN, like the scalar >= and >.
TAV_CL_AVX2 V ge(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
TAV_CL_AVX2 V gt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
// The blend instruction takes its "no" operand first; this wrapper puts the arguments in reading
// order.
TAV_CL_AVX2 V sel(V m, V yes, V no) { return _mm256_blendv_ps(no, yes, m); }
TAV_CL_AVX2 I sel(V m, I yes, I no) { return _mm256_blendv_epi8(no, yes, _mm256_castps_si256(m)); }

// The interpolation sum of n + 1 nodes with weights w, then / 255.
TAV_CL_AVX2 void simplex(const tav_cl_derived& d, const I* o, const V* w, int n, V* out) {
  // Nodes are added strictly from 0 to n, since another order could change the last bits of the
  // sum. The weights add up to 1, so the division brings byte values to 0..1.
  V b[3], s[3];
  node(d, o[0], b);
  for (int k = 0; k < 3; ++k) s[k] = _mm256_mul_ps(w[0], b[k]);
  for (int p = 1; p <= n; ++p) {
    node(d, o[p], b);
    for (int k = 0; k < 3; ++k) s[k] = _mm256_add_ps(s[k], _mm256_mul_ps(w[p], b[k]));
  }
  for (int k = 0; k < 3; ++k) out[k] = _mm256_div_ps(s[k], set1(255.0f));
}

TAV_CL_AVX2 void grid3(const tav_cl_derived& d, V a0, V a1, V a2, V* out) {
  const CoordV c0 = coord(a0, d.grid_max[0]), c1 = coord(a1, d.grid_max[1]), c2 = coord(a2, d.grid_max[2]);
  const I g0 = i1(d.grid_stride[0]), g1 = i1(d.grid_stride[1]), g2 = i1(d.grid_stride[2]);
  // On the last node of an axis j equals i and the step is 0, so no corner lies outside the grid.
  const I s0 = _mm256_mullo_epi32(_mm256_sub_epi32(c0.j, c0.i), g0);
  const I s1 = _mm256_mullo_epi32(_mm256_sub_epi32(c1.j, c1.i), g1);
  const I s2 = _mm256_mullo_epi32(_mm256_sub_epi32(c2.j, c2.i), g2);
  const V f0 = c0.f, f1v = c1.f, f2 = c2.f;
  // The cases from the last to the first, so that the first that holds is the one kept.
  V F1 = f1v, F2 = f0, F3 = f2;
  // These starting values serve the one order that none of the five masks covers: f1v > f0 > f2.
  I p1 = s1, p2 = s0;
  const V m5 = _mm256_and_ps(gt(f1v, f2), ge(f2, f0));
  F1 = sel(m5, f1v, F1), F2 = sel(m5, f2, F2), F3 = sel(m5, f0, F3), p1 = sel(m5, s1, p1), p2 = sel(m5, s2, p2);
  const V m4 = _mm256_and_ps(ge(f2, f1v), gt(f1v, f0));
  F1 = sel(m4, f2, F1), F2 = sel(m4, f1v, F2), F3 = sel(m4, f0, F3), p1 = sel(m4, s2, p1), p2 = sel(m4, s1, p2);
  const V m3 = _mm256_and_ps(gt(f2, f0), ge(f0, f1v));
  F1 = sel(m3, f2, F1), F2 = sel(m3, f0, F2), F3 = sel(m3, f1v, F3), p1 = sel(m3, s2, p1), p2 = sel(m3, s0, p2);
  const V m2 = _mm256_and_ps(ge(f0, f2), gt(f2, f1v));
  F1 = sel(m2, f0, F1), F2 = sel(m2, f2, F2), F3 = sel(m2, f1v, F3), p1 = sel(m2, s0, p1), p2 = sel(m2, s2, p2);
  const V m1 = _mm256_and_ps(ge(f0, f1v), ge(f1v, f2));
  F1 = sel(m1, f0, F1), F2 = sel(m1, f1v, F2), F3 = sel(m1, f2, F3), p1 = sel(m1, s0, p1), p2 = sel(m1, s1, p2);
  I o[4];
  o[0] = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(c0.i, g0), _mm256_mullo_epi32(c1.i, g1)),
                          _mm256_mullo_epi32(c2.i, g2));
  // The path goes from the base node along the axis with the largest fraction, then along the
  // second. The far corner is the same for each order, so the third step needs no selection.
  o[1] = _mm256_add_epi32(o[0], p1);
  o[2] = _mm256_add_epi32(o[1], p2);
  o[3] = _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(o[0], s0), s1), s2);
  // Fractions 0.7, 0.5 and 0.2 give weights 0.3, 0.2, 0.3 and 0.2.
  const V w[4] = {_mm256_sub_ps(set1(1.0f), F1), _mm256_sub_ps(F1, F2), _mm256_sub_ps(F2, F3), F3};
  simplex(d, o, w, 3, out);
}

// Puts the larger fraction first and moves its step with it. Equal fractions stay in place. The
// copies are needed because fa and sa are overwritten before fb and sb are set.
TAV_CL_AVX2 void order2(V& fa, I& sa, V& fb, I& sb) {
  const V m = gt(fb, fa);
  const V f = fa;
  const I s = sa;
  fa = sel(m, fb, fa), sa = sel(m, sb, sa);
  fb = sel(m, f, fb), sb = sel(m, s, sb);
}

TAV_CL_AVX2 void grid4(const tav_cl_derived& d, const V* a, V* out) {
  V f[4];
  I s[4], o[5];
  o[0] = _mm256_setzero_si256();
  for (int k = 0; k < 4; ++k) {
    const CoordV c = coord(a[k], d.grid_max[k]);
    const I g = i1(d.grid_stride[k]);
    f[k] = c.f;
    s[k] = _mm256_mullo_epi32(_mm256_sub_epi32(c.j, c.i), g);
    o[0] = _mm256_add_epi32(o[0], _mm256_mullo_epi32(c.i, g));
  }
  // Five exchanges sort four fractions in descending order: 0.2, 0.9, 0.4, 0.6 ends as 0.9, 0.6,
  // 0.4, 0.2, with weights 0.1, 0.3, 0.2, 0.2, 0.2. The order of these lines matters.
  order2(f[0], s[0], f[1], s[1]);
  order2(f[2], s[2], f[3], s[3]);
  order2(f[0], s[0], f[2], s[2]);
  order2(f[1], s[1], f[3], s[3]);
  order2(f[1], s[1], f[2], s[2]);
  for (int k = 0; k < 4; ++k) o[k + 1] = _mm256_add_epi32(o[k], s[k]);
  const V w[5] = {_mm256_sub_ps(set1(1.0f), f[0]), _mm256_sub_ps(f[0], f[1]), _mm256_sub_ps(f[1], f[2]),
                  _mm256_sub_ps(f[2], f[3]), f[3]};
  simplex(d, o, w, 4, out);
}

#include "tav-converter/tav-transform-comp/tav-cl/tav_cl_stages.inc"

// Clamping comes before the conversion, so nothing overflows. The maximum returns its second
// operand for NaN, which therefore becomes code 0.
TAV_CL_AVX2 I code_of(V v, V scale, V max) {
  return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(v, scale), _mm256_setzero_ps()), max));
}

// Here 1.0 is coded as 32768, rounded to nearest. Zero, negative values and NaN give 0, and values
// from kPcsTop up give 0xFFFF.
TAV_CL_AVX2 I pcs_of(V v) {
  I r = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, set1(32768.0f)), set1(0.5f)));
  r = sel(gt(v, _mm256_setzero_ps()), r, _mm256_setzero_si256());
  return sel(ge(v, set1(kPcsTop)), i1(0xFFFF), r);
}

// Converts pixels k to k + 7, so the caller must make sure that k + 8 does not exceed b.n.
__attribute__((target("avx2"))) void eight(const Call& c, Block& b, int k) {
  const tav_cl_derived& d = *c.d;
  V a[4];
  for (int ch = 0; ch < c.inputs; ++ch) {
    if (c.src_depth == 32) {
      a[ch] = curve(c.first_curve[ch], _mm256_loadu_ps(b.in_val[ch] + k), d.curve_max);
      continue;
    }
    const I code = _mm256_loadu_si256(reinterpret_cast<const I*>(b.in_code[ch] + k));
    a[ch] = c.table ? _mm256_i32gather_ps(d.first[ch], code, 4)
                    : curve_code(c.first_curve[ch], code, c.shift, c.src_depth, d.curve_max);
  }
  V xyz[3];
  stages(c, a, xyz);

  // Alpha bypasses the curves and is only rescaled. Without input alpha the slot receives 0, which
  // no output stream reads.
  V w = _mm256_setzero_ps();
  if (c.in_alpha)
    w = c.src_depth == 32
            ? _mm256_loadu_ps(b.in_val[kAlphaIn] + k)
            : _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const I*>(b.in_code[kAlphaIn] + k))),
                            set1(c.src_max));
  // Float results are stored unclamped, so values below 0 or above 1 survive.
  if (c.dst_depth == 32) {
    for (int j = 0; j < 3; ++j) _mm256_storeu_ps(b.out_val[j] + k, xyz[j]);
    _mm256_storeu_ps(b.out_val[kAlphaOut] + k, w);
    return;
  }
  const V scale = set1(c.dst_scale), max = set1(static_cast<float>(c.dst_max));
  if (c.pcs) {
    // A pixel becomes full white only if all three values reach their bounds; otherwise each
    // channel is coded on its own, which avoids tinting near-white pixels.
    const V white = _mm256_and_ps(_mm256_and_ps(ge(xyz[0], set1(c.snap[0])), ge(xyz[1], set1(c.snap[1]))),
                                  ge(xyz[2], set1(c.snap[2])));
    for (int j = 0; j < 3; ++j)
      _mm256_storeu_si256(reinterpret_cast<I*>(b.out_code[j] + k), sel(white, i1(0xFFFF), pcs_of(xyz[j])));
  } else {
    for (int j = 0; j < 3; ++j)
      _mm256_storeu_si256(reinterpret_cast<I*>(b.out_code[j] + k), code_of(xyz[j], scale, max));
  }
  // Alpha uses the plain full-range scale even when the colour has the PCS coding.
  _mm256_storeu_si256(reinterpret_cast<I*>(b.out_code[kAlphaOut] + k), code_of(w, scale, max));
}

}  // namespace

// A block of 20 pixels takes two rounds of eight, and the scalar code converts pixels 16 to 19.
void convert_block(const Call& c, Block& b) {
  int k = 0;
  for (; k + 8 <= b.n; k += 8) eight(c, b, k);
  convert_block_scalar(c, b, k);
}

}  // namespace tav_cl::avx2

#else

namespace tav_cl::avx2 {
// On other processors this answer makes block_fn choose the scalar converter. The functions still
// exist so that the shared callers link.
bool available() { return false; }
bool serves(const Call&) { return false; }
void convert_block(const Call& c, Block& b) { convert_block_scalar(c, b, 0); }
}  // namespace tav_cl::avx2

#endif
