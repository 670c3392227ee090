// The kernels with fixed 8-bit codes: the specialised kernels of no alpha and copied
// alpha, and the vector paths that the 8-bit generic kernels of added and dropped alpha
// share with them.
//
// A call fills a plan with its codes and one fused stage, which the frame runs over
// each chunk of each row in walk order: the stage reads the chunk's pixels, converts
// each by fmt_pixel (the arithmetic of the generic stages) and writes the chunk. Where
// the processor allows, the stage is a vector path with the same results; the scalar
// loop below is its twin and finishes what a vector step leaves.
#ifndef NONCOLORIMETRIC_TNC_SPEC8_KERNEL_H
#define NONCOLORIMETRIC_TNC_SPEC8_KERNEL_H

#include "noncolorimetric/tnc_format_int.h"
#include "noncolorimetric/tnc_io.h"
#include "noncolorimetric/tnc_spec8.h"

namespace tnc {

// Colour channels of each side of format code D.
constexpr int src_chans8(int d) { return d <= 5 ? 1 : d <= 19 ? 3 : 4; }
constexpr int dst_chans8(int d) {
  return d <= 1 ? 1 : d <= 3 ? 3 : d <= 5 ? 4 : d <= 9 ? 1 : d <= 11 ? 3 : d <= 19 ? 4 : d <= 23 ? 1 : d <= 25 ? 3 : 4;
}

// Pixel layout of alpha code AC (none, add, drop or copy) and format code D.
template <int AC, int D>
struct Px8 {
  static constexpr int ns = src_chans8(D), nd = dst_chans8(D);
  static constexpr bool src_alpha = AC == TNC_AC_DROP || AC == TNC_AC_COPY;
  static constexpr bool dst_alpha = AC == TNC_AC_ADD || AC == TNC_AC_COPY;
  static constexpr int S = ns + (src_alpha ? 1 : 0), T = nd + (dst_alpha ? 1 : 0);
  static constexpr bool copy =
      (D == TNC_FC_COPY_1 || D == TNC_FC_COPY_3 || D == TNC_FC_COPY_4) && (AC == TNC_AC_NONE || AC == TNC_AC_COPY);
  // The caller's functions are called once a pixel, in walk order.
  static constexpr bool calls = D == TNC_FC_RGB_TO_CMYK_FUNC || D == TNC_FC_RGB_TO_YMCK_FUNC;
};

// Pixels [from, to) of a run: s and t point at the run's first source and target pixel.
template <int AC, int D, bool BACK>
inline void px8(const uint8_t* s, uint8_t* t, int from, int to, const FmtCtx& fc) {
  using P = Px8<AC, D>;
  for (int k = from; k < to; ++k) {
    const int i = BACK ? to - 1 - (k - from) : k;
    const uint8_t* sp = s + i * P::S;
    int32_t v0 = sp[0], v1 = 0, v2 = 0, v3 = 0;
    if constexpr (P::ns > 1) v1 = sp[1], v2 = sp[2];
    if constexpr (P::ns > 3) v3 = sp[3];
    const uint8_t a = P::src_alpha ? sp[P::ns] : 255;
    fmt_pixel<D, kW8>(v0, v1, v2, v3, fc);
    uint8_t* tp = t + i * P::T;
    tp[0] = static_cast<uint8_t>(v0);
    if constexpr (P::nd > 1) tp[1] = static_cast<uint8_t>(v1), tp[2] = static_cast<uint8_t>(v2);
    if constexpr (P::nd > 3) tp[3] = static_cast<uint8_t>(v3);
    if constexpr (P::dst_alpha) tp[P::nd] = a;
  }
}

// Target bytes of a chunk, with room for the whole vectors a vector step writes past
// the chunk's last pixel.
constexpr int kChunk8Bytes = kChunk * 5 + 64;

// The scalar fused stage: the twin of the vector paths, and the stage of every code
// without one.
template <int AC, int D>
void fused8(const uint8_t* srow, uint8_t* drow, int64_t first, int n, bool stream, bool back, const FmtCtx& fc) {
  using P = Px8<AC, D>;
  const uint8_t* s = srow + first * P::S;
  uint8_t* d = drow + first * P::T;
  if constexpr (P::copy) {
    // Equal pixels: the bytes move as they are. In place with equal strides nothing moves;
    // the stores that bypass the cache need the two runs apart.
    const size_t bytes = static_cast<size_t>(n) * P::S;
    const uintptr_t sa = reinterpret_cast<uintptr_t>(s), da = reinterpret_cast<uintptr_t>(d);
    if (sa == da) return;
    if (stream && (sa + bytes <= da || da + bytes <= sa))
      put_chunk(d, s, bytes, true);
    else
      std::memmove(d, s, bytes);
  } else {
    alignas(64) uint8_t tmp[kChunk8Bytes];
    if (P::calls && back)
      px8<AC, D, true>(s, tmp, 0, n, fc);
    else
      px8<AC, D, false>(s, tmp, 0, n, fc);
    put_chunk(d, tmp, static_cast<size_t>(n) * P::T, stream);
  }
}

// Planar: each plane's chunk is gathered into a row of bytes, the rows converted, and the
// target rows scattered; gathering all planes first keeps planes that share memory in
// place right. Steps of one byte move whole rows.
inline void gather8(const uint8_t* p, int64_t step, int n, uint8_t* out) {
  if (step == 1) {
    std::memcpy(out, p, static_cast<size_t>(n));
  } else {
    for (int i = 0; i < n; ++i) out[i] = p[i * step];
  }
}
inline void scatter8(uint8_t* p, int64_t step, int n, const uint8_t* in) {
  if (step == 1) {
    std::memcpy(p, in, static_cast<size_t>(n));
  } else {
    for (int i = 0; i < n; ++i) p[i * step] = in[i];
  }
}

// Rows of one chunk: colour rows 0..3, the alpha in row 4.
using Rows8 = uint8_t[5][kChunk];

template <int D, bool BACK>
inline void rows8(const Rows8& in, Rows8& out, int from, int to, const FmtCtx& fc) {
  constexpr int ns = src_chans8(D), nd = dst_chans8(D);
  for (int k = from; k < to; ++k) {
    const int i = BACK ? to - 1 - (k - from) : k;
    int32_t v0 = in[0][i], v1 = ns > 1 ? in[1][i] : 0, v2 = ns > 1 ? in[2][i] : 0, v3 = ns > 3 ? in[3][i] : 0;
    fmt_pixel<D, kW8>(v0, v1, v2, v3, fc);
    out[0][i] = static_cast<uint8_t>(v0);
    if constexpr (nd > 1) out[1][i] = static_cast<uint8_t>(v1), out[2][i] = static_cast<uint8_t>(v2);
    if constexpr (nd > 3) out[3][i] = static_cast<uint8_t>(v3);
  }
}

// The vector rows of the level method (tnc_spec8_vector.cpp): rows [0, n) rounded down to
// whole vector steps; the count done is returned.
int level_rows8_vector(const Rows8& in, Rows8& out, int n, bool ymck, const FmtCtx& fc);
bool level_rows8_available();

template <int C, int D, bool VEC>
void pla_fused8(const uint8_t* const* srows, uint8_t* const* drows, int64_t sstep, int64_t dstep, int64_t first, int n,
                bool back, const FmtCtx& fc) {
  constexpr int ns = src_chans8(D), nd = dst_chans8(D);
  alignas(64) Rows8 in, out;
  for (int j = 0; j < ns; ++j) gather8(srows[j] + first * sstep, sstep, n, in[j]);
  if constexpr (C == TNC_AC_COPY) gather8(srows[ns] + first * sstep, sstep, n, in[4]);
  int done = 0;
  if constexpr (VEC) done = level_rows8_vector(in, out, n, D == TNC_FC_RGB_TO_YMCK, fc);
  if (Px8<C, D>::calls && back)
    rows8<D, true>(in, out, done, n, fc);
  else
    rows8<D, false>(in, out, done, n, fc);
  for (int j = 0; j < nd; ++j) scatter8(drows[j] + first * dstep, dstep, n, out[j]);
  if constexpr (C == TNC_AC_COPY) scatter8(drows[nd] + first * dstep, dstep, n, in[4]);
}

// Plans of the fixed codes: channel counts, pixel sizes and the format context.
template <int C, int D>
void plan8(Plan<int32_t>& p, const tav_ucr_t* ucr, const float* weights) {
  plan_codes(p, D, C, ucr, weights, 8);
  p.alpha = nullptr;
  p.fmt = nullptr;
  p.sbits = p.dbits = 8;
  p.src_pixel_bits = 8 * Px8<C, D>::S;
  p.dst_pixel_bits = 8 * Px8<C, D>::T;
}

template <int C, int D>
void spec8_pix(uint8_t* src, uint8_t* dst, int32_t src_row_bytes, int32_t dst_row_bytes, const tav_ucr_t* ucr,
               const float* weights, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  Plan<int32_t> p;
  plan8<C, D>(p, ucr, weights);
  p.fused = Px8<C, D>::copy ? nullptr : vector_fused8(D, C);
  if (!p.fused) p.fused = fused8<C, D>;
  run_pix(PixArgs{src, dst, src_row_bytes, dst_row_bytes, 0, 0, width, height}, p);
}

template <int C, int D>
void spec8_pla(uint8_t* const* src_planes, uint8_t* const* dst_planes, int32_t src_row_bytes, int32_t dst_row_bytes,
               int32_t src_step_bits, int32_t dst_step_bits, const tav_ucr_t* ucr, const float* weights, int32_t width,
               int32_t height) {
  if (width <= 0 || height <= 0) return;
  Plan<int32_t> p;
  plan8<C, D>(p, ucr, weights);
  constexpr bool level = D == TNC_FC_RGB_TO_CMYK || D == TNC_FC_RGB_TO_YMCK;
  p.pfused = level && vector_paths() && level_rows8_available() ? pla_fused8<C, D, level> : pla_fused8<C, D, false>;
  run_pla(PlaArgs{src_planes, dst_planes, src_row_bytes, dst_row_bytes, nullptr, nullptr, src_step_bits, dst_step_bits,
                  width, height},
          p);
}

}  // namespace tnc

// Stamps the exported pair of one slot; the four slots of a (C, D) share its body.
#define TNC_STAMP_SPEC8(A, C, D, E)                                                                                    \
  extern "C" void tnc_pix_##A##_5_##C##_##D##_##E(TNC_PIX_PARAMS) {                                                    \
    (void)src_bit_offset, (void)dst_bit_offset, (void)src_depth, (void)dst_depth, (void)format_conv, (void)alpha_conv, \
        (void)src_byte_swap, (void)dst_byte_swap;                                                                      \
    tnc::spec8_pix<C, D>(src, dst, src_row_bytes, dst_row_bytes, ucr, weights, width, height);                         \
  }                                                                                                                    \
  extern "C" void tnc_pla_##A##_5_##C##_##D##_##E(TNC_PLA_PARAMS) {                                                    \
    (void)src_bit_offsets, (void)dst_bit_offsets, (void)src_depth, (void)dst_depth, (void)format_conv,                 \
        (void)alpha_conv, (void)src_byte_swap, (void)dst_byte_swap;                                                    \
    tnc::spec8_pla<C, D>(src_planes, dst_planes, src_row_bytes, dst_row_bytes, src_step_bits, dst_step_bits, ucr,      \
                         weights, width, height);                                                                      \
  }

#endif
