// The per-colour arithmetic of the CIE LUT interpolation, one element at a time, and the block
// form in which the bitmap kernels run it.
//
// The bitmap walk reads up to kBlock pixels of one row into the arrays of a Block, converts
// the block and writes it back.  A block is read whole before any of it is written and blocks
// follow the walk order, so every overlap the pixel-by-pixel walk tolerates in place is
// tolerated here too.  A block is converted by the scalar code below or by the AVX2 build
// (tav_cl_avx2.cpp), which does the same operations in the same order eight pixels at a time.
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_CL_TAV_CL_CORE_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_CL_TAV_CL_CORE_H

#include <cstdint>

#include "tav-converter/tav-transform-comp/tav-cl/tav_cl.h"
#include "tav-converter/tav-transform-comp/tav_isa.h"

namespace tav_cl {

constexpr int kBlock = 64;
constexpr int kAlphaIn = 4;   // input slot of the alpha
constexpr int kAlphaOut = 3;  // output slot of the alpha

// Top of the PCS coding: 65535 / 32768 and above codes as 0xFFFF.
constexpr float kPcsTop = 1.999969482421875f;
// The distance from the target white within which a PCS-coded colour is white.
constexpr float kSnap = 0.0005f;

// One conversion's constants: the component's depths for bitmaps, the working depths of the
// colour operation.
struct Call {
  const tav_cl_derived* d;
  const float* first_curve[4];  // the first curves of the mode, by input channel
  const float* matrix_1;
  const float* matrix_2;
  const float* black;
  const float* adapt;
  const float* target_black;
  int mode;
  int inputs;
  int src_depth, dst_depth, shift;
  bool in_alpha;
  bool in_premul;   // the input channels carry the alpha multiplied in
  bool table;       // first stage from d->first
  bool pcs;         // 16-bit PCS coding with white snapping
  float src_max;    // 2^src_depth - 1, integer sources
  float dst_scale;  // (2^dst_depth - 1) + 0.9921875, integer targets
  int32_t dst_max;
  float snap[3];  // target white - kSnap
};

Call make_call(const tav_transform_comp_cieluts* comp, int src_depth, int dst_depth, int shift);

// Input samples in channel order with the alpha in slot kAlphaIn (codes or floats by the
// source depth); outputs X, Y, Z and the alpha in slot kAlphaOut.
struct Block {
  int n;
  uint32_t in_code[5][kBlock];
  float in_val[5][kBlock];
  uint32_t out_code[4][kBlock];
  float out_val[4][kBlock];
};

// ---------------------------------------------------------------------------------------
// Elements.
TAV_ISA_INLINE_BEGIN

inline float lerp(const float* t, int32_t i, int32_t j, float f) { return (1.0f - f) * t[i] + f * t[j]; }

struct Coord {
  int32_t i, j;
  float f;
};

// The look-up position of v along n + 1 entries.  Not a number reads index 0.
inline Coord coord(float v, int32_t n) {
  const float x = v * static_cast<float>(n);
  int32_t i = 0;
  if (x >= static_cast<float>(n))
    i = n;
  else if (x > 0.0f)
    i = static_cast<int32_t>(x);
  return {i, i < n ? i + 1 : i, x - static_cast<float>(i)};
}

inline float curve(const float* t, float v, int32_t n) {
  const Coord c = coord(v, n);
  return lerp(t, c.i, c.j, c.f);
}

// A first curve read by an integer code: with shift s > 0 the code's top bits index the curve
// and the bits below them interpolate; otherwise the code, widened to the curve's index width
// by replication from the top, is the index.
inline float curve_code(const float* t, uint32_t code, int shift, int depth, int32_t n) {
  if (shift > 0) {
    uint32_t i = code >> shift;
    if (i > static_cast<uint32_t>(n)) i = static_cast<uint32_t>(n);
    const uint32_t j = i < static_cast<uint32_t>(n) ? i + 1 : i;
    const float f = static_cast<float>(code & ((1u << shift) - 1u)) / static_cast<float>(1u << shift);
    return lerp(t, static_cast<int32_t>(i), static_cast<int32_t>(j), f);
  }
  uint32_t x = 0;
  for (int s = -shift; s >= 0; s -= depth) x |= code << s;
  if (x > static_cast<uint32_t>(n)) x = static_cast<uint32_t>(n);
  return lerp(t, static_cast<int32_t>(x), static_cast<int32_t>(x), 0.0f);
}

inline void mat(const float* m, float p, float q, float r, float* o) {
  for (int k = 0; k < 3; ++k) o[k] = m[k] * p + m[3 + k] * q + m[6 + k] * r;
}

// ((1 - F1) P0 + (F1 - F2) P1 + (F2 - F3) P2 + F3 P3) / 255 on each byte of the nodes.
inline void simplex3(const uint8_t* g, const int32_t* o, float F1, float F2, float F3, float* out) {
  for (int b = 0; b < 3; ++b) {
    const float s = (((1.0f - F1) * static_cast<float>(g[o[0] + b]) + (F1 - F2) * static_cast<float>(g[o[1] + b])) +
                     (F2 - F3) * static_cast<float>(g[o[2] + b])) +
                    F3 * static_cast<float>(g[o[3] + b]);
    out[b] = s / 255.0f;
  }
}

// 3-D tetrahedral interpolation: the first case of the table that holds picks the two middle
// nodes (P1 steps the first input of its order, P2 the first two).
inline void grid3(const tav_cl_derived& d, float a0, float a1, float a2, float* out) {
  const Coord c0 = coord(a0, d.grid_max[0]), c1 = coord(a1, d.grid_max[1]), c2 = coord(a2, d.grid_max[2]);
  const int32_t s0 = (c0.j - c0.i) * d.grid_stride[0], s1 = (c1.j - c1.i) * d.grid_stride[1],
                s2 = (c2.j - c2.i) * d.grid_stride[2];
  const float f0 = c0.f, f1 = c1.f, f2 = c2.f;
  int32_t o[4];
  o[0] = c0.i * d.grid_stride[0] + c1.i * d.grid_stride[1] + c2.i * d.grid_stride[2];
  float F1, F2, F3;
  int32_t p1, p2;
  if (f0 >= f1 && f1 >= f2) {
    F1 = f0, F2 = f1, F3 = f2, p1 = s0, p2 = s1;
  } else if (f0 >= f2 && f2 > f1) {
    F1 = f0, F2 = f2, F3 = f1, p1 = s0, p2 = s2;
  } else if (f2 > f0 && f0 >= f1) {
    F1 = f2, F2 = f0, F3 = f1, p1 = s2, p2 = s0;
  } else if (f2 >= f1 && f1 > f0) {
    F1 = f2, F2 = f1, F3 = f0, p1 = s2, p2 = s1;
  } else if (f1 > f2 && f2 >= f0) {
    F1 = f1, F2 = f2, F3 = f0, p1 = s1, p2 = s2;
  } else {
    F1 = f1, F2 = f0, F3 = f2, p1 = s1, p2 = s0;
  }
  o[1] = o[0] + p1;
  o[2] = o[1] + p2;
  o[3] = o[0] + s0 + s1 + s2;
  simplex3(d.grid, o, F1, F2, F3, out);
}

// Exchanges two (fraction, step) pairs when the second fraction is the larger: a network of
// these sorts the fractions decreasingly.  Equal fractions stay; their order does not change
// the result (the weight between them is 0).
inline void order2(float& fa, int32_t& sa, float& fb, int32_t& sb) {
  if (fb > fa) {
    const float f = fa;
    const int32_t s = sa;
    fa = fb, sa = sb, fb = f, sb = s;
  }
}

// 4-D simplex interpolation; `max` and `stride` per grid input.
inline void grid4(const uint8_t* g, const int32_t* max, const int32_t* stride, const float* a, float* out) {
  float f[4];
  int32_t s[4], o0 = 0;
  for (int k = 0; k < 4; ++k) {
    const Coord c = coord(a[k], max[k]);
    f[k] = c.f;
    s[k] = (c.j - c.i) * stride[k];
    o0 += c.i * stride[k];
  }
  order2(f[0], s[0], f[1], s[1]);
  order2(f[2], s[2], f[3], s[3]);
  order2(f[0], s[0], f[2], s[2]);
  order2(f[1], s[1], f[3], s[3]);
  order2(f[1], s[1], f[2], s[2]);
  const int32_t o1 = o0 + s[0], o2 = o1 + s[1], o3 = o2 + s[2], o4 = o3 + s[3];
  for (int b = 0; b < 3; ++b) {
    const float v = ((((1.0f - f[0]) * static_cast<float>(g[o0 + b]) + (f[0] - f[1]) * static_cast<float>(g[o1 + b])) +
                      (f[1] - f[2]) * static_cast<float>(g[o2 + b])) +
                     (f[2] - f[3]) * static_cast<float>(g[o3 + b])) +
                    f[3] * static_cast<float>(g[o4 + b]);
    out[b] = v / 255.0f;
  }
}

// Codes of an integer target: v (max + 0.9921875) truncated, 0 for negatives and not a
// number, max above.
inline uint32_t code_of(float v, float scale, int32_t max) {
  const float y = v * scale;
  if (!(y > 0.0f)) return 0;
  if (y >= static_cast<float>(max)) return static_cast<uint32_t>(max);
  return static_cast<uint32_t>(static_cast<int32_t>(y));
}

// The PCS coding, u1.15: 1.0 is 0x8000.
inline uint32_t pcs_of(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= kPcsTop) return 0xFFFFu;
  return static_cast<uint32_t>(static_cast<int32_t>(v * 32768.0f + 0.5f));
}

