// The per-pixel conversion and the single-colour operations of the analytical component.
#include "tav-converter/tav-transform-comp/tav-an/tav_an_pixel.h"

#include "tuvo/tbc.h"

namespace tav_an {

namespace {

// Converts single colours through the same steps at any depth, reading the component without
// changing it. The public colour entry works on a copy or in place, brings codes to a convertible
// depth, runs convert_color and returns the result to the target depth. convert_color either
// copies samples for an identity or normalises them, applies range and alpha steps, converts and
// encodes. The format conversion splits a conversion type into source, middle and target steps,
// which the three switch functions map to templates working in place on the channels.
void apply_src(Src s, const Arith& a, float& c0, float& c1, float& c2, float c3) {
  switch (s) {
    case Src::kLab:
      return src_step<Src::kLab, false>(a, c0, c1, c2, c3);
    case Src::kRgb:
      return src_step<Src::kRgb, false>(a, c0, c1, c2, c3);
    case Src::kCmyk:
      return src_step<Src::kCmyk, false>(a, c0, c1, c2, c3);
    case Src::kYmck:
      return src_step<Src::kYmck, false>(a, c0, c1, c2, c3);
    case Src::kGray:
      return src_step<Src::kGray, false>(a, c0, c1, c2, c3);
    case Src::kK:
      return src_step<Src::kK, false>(a, c0, c1, c2, c3);
    case Src::kBgr:
      return src_step<Src::kBgr, false>(a, c0, c1, c2, c3);
    case Src::kXyz:
    case Src::kVal:
      return;
  }
}

// Middle steps see three channels: by now a four-channel source has been reduced, and a fourth
// target channel does not exist yet.
void apply_mid(Mid m, const Arith& a, float& c0, float& c1, float& c2) {
  switch (m) {
    case Mid::kAdapt:
      return mid_step<Mid::kAdapt>(a, c0, c1, c2);
    case Mid::kAdaptP:
      return mid_step<Mid::kAdaptP>(a, c0, c1, c2);
    case Mid::kPAdapt:
      return mid_step<Mid::kPAdapt>(a, c0, c1, c2);
    case Mid::kMat:
      return mid_step<Mid::kMat>(a, c0, c1, c2);
    case Mid::kNone:
      return;
  }
}

// Here c3 is a reference, while apply_src takes it by value: a target step may produce a fourth
// channel, whereas a source step only consumes one.
void apply_dst(Dst d, const Arith& a, float& c0, float& c1, float& c2, float& c3) {
  switch (d) {
    case Dst::kLab:
      return dst_step<Dst::kLab, false>(a, c0, c1, c2, c3);
    case Dst::kRgb:
      return dst_step<Dst::kRgb, false>(a, c0, c1, c2, c3);
    case Dst::kCmyk:
      return dst_step<Dst::kCmyk, false>(a, c0, c1, c2, c3);
    case Dst::kYmck:
      return dst_step<Dst::kYmck, false>(a, c0, c1, c2, c3);
    case Dst::kGray:
      return dst_step<Dst::kGray, false>(a, c0, c1, c2, c3);
    case Dst::kK:
      return dst_step<Dst::kK, false>(a, c0, c1, c2, c3);
    case Dst::kBgr:
      return dst_step<Dst::kBgr, false>(a, c0, c1, c2, c3);
    case Dst::kXyz:
    case Dst::kVal:
    case Dst::kNothing:
      return;
  }
}

// Compares addresses, not contents, so a lent pre-gamma table never matches, whatever its entries.
bool matched_pair(const tav_an_gamma_lut* dec_lut, const tav_an_gamma_lut* enc_lut) {
  return (dec_lut == &tav_an_inverse_srgb_gamma_lut && enc_lut == &tav_an_srgb_gamma_lut) ||
         (dec_lut == &tav_an_inverse_adobe_rgb_gamma_lut && enc_lut == &tav_an_adobe_rgb_gamma_lut) ||
         (dec_lut == &tav_an_inverse_qlx_rgb_gamma_lut && enc_lut == &tav_an_qlx_rgb_gamma_lut) ||
         (dec_lut == &unity_gamma_lut && enc_lut == &unity_gamma_lut);
}

// Depth 8 gives 255 and 16 gives 65535. Any depth outside 1 to 16, such as 32, gives 1, so
// dividing by it changes nothing.
int code_max(int depth) { return depth >= 1 && depth <= 16 ? (1 << depth) - 1 : 1; }

// Replication widening and shift narrowing of one code between widths 1..16.
uint16_t rescale(uint32_t v, int from, int to) {
  if (from == to) return static_cast<uint16_t>(v);
  // Narrowing drops low bits without rounding: 8-bit 255 becomes 4-bit 15.
  if (from > to) return static_cast<uint16_t>(v >> (from - to));
  uint32_t out = v << (to - from);
  // Each pass doubles the filled width, so full scale stays full scale. Widening 1 from 1 to 8
  // bits goes 0x80, 0xC0, 0xF0, 0xFF; 4-bit 0xA becomes 0xAA.
  for (int s = from; s < to; s *= 2) out |= out >> s;
  return static_cast<uint16_t>(out);
}

// Goes by the colour's own bit count, not the component's. A width outside 1 to 16 is left as it
// is, floats included.
void rescale_color(tbc_color* c, int to) {
  const int from = c->bits;
  if (from == to || from < 1 || from > 16) return;
  const int n = c->count < TBC_MAX_CODES ? c->count : TBC_MAX_CODES;
  // With alpha the values are slot 0 and slots 1..count-1; without, slots 1..count.
  const int first = c->has_alpha ? 0 : 1;
  // Count includes alpha: a count of 4 with alpha covers slots 0 to 3, and a count of 3 without
  // covers slots 1 to 3.
  const int last = c->has_alpha ? n - 1 : n;
  for (int i = first; i <= last && i < TBC_MAX_CODES; ++i) c->v[i] = rescale(c->v[i], from, to);
  c->bits = static_cast<uint8_t>(to);
}

// Depths 1, 2 and 4 are converted at 8 bits; 8, 16 and 32 stay.
int conversion_depth(int depth) {
  if (depth < 8) return 8;
  if (depth > 8 && depth < 16) return 16;
  return depth;
}

}  // namespace

// The flag covers matrix, depth and alpha mode. The tables are compared on each call because
// src_lut may be replaced after creation.
bool is_identity(const tav_transform_comp_analytical* comp) {
  return comp->derived.identity != 0 && matched_pair(comp->src_lut, comp->dst_lut);
}

// One colour at the given depths.
void convert_color(const tav_transform_comp_analytical* comp, const tbc_color* in, tbc_color* out, int src_depth,
                   int dst_depth) {
  const int conv = comp->conv_type;
  // Returns before anything is written, so out keeps its earlier contents.
  if (!valid_conv(conv)) return;
  const int ns = tav_num_format_chans_from_conv[conv][0];
  const int nd = tav_num_format_chans_from_conv[conv][1];
  const bool sa = tnc_has_alpha_from_conv[comp->alpha_conv][0] != 0;
  const bool da = tnc_has_alpha_from_conv[comp->alpha_conv][1] != 0;
  const bool sfloat = src_depth == 32, dfloat = dst_depth == 32;
  const int smax = code_max(src_depth), dmax = code_max(dst_depth);

  // All samples are read before any is written, since in and out may be the same colour. Colours
  // start at slot 1; slot 0 is alpha.
  float raw[4] = {0, 0, 0, 0}, w = 0.0f;
  for (int j = 0; j < ns; ++j) raw[j] = sfloat ? in->f[1 + j] : static_cast<float>(in->v[1 + j]);
  if (sa) {
    // A colour lacking an expected alpha counts as opaque: 1.0 for floats, otherwise the top code
    // of its own width, such as 255 at 8 bits.
    if (in->has_alpha)
      w = sfloat ? in->f[0] : static_cast<float>(in->v[0]);
    else
      w = sfloat ? 1.0f : static_cast<float>(code_max(in->bits >= 1 && in->bits <= 16 ? in->bits : src_depth));
  }

  float c[4] = {raw[0], raw[1], raw[2], raw[3]};
  if (is_identity(comp)) {
    // Samples are copied, reordered for RGB to BGR and back; codes beyond the depth saturate.
    const bool swap = conv != 24;
    for (int j = 0; j < 3; ++j) c[j] = raw[swap ? 2 - j : j];
    // Slots can hold codes above the depth's range: 300 at 8 bits becomes 255.
    if (!sfloat)
      for (int j = 0; j < 3; ++j) c[j] = c[j] > static_cast<float>(smax) ? static_cast<float>(smax) : c[j];
    // Identity requires equal depths, so smax is also the target's opaque code.
    if (comp->alpha_conv == TNC_AC_ADD) w = sfloat ? 1.0f : static_cast<float>(smax);
    if (!sfloat && w > static_cast<float>(smax)) w = static_cast<float>(smax);
    for (int j = 0; j < 3; ++j) {
      if (dfloat)
        out->f[1 + j] = c[j];
      else
        out->v[1 + j] = static_cast<uint16_t>(c[j]);
    }
  } else {
    const bool sc16 = tav_is_scrgb16_from_conv[conv][0] != 0;
    const bool dc16 = tav_is_scrgb16_from_conv[conv][1] != 0;
    for (int j = 0; j < ns; ++j) {
      if (sfloat) continue;
      if (sc16) {
        c[j] = decode_scrgb16(raw[j]);
        continue;
      }
      // Half scaling is undone in code units first, and the result is then divided by the top code
      // like an ordinary sample.
      const float code = comp->src_xyz_half_scale ? decode_half(raw[j], src_depth) : raw[j];
      c[j] = code / static_cast<float>(smax);
    }
    if (sa && !sfloat) w = w / static_cast<float>(smax);
    ab_range_step(ab_range_of(comp, !sfloat), c[1], c[2]);
    // Alpha is treated on both sides of the conversion: this step works on source channels, its
    // counterpart below on target channels. The conversion itself never sees w.
    src_alpha_step(src_alpha_of(comp), c[0], c[1], c[2], c[3], w);
    tav_an_format_conversion(comp, conv, comp->src_black, comp->dst_black, &c[0], &c[1], &c[2], &c[3]);
    dst_alpha_step(dst_alpha_of(comp), c[0], c[1], c[2], c[3], w);

    const bool half = comp->dst_xyz_half_scale && !dfloat;
    // Decided on all three channels together before any is encoded; if it holds, each gets the top
    // code instead of its half-scaled one.
    const bool snap = half && half_white(comp->dst_white, c[0], c[1], c[2]);
    const float scale = code_scale(dst_depth > 16 ? 16 : dst_depth);
    for (int j = 0; j < nd; ++j) {
      if (dfloat)
        out->f[1 + j] = c[j];
      else if (dc16)
        out->v[1 + j] = static_cast<uint16_t>(encode_scrgb16(c[j]));
      else if (snap)
        out->v[1 + j] = static_cast<uint16_t>(dmax);
      else if (half)
        out->v[1 + j] = static_cast<uint16_t>(encode_half(c[j], dst_depth));
      else
        out->v[1 + j] = static_cast<uint16_t>(encode_int(c[j], scale, dmax));
    }
    // Turns w into a finished code, so the store below needs just a cast. A float target keeps the
    // value itself.
    if (da && !dfloat) w = static_cast<float>(dc16 ? sat_trunc(65535.0f * w, 65535) : encode_int(w, scale, dmax));
  }

  if (da) {
    if (dfloat)
      out->f[0] = w;
    else
      out->v[0] = static_cast<uint16_t>(w);
  }
  out->has_alpha = da ? 1 : 0;
  // Alpha is included, so RGB with alpha gives 4, the layout rescale_color expects.
  out->count = static_cast<uint16_t>(nd + (da ? 1 : 0));
  out->bits = static_cast<uint8_t>(dst_depth);
}

}  // namespace tav_an

