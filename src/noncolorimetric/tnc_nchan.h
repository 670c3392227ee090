// The n-channel kernels: any number of colour channels, kept in number and order, with
// one fixed bit-depth code B and alpha code C each. They run through the same frame,
// load, store and alpha stages as the generic kernels, with both channel counts set to
// the call's count and no format stage. Sample j of a pixel (the alpha being sample
// `count`, after the colours, or plane `count`) lives in working row j, so a pixel of up
// to kRows values fits the chunk buffer. Included by the n-channel family files only.
#ifndef NONCOLORIMETRIC_TNC_NCHAN_H
#define NONCOLORIMETRIC_TNC_NCHAN_H

#include <utility>

#include "noncolorimetric/tnc_io.h"

namespace tnc {

static_assert(kRows == TNC_MAX_VALUES, "the chunk buffer holds one row per value of a pixel");

constexpr bool nchan_src_alpha(int c) { return c >= TNC_AC_DROP; }
constexpr bool nchan_dst_alpha(int c) { return (c & 1) != 0; }

// A pixel of `count` colours and the alpha of either side fits the working rows. A
// caller beyond that is refused by the converter set-up; a kernel called so converts
// nothing rather than run past its arrays.
constexpr bool nchan_fits(int32_t count, int c) {
  return count >= 0 && count + ((nchan_src_alpha(c) || nchan_dst_alpha(c)) ? 1 : 0) <= kRows;
}

// Interleaved byte-class stages for every count of samples a pixel, 0 to kRows, each with
// its count fixed: the fixed loops run 1.7 times as fast as one over a run-time count.
// A pixel of k samples that carry no alpha of their own puts sample j in row j.
template <class OP, int... K>
constexpr PixLoadFn<typename OP::T> kLoadNch[] = {load_pix<OP, K, false>...};
template <class OP, int... K>
constexpr PixStoreFn<typename OP::T> kStoreNch[] = {store_pix<OP, K, false>...};

template <class OP, int... K>
PixLoadFn<typename OP::T> pick_load_nch(int k, std::integer_sequence<int, K...>) {
  return kLoadNch<OP, K...>[k];
}
template <class OP, int... K>
PixStoreFn<typename OP::T> pick_store_nch(int k, std::integer_sequence<int, K...>) {
  return kStoreNch<OP, K...>[k];
}
template <class OP>
PixLoadFn<typename OP::T> pick_load_nch(int k) {
  return pick_load_nch<OP>(k, std::make_integer_sequence<int, kRows + 1>{});
}
template <class OP>
PixStoreFn<typename OP::T> pick_store_nch(int k) {
  return pick_store_nch<OP>(k, std::make_integer_sequence<int, kRows + 1>{});
}

// 8-bit premultiplication fused into one pass, for `count` colours and their alpha.
template <bool KEEP, int... NS>
DirectFn pick_premul8_nch(int count, std::integer_sequence<int, NS...>) {
  static constexpr DirectFn kRuns[] = {premul8_run<NS, KEEP>...};
  return kRuns[count];
}

template <int B, int C, bool PLANAR>
void make_nchan_plan(Plan<WorkType<B>>& p, int32_t count, int32_t src_depth, int32_t dst_depth, int32_t src_bit_offset,
                     int32_t dst_bit_offset) {
  using T = WorkType<B>;
  constexpr int sc = B / 4, dc = B % 4;
  constexpr bool sa = nchan_src_alpha(C), da = nchan_dst_alpha(C);
  // No format step, no byte swap: 16-bit samples are in host order on both sides.
  using Ops = ByteOps<B, false>;
  p.sbits = side_bits(sc, src_depth);
  p.dbits = side_bits(dc, dst_depth);
  const int wbits = p.sbits > p.dbits ? p.sbits : p.dbits;
  p.ns = p.nd = count;
  p.src_alpha = sa;
  p.dst_alpha = da;
  p.need_src_alpha = sa && C != TNC_AC_DROP;
  p.alpha_row = p.ac.alpha_row = count;
  if constexpr (std::is_floating_point_v<T>) {
    p.alpha = pick_alpha_float(C);
  } else {
    p.ac.max = (1 << wbits) - 1;
    p.ac.widx = tnc_depth_index_from_value[wbits];
    p.alpha = pick_alpha_int(C, wbits == 8 ? kW8 : wbits == 16 ? kW16 : kWSub);
  }
  // Without an alpha step every value of a pixel converts alike: whole pixels move as runs
  // of single samples.
  constexpr bool copy = C == TNC_AC_NONE || C == TNC_AC_COPY;
  constexpr bool flat = copy && !PLANAR;
  const int nsp = count + (sa ? 1 : 0), ndp = count + (da ? 1 : 0);
  p.flat = copy;
  p.src_pixel_bits = static_cast<int64_t>(nsp) * p.sbits;
  p.dst_pixel_bits = static_cast<int64_t>(ndp) * p.dbits;
  p.units_per_pixel = flat ? nsp : 1;
  p.src.nsp = p.src.ns = flat ? 1 : nsp;
  p.dst.nsp = p.dst.ns = flat ? 1 : ndp;
  p.src.alpha_row = p.dst.alpha_row = count;
  p.src.bits = p.sbits;
  p.dst.bits = p.dbits;

  if constexpr (sc == TNC_DEPTH_SUB)
    plan_sub_src<PLANAR>(p, src_depth, src_bit_offset, wbits);
  else if constexpr (PLANAR)
    p.lload = load_pla<typename Ops::Load>;
  else
    p.pload = pick_load_nch<typename Ops::Load>(p.src.nsp);

  if constexpr (dc == TNC_DEPTH_SUB)
    plan_sub_dst<PLANAR>(p, dst_bit_offset, wbits);
  else if constexpr (PLANAR)
    p.lstore = store_pla<typename Ops::Store>;
  else
    p.pstore = pick_store_nch<typename Ops::Store>(p.dst.nsp);

  if constexpr (copy && sc != TNC_DEPTH_SUB && dc != TNC_DEPTH_SUB) p.direct = direct_fn<B, false, false>();
  if constexpr (!PLANAR && B == 5 && (C == TNC_AC_PREMUL || C == TNC_AC_PREMUL_DROP))
    p.direct = pick_premul8_nch<C == TNC_AC_PREMUL>(count, std::make_integer_sequence<int, kRows>{});
  if constexpr (flat && B == 1) {
    if (src_bit_offset % p.sbits == 0)
      p.direct = p.sbits == 1 ? direct_sub_to8<1> : p.sbits == 2 ? direct_sub_to8<2> : direct_sub_to8<4>;
  }
}

template <int B, int C>
void nchan_pix(int32_t count, uint8_t* src, uint8_t* dst, int32_t src_row_bytes, int32_t dst_row_bytes,
               int32_t src_bit_offset, int32_t dst_bit_offset, int32_t src_depth, int32_t dst_depth, int32_t width,
               int32_t height) {
  // Nothing to write: an empty rectangle, or no colour and no target alpha.
  if (width <= 0 || height <= 0 || !nchan_fits(count, C) || (count == 0 && !nchan_dst_alpha(C))) return;
  Plan<WorkType<B>> p;
  make_nchan_plan<B, C, false>(p, count, src_depth, dst_depth, src_bit_offset, dst_bit_offset);
  run_pix(PixArgs{src, dst, src_row_bytes, dst_row_bytes, src_bit_offset, dst_bit_offset, width, height}, p);
}

template <int B, int C>
void nchan_pla(int32_t count, uint8_t* const* src_planes, uint8_t* const* dst_planes, int32_t src_row_bytes,
               int32_t dst_row_bytes, const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets,
               int32_t src_step_bits, int32_t dst_step_bits, int32_t src_depth, int32_t dst_depth, int32_t width,
               int32_t height) {
  if (width <= 0 || height <= 0 || !nchan_fits(count, C) || (count == 0 && !nchan_dst_alpha(C))) return;
  Plan<WorkType<B>> p;
  make_nchan_plan<B, C, true>(p, count, src_depth, dst_depth, 0, 0);
  PlaArgs a{src_planes,      dst_planes,    src_row_bytes, dst_row_bytes, src_bit_offsets,
            dst_bit_offsets, src_step_bits, dst_step_bits, width,         height};
  if (count == 0 && !nchan_src_alpha(C)) {
    // An alpha added to no colour reads no source plane, so no source can be overwritten
    // unread: the target alone stands for both sides and the walk goes forwards.
    if (dst_planes) a.src_planes = dst_planes;
    a.src_step_bits = dst_step_bits;
  }
  run_pla(a, p);
}

}  // namespace tnc

// Stamps the exported pair of one (B, C); the alpha code of the name applies, never the
// argument's.
#define TNC_STAMP_NCHAN(B, C)                                                                                      \
  extern "C" void tnc_pix_n_##B##_##C(TNC_NCHAN_PIX_PARAMS) {                                                      \
    (void)alpha_conv;                                                                                              \
    tnc::nchan_pix<B, C>(count, src, dst, src_row_bytes, dst_row_bytes, src_bit_offset, dst_bit_offset, src_depth, \
                         dst_depth, width, height);                                                                \
  }                                                                                                                \
  extern "C" void tnc_pla_n_##B##_##C(TNC_NCHAN_PLA_PARAMS) {                                                      \
    (void)alpha_conv;                                                                                              \
    tnc::nchan_pla<B, C>(count, src_planes, dst_planes, src_row_bytes, dst_row_bytes, src_bit_offsets,             \
                         dst_bit_offsets, src_step_bits, dst_step_bits, src_depth, dst_depth, width, height);      \
  }

#endif