// The first stage of input channel `ch` of pixel k.
inline float first_stage(const Call& c, const Block& b, int ch, int k) {
  if (c.src_depth == 32) return curve(c.first_curve[ch], b.in_val[ch][k], c.d->curve_max);
  if (c.table) return c.d->first[ch][b.in_code[ch][k]];
  return curve_code(c.first_curve[ch], b.in_code[ch][k], c.shift, c.src_depth, c.d->curve_max);
}

// The stages from the first-stage values to the adapted XYZ, on one pixel.
namespace scalar {
using V = float;
inline V set1(float v) { return v; }
inline V add(V a, V b) { return a + b; }
inline V sub(V a, V b) { return a - b; }
inline V mul(V a, V b) { return a * b; }
using tav_cl::curve;
using tav_cl::grid3;
using tav_cl::mat;
inline void grid4(const tav_cl_derived& d, const V* a, V* out) {
  tav_cl::grid4(d.grid, d.grid_max, d.grid_stride, a, out);
}
#include "tav-converter/tav-transform-comp/tav-cl/tav_cl_stages.inc"
}  // namespace scalar

// One pixel of a block, start to end.
inline void convert_pixel(const Call& c, Block& b, int k) {
  float a[4] = {0, 0, 0, 0};
  for (int ch = 0; ch < c.inputs; ++ch) a[ch] = first_stage(c, b, ch, k);
  float xyz[3];
  scalar::stages(c, a, xyz);

  float w = 0.0f;
  if (c.in_alpha)
    w = c.src_depth == 32 ? b.in_val[kAlphaIn][k] : static_cast<float>(b.in_code[kAlphaIn][k]) / c.src_max;
  if (c.dst_depth == 32) {
    for (int j = 0; j < 3; ++j) b.out_val[j][k] = xyz[j];
    b.out_val[kAlphaOut][k] = w;
    return;
  }
  if (c.pcs) {
    const bool white = xyz[0] >= c.snap[0] && xyz[1] >= c.snap[1] && xyz[2] >= c.snap[2];
    for (int j = 0; j < 3; ++j) b.out_code[j][k] = white ? 0xFFFFu : pcs_of(xyz[j]);
  } else {
    for (int j = 0; j < 3; ++j) b.out_code[j][k] = code_of(xyz[j], c.dst_scale, c.dst_max);
  }
  b.out_code[kAlphaOut][k] = code_of(w, c.dst_scale, c.dst_max);
}
TAV_ISA_INLINE_END

