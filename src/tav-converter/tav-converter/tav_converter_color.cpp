// The colour road: single colours through a converter.
#include "tav-converter/tav-converter/tav_converter_color.h"

#include <cstring>

#include "noncolorimetric/tnc_converter.h"
#include "noncolorimetric/tnc_kernel.h"
#include "tav-converter/tav-converter/tav_converter_gray.h"
#include "tav-converter/tav-converter/tav_converter_spot.h"
#include "tav-converter/tav-transform-comp/tav-na/tav_na.h"
#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_device_n.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-converter/tav-transform/tav_transform_named.h"
#include "tav-converter/tav-transform/tav_transform_preserve.h"
#include "tav-converter/tav-transform/tav_transform_rgb2mono.h"
#include "tav-util/tav_error.h"
#include "tuvo/tbc.h"

#define COLOR_PATH "tav-kv/tav-converter/tav-converter/tav-converter-color"

using tav_gray::value_t;

namespace {

bool is_float(const tbc_color& c) { return c.bits == TBC_FLOAT_BITS; }

using tav_gray::capacity;
using tav_gray::pack;
using tav_gray::rescale;
using tav_gray::unpack;

bool colour_ok(const tbc_color* c) {
  if (c->has_alpha > 1 || !((c->bits >= 1 && c->bits <= 16) || c->bits == TBC_FLOAT_BITS)) return false;
  const int channels = c->count - c->has_alpha;
  return channels >= 0 && channels <= capacity(c->bits);
}

// The black of a cs format into `out`.
void black(int32_t format, int32_t bits, uint8_t alpha, int other, int extra, const tbc_color* src, tbc_color* out) {
  *out = tav_gray::black_colour(format, bits, alpha, other, extra, src);
}

// The gamma adjustment of the three channels of a colour, as the bitmap appliers make it; a
// code depth the appliers do not serve goes through the same 12-bit index rule.
void gamma(const TransformGamma* g, tbc_color* c) {
  const uint16_t* lut = g->table->lut16;
  const bool alpha = c->has_alpha != 0;
  const bool premul = g->premul && alpha;
  if (tav_sample::with_depth(c->bits, [&](auto d) {
        constexpr int D = decltype(d)::value;
        uint8_t px[16] = {};
        pack<D>(*c, 3, alpha, px, 0);
        if (premul)
          tav_transform_gamma_pixseq_scanline_premul(lut, px, px, D, 3, 1);
        else
          tav_transform_gamma_pixseq_scanline(lut, px, px, D, 3, 0, 1);
        unpack<D>(px, 0, 3, false, c);
      }))
    return;
  if (premul) TBC_color_unpremultiply(c);
  const int b = c->bits;
  for (int j = 1; j <= 3; ++j) {
    const uint32_t v = std::min<uint32_t>(c->v[j], static_cast<uint32_t>(tav_gray::max_code(b)));
    c->v[j] = static_cast<uint16_t>(lut[b >= 12 ? v >> (b - 12) : rescale(v, b, 12)] >> (16 - b));
  }
  if (premul) TBC_color_premultiply(c);
}

// Sample j of a colour's channels, for the pixel rules.
template <int D>
struct ColourPx {
  tbc_color* c;
  value_t<D> get(int j) const {
    if constexpr (D == 32)
      return c->f[1 + j];
    else
      return std::min<int32_t>(c->v[1 + j], tav_gray::max_code(D));
  }
  void set(int j, value_t<D> v) const {
    if constexpr (D == 32)
      c->f[1 + j] = v;
    else
      c->v[1 + j] = static_cast<uint16_t>(v);
  }
};

// Runs f(depth constant, colour) at the colour's own depth; a depth the pixel rules do not
// serve at 16 bits on a copy, brought back when `write_back` is set.
template <typename F>
void at_own_depth(tbc_color* c, bool write_back, F&& f) {
  if (tav_sample::with_depth(c->bits, [&](auto d) { f(d, c); })) return;
  tbc_color w = *c;
  TBC_color_scale_bit_depth(&w, 16);
  f(std::integral_constant<int, 16>{}, &w);
  if (!write_back) return;
  TBC_color_scale_bit_depth(&w, c->bits);
  *c = w;
}

int32_t tnc_format(int32_t format) {
  return format >= 0 && format <= 8 ? tav_cs_format_to_tnc_format[format] : static_cast<int32_t>(TNC_NONE);
}

// Pure gray of a source colour.  CMY and Lab, which the non-colorimetric tests do not know,
// follow the bitmap roads' rule.
bool pure_gray(const tbc_color* s, int32_t format) {
  if (const int32_t tf = tnc_format(format); tf != TNC_NONE) return TNC_is_color_pure_gray(s, tf);
  if (format != 3 && format != 4) return false;
  tbc_color w = *s;
  bool neutral = false;
  at_own_depth(&w, false, [&](auto d, tbc_color* c) {
    constexpr int D = decltype(d)::value;
    neutral = tav_gray::source_neutral<D>(ColourPx<D>{c}, format, 0);
  });
  return neutral;
}

// The gray test of an output colour: true for gray.
bool is_gray(const tbc_color* out, int32_t format, float threshold) {
  if (const int32_t tf = tnc_format(format); tf != TNC_NONE)
    return TNC_is_color_gray(out, tf, static_cast<uint16_t>(tnc::sat_f2i(threshold * 65535.0f, 65535)));
  if (format != 3 && format != 4) return false;
  tbc_color w = *out;
  bool colour = false;
  at_own_depth(&w, false, [&](auto d, tbc_color* c) {
    constexpr int D = decltype(d)::value;
    colour = tav_gray::is_colour<D>(ColourPx<D>{c}, format, 0, tav_gray::threshold<D>(threshold));
  });
  return !colour;
}

// The gray adjustment of an output colour.  CMYK keeps the darkness of its inks in black.
bool adjust(tbc_color* out, int32_t format) {
  switch (format) {
    case 1:
    case 3:
    case 4:
      at_own_depth(out, true, [&](auto d, tbc_color* c) {
        constexpr int D = decltype(d)::value;
        tav_gray::adjust<D>(ColourPx<D>{c}, format);
      });
      return true;
    case 2:
    case 8: {
      tbc_color k{};
      if (!TNC_convert_color(out, &k, TNC_CMYK, TNC_K, 0, 0, out->has_alpha, out->bits, nullptr)) return false;
      for (int j = 1; j <= 3; ++j) is_float(*out) ? void(out->f[j] = 0.0f) : void(out->v[j] = 0);
      is_float(*out) ? void(out->f[4] = k.f[1]) : void(out->v[4] = k.v[1]);
      return true;
    }
    default:
      return true;
  }
}

// Pure black of a source colour in the rule the bitmap roads share.
bool pure_black(const tbc_color* s, int32_t format) {
  float v[4] = {};
  const float max = is_float(*s) ? 1.0f : static_cast<float>(tav_gray::max_code(s->bits));
  for (int j = 0; j < 4; ++j) v[j] = is_float(*s) ? s->f[1 + j] : static_cast<float>(s->v[1 + j]) / max;
  return tav_gray::pure_black(format, v);
}

// Gray from the RGB stage by the transform's weights, as the bitmap applier makes it.
bool rgb_to_gray(const transform_rgb2mono* m, const tbc_color* stage, tbc_color* dst) {
  tbc_color g{};
  g.bits = stage->bits;
  g.has_alpha = stage->has_alpha;
  g.count = static_cast<uint16_t>(1 + g.has_alpha);
  const bool alpha = stage->has_alpha != 0;
  if (!tav_sample::with_depth(stage->bits, [&](auto d) {
        constexpr int D = decltype(d)::value;
        uint8_t in[16] = {}, out[16] = {};
        pack<D>(*stage, 3, alpha, in, 0);
        tav_transform_rgb2mono_pixseq_scanline(m->weights, in, out, D, 1, alpha);
        unpack<D>(out, 0, 1, alpha, &g);
      }))
    return false;
  *dst = g;
  return true;
}

// The gray test of a colour with the destination's extra channels, as the bitmap roads' gray
// pass makes it: true for colour.
bool named_colour(const tav_converter* c, const tbc_color* out) {
  const tav_TransformGrayPreserve* gp = c->gray_preserve_transform;
  const int32_t format = gp ? gp->dst_format : c->dst_format;
  const float threshold = gp ? gp->gray_threshold : c->gray_threshold;
  tbc_color w = *out;
  bool colour = false;
  at_own_depth(&w, false, [&](auto d, tbc_color* x) {
    constexpr int D = decltype(d)::value;
    colour = tav_gray::is_colour<D>(ColourPx<D>{x}, format, c->dst_extra_chans, tav_gray::threshold<D>(threshold));
  });
  return colour;
}

// The spot step of the colour road: a colour of the table's key depth whose key samples equal
// an entry's key (tav-converter/tav_converter_spot.h).  1 replaced, 0 not a table colour, -1
// failed.
int spot_colour(const tav_converter* c, const tbc_color* s, tbc_color* out) {
  const spot_color_defn* d = c->spot_defn;
  const uint32_t n = tav_spot_key_values(d->type);
  if (uint32_t(s->bits) != d->key_bit_depth || n == 0 || s->count - s->has_alpha < int(n)) return 0;
  uint16_t key[4];
  for (uint32_t j = 0; j < n; ++j) key[j] = is_float(*s) ? tav_spot::code<32>(s->f[1 + j]) : s->v[1 + j];
  const tbc_color src = *s;  // out may be the source
  return tav_spot::replace(c, c->obj_type, key, src, out, COLOR_PATH);
}

bool unavailable(TER_Instance* err, int line, const char* what) {
  tav_error_record(err, 1, 4, COLOR_PATH, line, "%s are not available yet", what);
  return false;
}

// The colour operation of both kinds.  The pre-render one adds spot colours and pure-black
// preservation, and takes its gray settings from the gray-preserve record.
bool convert(tav_converter* c, tbc_color* src, tbc_color* dst, TER_Instance* err, int32_t* gray_result, bool pre) {
  if (!c || !src || !dst) return false;
  const bool in_place = src == dst;
  const transform_rgb2mono* m = c->rgb2mono_transform;
  tbc_color stage{};
  if (!in_place)
    black(c->dst_format, c->dst_bits, c->dst_alpha, c->dst_chans - c->dst_alpha + c->dst_extra_chans, 0, src, dst);
  if (m) black(c->src_format, c->dst_bits, c->dst_alpha, 3, 0, src, &stage);
  tbc_color* out = m ? &stage : dst;
  tbc_color* s = src;
  if (c->gamma_step) {
    tbc_color g = *src;
    gamma(c->gamma_step, &g);
    *dst = g;
    s = dst;
  }
  const tav_TransformGrayPreserve* gp = c->gray_preserve_transform;
  const tav_TransformBlackPreserve* bp = c->black_preserve_transform;
  // The stage after the source: the RGB stage ahead of an RGB-to-gray conversion.
  const int32_t stage_format = pre && gp ? gp->dst_format : m ? int32_t(TAV_CS_FORMAT_RGB) : c->dst_format;
  const float threshold = pre && gp ? gp->gray_threshold : c->gray_threshold;
  const int spot = pre && c->spot_defn ? spot_colour(c, s, out) : 0;
  if (spot < 0) return false;
  if (spot > 0) {
    // A table colour is tested as it comes out; it is not made neutral.
    if (c->gray_test && gray_result) *gray_result = is_gray(out, stage_format, threshold) ? 1 : 2;
  } else if (pre && bp && bp->active && bp->obj_type == TAV_OBJECT_TEXT && pure_black(s, bp->src_format)) {
    // Pure black text keeps its black without the colour transform.
    black(bp->dst_format, bp->dst_bits, bp->dst_alpha, bp->dst_chans - bp->dst_alpha + bp->dst_extra_chans, 0, s, out);
    if (bp->gray_test && gray_result) *gray_result = 1;
  } else {
    const bool gray_in = pre ? gp && gp->gray_preserve && (gp->src_format == 0 || pure_gray(s, gp->src_format))
                             : c->gray_preserve && pure_gray(s, c->src_format);
    if (c->base_transform) {
      if (!tav_transform_color(c->base_transform, s, out)) {
        tav_error_record(err, 1, 4, COLOR_PATH, __LINE__, "%s",
                         pre ? "Transform failed." : "Colour conversion failed.");
        return false;
      }
    } else if ((pre || m) && s != out) {
      // Without a colour transform the source is its own output (and its own RGB stage).
      TBC_color_copy(out, s);
    }
    if (gray_in) {
      if (!adjust(out, stage_format)) {
        TAV_ERROR(err, 1, 4, COLOR_PATH, "Grayscale adjustment failed.");
        return false;
      }
      if ((pre ? gp->gray_test : c->gray_test) && gray_result) *gray_result = 1;
    } else if (c->gray_test && gray_result) {
      *gray_result = is_gray(out, stage_format, threshold) ? 1 : 2;
    }
  }
  if (m && !rgb_to_gray(m, out, dst)) {
    TAV_ERROR(err, 1, 4, COLOR_PATH, "Colour conversion failed.");
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

bool tav_convert_color(tav_converter* c, tbc_color* src, tbc_color* dst, int32_t* gray_result) {
  if (!c || !c->ticket) return false;
  TER_Instance* err = c->ticket->err;
  if (!gray_result && c->gray_test) {
    TAV_ERROR(err, 1, 3, COLOR_PATH, "Grayscale testing return not provided.");
    return false;
  }
  if (!src || !dst || !colour_ok(src)) {
    TAV_ERROR(err, 1, 3, COLOR_PATH, "Invalid colour for conversion");
    return false;
  }
  if (!c->color_conv) return unavailable(err, __LINE__, "Colour operations of this converter");
  // In place with source extra channels, the colour operation must not overwrite the tints
  // that the extra channels read afterwards.
  tbc_color local_dst{};
  tbc_color* work = src == dst && c->src_extra_chans > 0 ? &local_dst : dst;
  tbc_color process{}, local_src;
  tbc_color* s = src;
  if (c->device_n_transform) {
    // The DeviceN inks become the process colour through the driver's tint transform; the
    // colour operation converts that colour.
    if (!tav_transform_device_n_color(c->device_n_transform, err, src, &process)) {
      TAV_ERROR(err, 1, 4, COLOR_PATH, "The device N color could not be converted");
      return false;
    }
    s = &process;
  }
  if (c->src_format == int32_t(TAV_CS_FORMAT_ALTERNATE)) {
    // CMY handled as CMYK: a black of 0 after the three inks (of the process colour after a
    // DeviceN step).
    if (s->count - s->has_alpha + 1 > capacity(s->bits)) {
      TAV_ERROR(err, 1, 3, COLOR_PATH, "Invalid colour for conversion");
      return false;
    }
    local_src = *s;
    const int k = local_src.count - local_src.has_alpha + 1;
    is_float(local_src) ? void(local_src.f[k] = 0.0f) : void(local_src.v[k] = 0);
    ++local_src.count;
    s = &local_src;
  }
  if (!c->color_conv(c, s, work, err, gray_result)) {
    TAV_ERROR(err, 1, 4, COLOR_PATH, "The color could not be converted");
    return false;
  }
  if ((c->dst_extra_chans > 0 || c->src_extra_chans > 0) && !c->device_n_transform) {
    const int base = c->dst_chans - c->dst_alpha;
    // Named colourants alone make a destination whose source has no colour channels.
    if (c->named_count > 0 && c->src_chans == c->src_alpha && !c->base_transform)
      *work = tav_gray::black_colour(int32_t(TAV_CS_FORMAT_OTHER), c->dst_bits, c->dst_alpha, base, 0, src);
    work->count = static_cast<uint16_t>(c->dst_chans + c->dst_extra_chans);
    for (int j = base + 1; j <= base + c->dst_extra_chans; ++j)
      is_float(*work) ? void(work->f[j] = 0.0f) : void(work->v[j] = 0);
    if (c->named_count > 0) {
      if (!tav_transform_named_colour_channels(c->named_transforms, c->named_count, src, c->src_chans - c->src_alpha,
                                               work))
        TAV_ERROR(err, 2, 4, COLOR_PATH, "Named transform initialised incorrectly or corrupted.");
      // The gray test looks at what the named colours made.
      if (c->gray_test && gray_result && named_colour(c, work)) *gray_result = 2;
    }
  }
  if (gray_result && c->gray_test && *gray_result == 0) *gray_result = 1;
  if (work != dst) *dst = *work;
  return true;
}

bool tav_simple_color_conversion(tav_converter* conv, tbc_color* src, tbc_color* dst, TER_Instance* err,
                                 int32_t* gray_result) {
  return convert(conv, src, dst, err, gray_result, false);
}

bool tav_pre_render_color_conversion(tav_converter* conv, tbc_color* src, tbc_color* dst, TER_Instance* err,
                                     int32_t* gray_result) {
  return convert(conv, src, dst, err, gray_result, true);
}

bool tav_converter_convert_named_color(tav_converter* c, const char* name, tbc_color* dst, uint8_t* found,
                                       int32_t* gray_result, float tint) {
  if (!c || !c->ticket) return false;
  tav_cticket* t = c->ticket;
  TER_Instance* err = t->err;
  if (!dst || !found) {
    TAV_ERROR(err, 1, 3, COLOR_PATH, "Named colour result is NULL");
    return false;
  }
  std::memset(dst, 0, sizeof *dst);
  *found = 0;
  CsdPointer* render = tav_resolve_csd(t->render_csd, 0);
  char root[32], prefix[32], suffix[32];
  if (!tav_strip_full_name_prefix_suffix(name, root, prefix, suffix)) {
    TAV_ERROR(err, 1, 3, COLOR_PATH, "Colour name is invalid.");
    return false;
  }
  const int base = c->dst_chans - c->dst_alpha;
  const bool fl = c->dst_bits == TBC_FLOAT_BITS;
  const uint16_t max = static_cast<uint16_t>(fl ? 0 : tav_gray::max_code(c->dst_bits));
  tav_transform* made = nullptr;
  int colorant = -1;
  for (int i = 0; render && render->cp_Csd && i < render->cp_Csd->csd_NumNamedChans && i < TAV_CSD_MAX_NAMED_CHANS; ++i)
    if (render->cp_ChannelNames[i] && std::strcmp(render->cp_ChannelNames[i], name) == 0) colorant = i;
  if (colorant >= 0 && base + colorant + 1 <= capacity(c->dst_bits)) {
    // A render colourant of that name at full tint.
    dst->bits = static_cast<uint8_t>(c->dst_bits);
    dst->has_alpha = c->dst_alpha;
    dst->count = static_cast<uint16_t>(base + c->dst_extra_chans + c->dst_alpha);
    fl ? void(dst->f[base + 1 + colorant] = 1.0f) : void(dst->v[base + 1 + colorant] = max);
    *found = 1;
  } else {
    if (!gray_result && c->gray_test) {
      TAV_ERROR(err, 1, 3, COLOR_PATH, "Grayscale testing parameter should not be NULL");
      return false;
    }
    const tav_transform* x = nullptr;
    if (c->kind == TAV_CONV_PRE_RENDER) {
      uint32_t index = 0;
      if (!tav_object_type_to_index(uint32_t(c->obj_type), &index)) {
        TAV_ERROR(err, 1, 3, COLOR_PATH, "Invalid converter type.");
        return false;
      }
      // The intent of the object type's named-colour input space (0 without one), and the named
      // family's simulation of the object type.
      const CsdPointer* input = tav_resolve_csd(t->named_family.defn[index].csd, 0);
      const uint32_t intent = input && input->cp_Csd ? input->cp_Csd->csd_DefaultIntent : 0;
      const simulation_family_defn* simf = t->simulation_families[TAV_CSD_FAMILY_NAMED];
      CsdPointer* sim = simf ? tav_resolve_csd(simf->defn[index].csd, 0) : nullptr;
      const int32_t sim_intent = simf ? int32_t(simf->defn[index].intent) : 0;
      uint8_t here = 0;
      for (uint32_t j = 0; j < t->named_profile_count && !here; ++j) {
        const tav_named_profile_info& info = t->named_profile_info[j];
        if (std::memcmp(info.prefix, prefix, 32) != 0 || std::memcmp(info.suffix, suffix, 32) != 0) continue;
        if (!tav_named_transform_create_filename(t, t->named_profile_paths[j], t->named_profile_use_device[j], root,
                                                 c->src_bits, 0, 0, 0, render, c->dst_format, intent, c->dst_bits,
                                                 c->dst_alpha, t->settings.render_premul, sim, sim_intent, 0, 0, &here,
                                                 &made))
          return false;
      }
      if (!made) return true;  // no profile holds the name
      x = made;
    } else if (c->kind == TAV_CONV_PRE_RENDER_OVERRIDE && c->override_named_transform) {
      x = c->override_named_transform;
    } else {
      TAV_ERROR(err, 1, 3, COLOR_PATH, "Invalid converter type.");
      return false;
    }
    const bool ok = tav_transform_named_color(x, root, dst, found);
    tav_transform_destroy(t, made);
    if (!ok) {
      std::memset(dst, 0, sizeof *dst);
      *found = 0;
      TAV_ERROR(err, 1, 4, COLOR_PATH, "The named color could not be converted");
      return false;
    }
    if (!*found) {
      std::memset(dst, 0, sizeof *dst);
      return true;
    }
  }
  tav_tint_named_color(c->dst_format, dst, tint);
  if (gray_result) *gray_result = named_colour(c, dst) ? 2 : 1;
  if (dst->has_alpha) fl ? void(dst->f[0] = 1.0f) : void(dst->v[0] = max);
  if (gray_result && c->gray_test && *gray_result == 0) *gray_result = 1;
  return true;
}

}  // extern "C"
