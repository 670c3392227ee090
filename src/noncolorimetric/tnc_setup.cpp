// Converter set-up: codes from the four flags, the formats and the depths, kernels from
// the dispatch tables, and the alpha-only kernels of the pairs the format table has no
// row or column for.
#include "noncolorimetric/tnc_converter.h"
#include "noncolorimetric/tnc_setup_codes.h"

namespace {

using tnc::alpha_code;
using tnc::depth_index_ok;
using tnc::flag;
using tnc::format_ok;
using tnc::kFormatChannels;

int lut_index(int src_swap, int b, int c, int d, int dst_swap) {
  return src_swap * 7168 + b * 448 + c * 56 + d * 2 + dst_swap;
}

constexpr float kGrayWeights[3] = {0.3f, 0.59f, 0.11f};

// The pixel of a side with `chans` colour samples, its alpha after them.
struct AlphaSide {
  int32_t bits, step_bits;
  bool packed;
};
AlphaSide side_of(int32_t depth, int chans, bool alpha) {
  const int32_t bits = tnc_depth_value_from_index[depth];
  return {bits, (chans + (alpha ? 1 : 0)) * bits, depth <= TNC_DEPTH_INDEX_4};
}

// Converts the alpha plane alone. An added alpha is the n-channel kernel of no colour
// channels, which writes the opaque value (the same bytes either byte order). A kept
// alpha travels as one gray channel copied through the standard kernel of its depths and
// byte orders, so that it is widened, narrowed and swapped exactly as a colour sample.
// Nothing is written when the target has no alpha. The plane arrays have a slot for
// every plane a kernel may look at.
void alpha_plane(uint8_t* splane, uint8_t* dplane, int32_t src_row_bytes, int32_t dst_row_bytes, int32_t soff,
                 int32_t doff, const AlphaSide& s, const AlphaSide& d, int32_t src_depth, int32_t dst_depth,
                 int32_t alpha_conv, int32_t src_byte_swap, int32_t dst_byte_swap, int32_t width, int32_t height) {
  if (!tnc_has_alpha_from_conv[alpha_conv][1]) return;
  uint8_t* sp[TNC_MAX_VALUES];
  uint8_t* dp[TNC_MAX_VALUES];
  int32_t so[TNC_MAX_VALUES] = {}, dof[TNC_MAX_VALUES] = {};
  for (int i = 0; i < TNC_MAX_VALUES; ++i) sp[i] = splane, dp[i] = dplane;
  so[0] = soff;
  dof[0] = doff;
  const int b = tnc_bit_depth_conv[src_depth][dst_depth];
  if (!tnc_has_alpha_from_conv[alpha_conv][0]) {
    tnc_planar_nchan_lut[b * 8 + TNC_AC_ADD](0, dp, dp, src_row_bytes, dst_row_bytes, dof, dof, d.step_bits,
                                             d.step_bits, src_depth, dst_depth, TNC_AC_ADD, width, height);
    return;
  }
  tnc_planar_lut[lut_index(src_byte_swap, b, TNC_AC_NONE, TNC_FC_COPY_1, dst_byte_swap)](
      sp, dp, src_row_bytes, dst_row_bytes, so, dof, s.step_bits, d.step_bits, src_depth, dst_depth, TNC_FC_COPY_1,
      TNC_AC_NONE, src_byte_swap, dst_byte_swap, &tav_ucr, kGrayWeights, width, height);
}

// CS and CD colour samples a pixel on the source and target side, one of them 0.
template <int CS, int CD>
void alpha_only_pix(TNC_PIX_PARAMS) {
  (void)format_conv, (void)ucr, (void)weights;
  if (width <= 0 || height <= 0) return;
  const bool sa = tnc_has_alpha_from_conv[alpha_conv][0], da = tnc_has_alpha_from_conv[alpha_conv][1];
  const AlphaSide s = side_of(src_depth, CS, sa), d = side_of(dst_depth, CD, da);
  // The alpha samples of interleaved pixels form a plane whose step is the pixel.
  const int64_t sbit = (s.packed ? src_bit_offset : 0) + static_cast<int64_t>(CS) * s.bits;
  const int64_t dbit = (d.packed ? dst_bit_offset : 0) + static_cast<int64_t>(CD) * d.bits;
  uint8_t* const target = dst ? dst : src;
  alpha_plane(src + sbit / 8, target + dbit / 8, src_row_bytes, dst_row_bytes, static_cast<int32_t>(sbit % 8),
              static_cast<int32_t>(dbit % 8), s, d, src_depth, dst_depth, alpha_conv, src_byte_swap, dst_byte_swap,
              width, height);
}

template <int CS, int CD>
void alpha_only_pla(TNC_PLA_PARAMS) {
  (void)format_conv, (void)ucr, (void)weights;
  if (width <= 0 || height <= 0) return;
  const bool sa = tnc_has_alpha_from_conv[alpha_conv][0], da = tnc_has_alpha_from_conv[alpha_conv][1];
  if (!da) return;
  const AlphaSide s = side_of(src_depth, CS, sa), d = side_of(dst_depth, CD, da);
  uint8_t* const* const target = dst_planes ? dst_planes : src_planes;
  // Only the planes and offsets that exist are read: a source without alpha has none.
  uint8_t* const splane = sa ? src_planes[CS] : target[CD];
  const int32_t soff = sa && s.packed ? src_bit_offsets[CS] : 0;
  const int32_t doff = d.packed ? dst_bit_offsets[CD] : 0;
  alpha_plane(splane, target[CD], src_row_bytes, dst_row_bytes, soff, doff, {s.bits, src_step_bits, s.packed},
              {d.bits, dst_step_bits, d.packed}, src_depth, dst_depth, alpha_conv, src_byte_swap, dst_byte_swap, width,
              height);
}

struct AlphaOnlyPair {
  tnc_pixseq_fn pix;
  tnc_planar_fn pla;
};
template <int CS, int CD>
constexpr AlphaOnlyPair kAlphaOnly = {alpha_only_pix<CS, CD>, alpha_only_pla<CS, CD>};

// [source colour count][target colour count], counts 0, 1, 3 and 4 at rows and columns
// 0 to 3; the pairs with colour on both sides have none.
// clang-format off
constexpr AlphaOnlyPair kAlphaOnlyKernels[4][4] = {
    {kAlphaOnly<0, 0>, kAlphaOnly<0, 1>, kAlphaOnly<0, 3>, kAlphaOnly<0, 4>},
    {kAlphaOnly<1, 0>, {},               {},               {}},
    {kAlphaOnly<3, 0>, {},               {},               {}},
    {kAlphaOnly<4, 0>, {},               {},               {}},
};
// clang-format on
constexpr int count_index(int chans) { return chans <= 1 ? chans : chans - 1; }

// A record's common head.
tnc_converter head(uint8_t kind, int32_t src_depth, int32_t dst_depth, int alpha_conv) {
  tnc_converter c{};
  c.kind = kind;
  c.src_depth = src_depth;
  c.dst_depth = dst_depth;
  c.alpha_conv = alpha_conv;
  return c;
}

// The codes and kernels shared by the two standard set-ups; `format_conv` is final.
void fill_standard(tnc_converter* out, int32_t src_depth, int32_t dst_depth, int alpha_conv, int32_t src_byte_order,
                   int32_t dst_byte_order, int format_conv, const tav_ucr_t* ucr, const float weights[3]) {
  const int b = tnc_bit_depth_conv[src_depth][dst_depth];
  const int sswap = src_byte_order != 1 ? 1 : 0, dswap = dst_byte_order != 1 ? 1 : 0;
  const int i = lut_index(sswap, b, alpha_conv, format_conv, dswap);
  tnc_converter c = head(TNC_KIND_STANDARD, src_depth, dst_depth, alpha_conv);
  c.ucr = ucr;
  for (int k = 0; k < 3; ++k) c.weights[k] = weights[k];
  c.src_byte_swap = sswap;
  c.format_conv = format_conv;
  c.dst_byte_swap = dswap;
  c.pixseq_kernel = tnc_pixseq_lut[i];
  c.planar_kernel = tnc_planar_lut[i];
  *out = c;
}

}  // namespace

