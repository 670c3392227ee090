// Single-colour conversion. One colour runs through the alpha and format stages of the
// pixel kernels as a chunk of one pixel, so a colour and a bitmap pixel at the same working
// depth get the same arithmetic; what differs is the colour's own depth handling: odd bit
// counts widen by bit replication, the working depth follows the requested bits, and float
// results narrow with the factor max + 1 - 1/128.
#include "noncolorimetric/tnc_converter.h"
#include "noncolorimetric/tnc_kernel.h"
#include "noncolorimetric/tnc_setup_codes.h"

namespace tnc {
namespace {

// The codes of one conversion. format_conv -1: the alpha alone, no colour channel.
struct ColorConv {
  int32_t src_depth, dst_depth, format_conv, alpha_conv;
  const tav_ucr_t* ucr;
  const float* weights;
};

int src_chans(const ColorConv& k) { return k.format_conv < 0 ? 0 : tnc_num_format_chans_from_conv[k.format_conv][0]; }
int dst_chans(const ColorConv& k) { return k.format_conv < 0 ? 0 : tnc_num_format_chans_from_conv[k.format_conv][1]; }

uint32_t max_code(int bits) { return (1u << bits) - 1u; }

// v of b bits at the top of t bits, its pattern repeated below: a 3-bit 5 is 182 at 8 bits.
uint32_t replicate(uint32_t v, int b, int t) {
  uint32_t x = v << (t - b);
  for (int k = b; k < t; k *= 2) x |= x >> k;
  return x;
}

// The working chunk of one pixel: colour rows 0..3 and the alpha row, entry 0 of each.
template <class T>
struct One {
  alignas(64) T w[(kAlphaRow + 1) * kChunk];
  T& at(int row) { return w[row * kChunk]; }
};

// The result record: count, bits and flag of the target, every slot it does not use 0.
tbc_color result_of(int nd, bool dst_alpha, int bits) {
  tbc_color r{};
  r.count = static_cast<uint16_t>(nd + (dst_alpha ? 1 : 0));
  r.bits = static_cast<uint8_t>(bits);
  r.has_alpha = dst_alpha ? 1 : 0;
  return r;
}

void format_ctx(FmtCtx& fc, const ColorConv& k, int32_t max, int wbits, bool float_work) {
  fc.max = max;
  fc.widx = tnc_depth_index_from_value[wbits];
  fc.wbits = wbits;
  fill_format_ctx(fc, k.format_conv, k.ucr, k.weights, float_work);
}

// Between the 8-bit and 16-bit depth indices, at the wider of the two.
void tnc_color_conv_byte(const tbc_color& in, tbc_color& out, const ColorConv& k) {
  const int b1 = tnc_depth_value_from_index[k.src_depth], b2 = tnc_depth_value_from_index[k.dst_depth];
  const int wb = b1 > b2 ? b1 : b2;
  const int ns = src_chans(k), nd = dst_chans(k);
  const bool sa = tnc_has_alpha_from_conv[k.alpha_conv][0], da = tnc_has_alpha_from_conv[k.alpha_conv][1];
  One<int32_t> p;
  for (int j = 0; j < 4; ++j) p.at(j) = j < ns ? in.v[1 + j] : 0;
  p.at(kAlphaRow) = sa ? (in.has_alpha ? in.v[0] : static_cast<int32_t>(max_code(b1))) : 0;
  if (b1 < b2)
    for (int j = 0; j <= kAlphaRow; ++j) p.at(j) *= 257;
  const WorkKind kind = wb == 8 ? kW8 : kW16;
  AlphaCtx ac;
  ac.max = static_cast<int32_t>(max_code(wb));
  ac.widx = tnc_depth_index_from_value[wb];
  if (AlphaFn<int32_t> f = pick_alpha_int(k.alpha_conv, kind)) f(p.w, ns, 1, ac);
  if (k.format_conv >= 0) {
    FmtCtx fc;
    format_ctx(fc, k, ac.max, wb, false);
    if (FmtFn<int32_t> f = pick_format_int(k.format_conv, kind)) f(p.w, 1, fc);
  }
  const int shift = b2 < b1 ? 8 : 0;
  tbc_color r = result_of(nd, da, b2);
  for (int j = 0; j < nd; ++j) r.v[1 + j] = static_cast<uint16_t>(p.at(j) >> shift);
  if (da) r.v[0] = static_cast<uint16_t>(p.at(kAlphaRow) >> shift);
  out = r;
}

// Either depth index float; an integer side is 8 or 16 bits.
void tnc_color_conv_float(const tbc_color& in, tbc_color& out, const ColorConv& k) {
  const int b1 = tnc_depth_value_from_index[k.src_depth], b2 = tnc_depth_value_from_index[k.dst_depth];
  const int ns = src_chans(k), nd = dst_chans(k);
  const bool sa = tnc_has_alpha_from_conv[k.alpha_conv][0], da = tnc_has_alpha_from_conv[k.alpha_conv][1];
  One<float> p;
  if (b1 == 32) {
    for (int j = 0; j < 4; ++j) p.at(j) = j < ns ? in.f[1 + j] : 0.0f;
    p.at(kAlphaRow) = sa ? (in.has_alpha ? in.f[0] : 1.0f) : 0.0f;
  } else {
    const float m = static_cast<float>(max_code(b1));
    for (int j = 0; j < 4; ++j) p.at(j) = j < ns ? static_cast<float>(in.v[1 + j]) / m : 0.0f;
    p.at(kAlphaRow) = sa ? (in.has_alpha ? static_cast<float>(in.v[0]) / m : 1.0f) : 0.0f;
  }
  if (AlphaFn<float> f = pick_alpha_float(k.alpha_conv)) f(p.w, ns, 1, AlphaCtx{});
  if (k.format_conv >= 0) {
    FmtCtx fc;
    format_ctx(fc, k, 0, 32, true);
    if (FmtFn<float> f = pick_format_float(k.format_conv)) f(p.w, 1, fc);
  }
  tbc_color r = result_of(nd, da, b2);
  if (b2 == 32) {
    for (int j = 0; j < nd; ++j) r.f[1 + j] = p.at(j);
    if (da) r.f[0] = p.at(kAlphaRow);
  } else {
    const int32_t max = static_cast<int32_t>(max_code(b2));
    const float factor = (static_cast<float>(max) + 1.0f) - 0.0078125f;
    for (int j = 0; j < nd; ++j) r.v[1 + j] = static_cast<uint16_t>(sat_f2i(p.at(j) * factor, max));
    if (da) r.v[0] = static_cast<uint16_t>(sat_f2i(p.at(kAlphaRow) * factor, max));
  }
  out = r;
}

// The steps around the two kernels: values clamped to the colour's bits and odd counts
// widened, the kernel at the working depth, the result narrowed to dst_bits.
bool convert(tbc_color* color, tbc_color* out, ColorConv k, int32_t dst_bits) {
  tbc_color in = *color;
  in.has_alpha = in.has_alpha != 0 ? 1 : 0;
  const int ns = src_chans(k);
  if (in.bits != 32) {
    const int b = in.bits, t = b <= 8 ? 8 : 16;
    const uint32_t max = max_code(b);
    for (int i = in.has_alpha ? 0 : 1; i <= ns; ++i) {
      const uint32_t v = in.v[i] > max ? max : in.v[i];
      in.v[i] = static_cast<uint16_t>(replicate(v, b, t));
    }
    in.bits = static_cast<uint8_t>(t);
  }
  const int wb = dst_bits == 32 ? 32 : dst_bits <= 8 ? 8 : 16;
  k.src_depth = tnc_depth_index_from_value[in.bits];
  k.dst_depth = tnc_depth_index_from_value[wb];
  tbc_color r;
  if (k.src_depth == TNC_DEPTH_INDEX_FLOAT || k.dst_depth == TNC_DEPTH_INDEX_FLOAT)
    tnc_color_conv_float(in, r, k);
  else
    tnc_color_conv_byte(in, r, k);
  if (dst_bits != wb) {
    const int shift = wb - dst_bits;
    for (int i = r.has_alpha ? 0 : 1; i < 1 + r.count - r.has_alpha; ++i)
      r.v[i] = static_cast<uint16_t>(r.v[i] >> shift);
    r.bits = static_cast<uint8_t>(dst_bits);
  }
  TBC_color_copy(out ? out : color, &r);
  return true;
}

}  // namespace
}  // namespace tnc

