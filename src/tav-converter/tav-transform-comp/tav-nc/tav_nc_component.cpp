// The n-channel component: depth and alpha changes of any number of channels.
#include "tav-converter/tav-transform-comp/tav-nc/tav_nc_component.h"

#include <algorithm>

#include "tav-converter/tav-transform-comp/tav-no/tav_no_component.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"

#define NC_PATH "tav-kv/tav-converter/tav-transform-comp/tav-nc/tav-nc"

namespace {

const tav_transform_comp_nchannel* nch_of(const tav_transform_comp* comp) {
  return reinterpret_cast<const tav_transform_comp_nchannel*>(comp);
}

bool is_float_bits(int bits) { return bits == TBC_FLOAT_BITS; }
bool is_code_bits(int bits) { return bits >= 1 && bits <= 16; }

// Colour channels of a colour value (its count without the alpha).
int channels_of(const tbc_color* c) { return c->count - c->has_alpha; }

// Whether the values of a colour fit its record: slot 0 holds the alpha (with or without
// one), the channels follow.
bool fits(const tbc_color* c) {
  if (!is_code_bits(c->bits) && !is_float_bits(c->bits)) return false;
  if (c->count < c->has_alpha) return false;
  const int slots = is_float_bits(c->bits) ? TBC_MAX_FLOATS : TBC_MAX_CODES;
  return channels_of(c) + 1 <= slots;
}

// An opaque alpha at the depth the colour has now.  A colour that already carries one keeps
// its count.
void add_alpha(tbc_color* c) {
  if (!c->has_alpha) ++c->count;
  c->has_alpha = 1;
  if (is_float_bits(c->bits))
    c->f[0] = 1.0f;
  else
    c->v[0] = static_cast<uint16_t>((1u << c->bits) - 1u);
}

// The channels stay in slots 1 to n; only the count and the flag change.
void drop_alpha(tbc_color* c) {
  if (c->has_alpha) --c->count;
  c->has_alpha = 0;
  if (is_float_bits(c->bits))
    c->f[0] = 0.0f;
  else
    c->v[0] = 0;
}

// The alpha step of an alpha code: add, premultiply or unpremultiply, then drop the alpha
// where the target has none.
bool alpha_step(tbc_color* c, int32_t alpha_conv) {
  bool ok = true;
  switch (alpha_conv) {
    case TNC_AC_ADD:
      add_alpha(c);
      return true;
    case TNC_AC_PREMUL:
    case TNC_AC_PREMUL_DROP:
      ok = TBC_color_premultiply(c) != 0;
      break;
    case TNC_AC_UNPREMUL:
    case TNC_AC_UNPREMUL_DROP:
      ok = TBC_color_unpremultiply(c) != 0;
      break;
    default:  // none, drop, copy
      break;
  }
  if (ok && tnc_has_alpha_from_conv[alpha_conv][0] && !tnc_has_alpha_from_conv[alpha_conv][1]) drop_alpha(c);
  return ok;
}

// Integer codes to another integer depth: down by a right shift, up by bit replication.
// Every value changes, the alpha too; codes above the present depth count as its maximum.
void change_code_depth(tbc_color* c, int to) {
  const int from = c->bits;
  if (to == from || !is_code_bits(from) || !is_code_bits(to)) return;
  const uint32_t max = (1u << from) - 1u;
  for (int i = c->has_alpha ? 0 : 1; i <= channels_of(c); ++i) {
    uint32_t x = std::min<uint32_t>(c->v[i], max);
    if (to < from) {
      x >>= from - to;
    } else {
      x <<= to - from;
      for (int s = from; to > s; s *= 2) x |= x >> s;
    }
    c->v[i] = static_cast<uint16_t>(x);
  }
  c->bits = static_cast<uint8_t>(to);
}

// The kind and operations of every such component; the alpha bytes are the creator's.
const tav_transform_comp kHead = {
    .kind = TAV_TCT_NCHANNEL,
    .in_alpha = 0,
    .in_premul = 0,
    .out_alpha = 0,
    .out_premul = 0,
    .destroy = tav_transform_comp_nchannel_destroy,
    .convert_color = tav_transform_comp_nchannel_convert_color,
    .convert_named_color = nullptr,
    .convert_pixseq_bitmap = tav_transform_comp_nchannel_convert_pixseq_bitmap,
    .convert_planar_bitmap = tav_transform_comp_nchannel_convert_planar_bitmap,
};

}  // namespace