// Divides the alpha out of the input channels of pixels [0, b.n), as the platform's colour
// functions do: codes give the maximum where the value reaches the alpha (alpha 0 included),
// floats give 1.0 for an alpha of 1e-30 or less.
void unpremultiply(const Call& c, Block& b);

// Block converters: pixels [from, b.n) of the block.
void convert_block_scalar(const Call& c, Block& b, int from);
namespace avx2 {
// Whether this processor runs the AVX2 build, and whether it serves a call (grids of one
// node are left to the scalar code).
bool available();
bool serves(const Call& c);
void convert_block(const Call& c, Block& b);
}  // namespace avx2

// The kernels with the block converter chosen by the caller: `vector` takes the AVX2 build
// where it serves, otherwise the scalar one.  The exported kernels take the AVX2 build
// whenever the processor has it.
bool pixseq(const tav_transform_comp_cieluts* comp, bool vector, uint8_t* src, int32_t src_bit_offset, uint8_t* dst,
            int32_t dst_bit_offset, int32_t src_row_stride, int32_t dst_row_stride, int32_t width, int32_t height);
bool planar(const tav_transform_comp_cieluts* comp, bool vector, uint8_t* const* src_planes, uint8_t* const* dst_planes,
            const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets, int32_t src_row_stride,
            int32_t dst_row_stride, const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides, int32_t width,
            int32_t height);

}  // namespace tav_cl

#endif