using namespace tav_an;

extern "C" {

// The steps run in this order on the caller's channels. An invalid type changes nothing and
// returns the fourth channel as given.
float tav_an_format_conversion(const tav_transform_comp_analytical* comp, int32_t conv_type, const float src_black[3],
                               const float dst_black[3], float* c0, float* c1, float* c2, float* c3) {
  if (!valid_conv(conv_type)) return *c3;
  const Steps st = steps_of(conv_type);
  const Arith a = arith_of(comp, src_black, dst_black);
  apply_src(st.s, a, *c0, *c1, *c2, *c3);
  apply_mid(st.m, a, *c0, *c1, *c2);
  apply_dst(st.d, a, *c0, *c1, *c2, *c3);
  return *c3;
}

// With a null out the result overwrites in despite its const, so in must then refer to a writable
// object.
void tav_an_color_conv_float(const tav_transform_comp_analytical* comp, const tbc_color* in, tbc_color* out) {
  tav_an::convert_color(comp, in, out != nullptr ? out : const_cast<tbc_color*>(in), comp->src_depth, comp->dst_depth);
}

bool tav_transform_analytical_color(tav_transform_comp* head, tbc_color* in, tbc_color* out) {
  const auto* comp = reinterpret_cast<const tav_transform_comp_analytical*>(head);
  tbc_color* work = in;
  // With a separate out, later steps touch the copy alone and the input survives; a null out
  // converts in place.
  if (out != nullptr) {
    TBC_color_copy(out, in);
    work = out;
  }
  // The depths of this call live here, never in the component another thread may be using.
  const int src_depth = conversion_depth(comp->src_depth);
  const int dst_depth = conversion_depth(comp->dst_depth);
  // Must precede the conversion, which divides by the top code of the widened depth: 4-bit 15
  // becomes 255, and 255 / 255 is 1.
  if (src_depth != comp->src_depth) rescale_color(work, src_depth);
  convert_color(comp, work, work, src_depth, dst_depth);
  // Brings the 8- or 16-bit result back to the target's real depth, so 255 becomes 15 for a 4-bit
  // target.
  if (dst_depth != comp->dst_depth && work->bits != comp->dst_depth && comp->dst_depth >= 1 && comp->dst_depth <= 16)
    rescale_color(work, comp->dst_depth);
  return true;
}

}  // extern "C"