extern "C" {

bool tav_transform_comp_nchannel_create(tav_instance* inst, int32_t channel_count, int32_t src_depth, uint8_t in_alpha,
                                        uint8_t in_premul, int32_t dst_depth, uint8_t out_alpha, uint8_t out_premul,
                                        TER_Instance* err, tav_transform_comp** out) {
  // Channel layouts the non-colorimetric formats already describe go to that component.
  const int32_t same_format = channel_count == 1 ? TNC_GRAY : channel_count == 3 ? TNC_RGB : TNC_CMYK;
  if (channel_count == 1 || channel_count == 3 || channel_count == 4)
    return tav_transform_comp_noncolorimetric_create(inst, same_format, src_depth, in_alpha, in_premul, same_format,
                                                     dst_depth, out_alpha, out_premul, err, out);
  if (inst == nullptr || out == nullptr) {
    TAV_ERROR(err, 1, 3, NC_PATH, "Invalid argument to n-channel transform component creation");
    return false;
  }
  auto* c = reinterpret_cast<tav_transform_comp_nchannel*>(tav_tc_allocate(inst, sizeof(tav_transform_comp_nchannel)));
  if (c == nullptr) {
    TAV_ERROR(err, 1, 1, NC_PATH, "Could not allocate n-channel transform component");
    return false;
  }
  c->head = kHead;
  const bool sa = in_alpha != 0, sp = in_premul != 0, da = out_alpha != 0, dp = out_premul != 0;
  tav_transform_comp_common_create(inst, &c->head, TAV_TCT_NCHANNEL, 0, sa, sp, da, dp);
  c->src_depth = src_depth;
  c->dst_depth = dst_depth;
  c->num_channels = channel_count;
  c->alpha_conv = tnc_alpha_conv[(sa ? 0 : 8) + (sp ? 0 : 4) + (da ? 0 : 2) + (dp ? 0 : 1)];
  // The set-up refuses a pixel beyond the kernels' capacity, so no kernel runs past it.
  if (!TNC_converter_init_nchan(channel_count, sa, sp, tav_tc_depth_index(src_depth), da, dp,
                                tav_tc_depth_index(dst_depth), &c->converter)) {
    TAV_ERROR(err, 1, 4, NC_PATH, "TNC Converter could not be initialised");
    c->head.destroy(inst, &c->head);
    return false;
  }
  *out = &c->head;
  return true;
}

void tav_transform_comp_nchannel_destroy(tav_instance* inst, tav_transform_comp* comp) { tav_tc_free(inst, comp); }

bool tav_transform_comp_nchannel_convert_color(tav_transform_comp* comp, tbc_color* in, tbc_color* out) {
  const tav_transform_comp_nchannel* c = nch_of(comp);
  if (!fits(in)) return false;
  tbc_color* w = in;
  if (out != nullptr && out != in) {
    TBC_color_copy(out, in);
    w = out;
  }
  const int s = c->src_depth, d = c->dst_depth;
  const bool sf = is_float_bits(s), df = is_float_bits(d);
  if (s == d) return alpha_step(w, c->alpha_conv);
  if (sf || df) return alpha_step(w, c->alpha_conv) && TBC_color_scale_bit_depth(w, d) != 0;
  // Both integer: the alpha step runs at the wider depth.
  if (s > d) {
    if (!alpha_step(w, c->alpha_conv)) return false;
    change_code_depth(w, d);
    return true;
  }
  change_code_depth(w, d);
  return alpha_step(w, c->alpha_conv);
}

bool tav_transform_comp_nchannel_convert_pixseq_bitmap(tav_transform_comp* comp, uint8_t* src, int32_t src_bit_offset,
                                                       uint8_t* dst, int32_t dst_bit_offset, uint8_t*,
                                                       int32_t src_row_stride, int32_t dst_row_stride, int32_t width,
                                                       int32_t height) {
  tav_tc_run_pixseq(&nch_of(comp)->converter, src, src_bit_offset, dst, dst_bit_offset, src_row_stride, dst_row_stride,
                    width, height);
  return true;
}

bool tav_transform_comp_nchannel_convert_planar_bitmap(tav_transform_comp* comp, uint8_t** src_planes,
                                                       uint8_t** dst_planes, uint8_t*, const int32_t* src_bit_offsets,
                                                       const int32_t* dst_bit_offsets, int32_t src_row_stride,
                                                       int32_t dst_row_stride, const int32_t* src_pixel_strides,
                                                       const int32_t* dst_pixel_strides, int32_t width,
                                                       int32_t height) {
  const tav_transform_comp_nchannel* c = nch_of(comp);
  // The plane arrays hold TAV_TC_MAX_PLANES entries: a pixel of more planes cannot be given.
  const bool alpha = c->head.in_alpha || c->head.out_alpha;
  if (c->num_channels + (alpha ? 1 : 0) > TAV_TC_MAX_PLANES) return false;
  tav_tc_run_planar(&c->converter, src_planes, dst_planes, src_bit_offsets, dst_bit_offsets, src_row_stride,
                    dst_row_stride, src_pixel_strides, dst_pixel_strides, width, height);
  return true;
}

}  // extern "C"