extern "C" {

bool TNC_convert_color(tbc_color* color, tbc_color* out, int32_t src_format, int32_t dst_format, uint8_t src_premul,
                       uint8_t dst_premul, uint8_t dst_alpha, int32_t dst_bits, const tav_ucr_t* ucr) {
  using namespace tnc;
  if (!color || !color_bits_ok(color->bits) || !color_bits_ok(dst_bits) || !format_ok(src_format) ||
      !format_ok(dst_format))
    return false;
  const int ac = alpha_code(color->has_alpha != 0, flag(src_premul), flag(dst_alpha), flag(dst_premul));
  const bool alpha_only = src_format == TNC_NONE || dst_format == TNC_NONE;
  static constexpr float kWeights[3] = {0.3f, 0.59f, 0.11f};
  const ColorConv k{0,       0, alpha_only ? -1 : format_code(src_format, dst_format, ucr), ac, ucr ? ucr : &tav_ucr,
                    kWeights};
  return convert(color, out, k, dst_bits);
}

bool TNC_convert_color_rgb_to_mono(tbc_color* color, tbc_color* out, uint8_t src_premul, uint8_t dst_premul,
                                   uint8_t dst_alpha, int32_t dst_bits, const float* weights) {
  using namespace tnc;
  if (!color || !weights || !color_bits_ok(color->bits) || !color_bits_ok(dst_bits)) return false;
  const int ac = alpha_code(color->has_alpha != 0, flag(src_premul), flag(dst_alpha), flag(dst_premul));
  return convert(color, out, ColorConv{0, 0, TNC_FC_RGB_TO_GRAY, ac, nullptr, weights}, dst_bits);
}

}  // extern "C"