extern "C" {

bool TNC_converter_init(int32_t src_format, uint8_t src_alpha, uint8_t src_premul, int32_t src_depth,
                        int32_t src_byte_order, int32_t dst_format, uint8_t dst_alpha, uint8_t dst_premul,
                        int32_t dst_depth, int32_t dst_byte_order, const tav_ucr_t* ucr, tnc_converter* out) {
  if (!out || !format_ok(src_format) || !format_ok(dst_format) || !depth_index_ok(src_depth) ||
      !depth_index_ok(dst_depth))
    return false;
  bool sa = flag(src_alpha), da = flag(dst_alpha);
  if (src_format == TNC_NONE && dst_format == TNC_NONE && sa && da) {
    src_format = dst_format = TNC_GRAY;
    sa = da = false;
  }
  const int c = alpha_code(sa, flag(src_premul), da, flag(dst_premul));
  if (src_format == TNC_NONE || dst_format == TNC_NONE) {
    fill_standard(out, src_depth, dst_depth, c, src_byte_order, dst_byte_order, TNC_FC_COPY_1, ucr, kGrayWeights);
    const AlphaOnlyPair k =
        kAlphaOnlyKernels[count_index(kFormatChannels[src_format])][count_index(kFormatChannels[dst_format])];
    out->pixseq_kernel = k.pix;
    out->planar_kernel = k.pla;
    return true;
  }
  const int d = tnc::format_code(src_format, dst_format, ucr);
  if (!ucr && tnc::reads_ucr(d)) ucr = &tav_ucr;
  fill_standard(out, src_depth, dst_depth, c, src_byte_order, dst_byte_order, d, ucr, kGrayWeights);
  return true;
}

bool TNC_converter_init_rgb_to_mono(uint8_t src_alpha, uint8_t src_premul, int32_t src_depth, int32_t src_byte_order,
                                    uint8_t dst_alpha, uint8_t dst_premul, int32_t dst_depth, int32_t dst_byte_order,
                                    const float* weights, tnc_converter* out) {
  if (!out || !weights || !depth_index_ok(src_depth) || !depth_index_ok(dst_depth)) return false;
  const int c = alpha_code(flag(src_alpha), flag(src_premul), flag(dst_alpha), flag(dst_premul));
  fill_standard(out, src_depth, dst_depth, c, src_byte_order, dst_byte_order, TNC_FC_RGB_TO_GRAY, nullptr, weights);
  return true;
}

bool TNC_converter_init_nchan(int32_t channel_count, uint8_t src_alpha, uint8_t src_premul, int32_t src_depth,
                              uint8_t dst_alpha, uint8_t dst_premul, int32_t dst_depth, tnc_converter* out) {
  if (!out || !depth_index_ok(src_depth) || !depth_index_ok(dst_depth) || channel_count < 0) return false;
  const bool sa = flag(src_alpha), da = flag(dst_alpha);
  if (channel_count > TNC_MAX_VALUES - ((sa || da) ? 1 : 0)) return false;
  const int b = tnc_bit_depth_conv[src_depth][dst_depth];
  const int c = alpha_code(sa, flag(src_premul), da, flag(dst_premul));
  tnc_converter r = head(TNC_KIND_NCHAN, src_depth, dst_depth, c);
  r.channel_count = channel_count;
  r.nchan_pixseq_kernel = tnc_pixseq_nchan_lut[b * 8 + c];
  r.nchan_planar_kernel = tnc_planar_nchan_lut[b * 8 + c];
  *out = r;
  return true;
}

bool TNC_converter_is_valid(const tnc_converter* cv) {
  if (!cv) return false;
  if (static_cast<uint32_t>(cv->alpha_conv) >= TNC_NUM_ALPHA_CONV ||
      static_cast<uint32_t>(cv->src_depth) >= TNC_NUM_DEPTHS || static_cast<uint32_t>(cv->dst_depth) >= TNC_NUM_DEPTHS)
    return false;
  const bool sa = tnc_has_alpha_from_conv[cv->alpha_conv][0], da = tnc_has_alpha_from_conv[cv->alpha_conv][1];
  if (cv->kind == TNC_KIND_NCHAN) {
    const int32_t n = cv->channel_count;
    if (n < 0 || n + ((sa || da) ? 1 : 0) > TNC_MAX_VALUES) return false;
    if (n == 0 && !(sa && da)) return false;
    return cv->nchan_pixseq_kernel && cv->nchan_planar_kernel;
  }
  if (cv->kind != TNC_KIND_STANDARD) return false;
  if (static_cast<uint32_t>(cv->src_byte_swap) > 1 || static_cast<uint32_t>(cv->dst_byte_swap) > 1 ||
      static_cast<uint32_t>(cv->format_conv) >= TNC_NUM_FORMAT_CONV)
    return false;
  if (!cv->pixseq_kernel || !cv->planar_kernel) return false;
  return !tnc::reads_ucr(cv->format_conv) || cv->ucr != nullptr;
}

}  // extern "C"
