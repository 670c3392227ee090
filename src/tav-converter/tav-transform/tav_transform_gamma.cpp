// Gamma adjustment: the gamma transform and its appliers.
#include "tav-converter/tav-transform/tav_transform_gamma.h"

#include <cstring>

#include "noncolorimetric/tnc.h"
#include "noncolorimetric/tnc_kernel.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an_gamma_build.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_memory.h"
#include "tuvo/tbc.h"

#define GAMMA_PATH "tav-kv/tav-converter/tav-transform/tav-transform-gamma"

// ---------------------------------------------------------------------------------------
// The gamma transform.

using tav_sample::Sample;
using tav_sample::Walk;
using tav_sample::with_depth;

namespace {

// The 12-bit index of a code.  Sub-byte codes fill the 12 bits by replication (the code
// shifted to the top, then ORed with itself shifted down by D, 2D, 4D ...), which is the code
// times 4095 / (2^D - 1); 8-bit codes replicate their top nibble; 16-bit codes drop four bits;
// floats take trunc(v x 4096), saturated to 0..4095 with NaN giving 0.
template <int D>
uint32_t index12(uint32_t v) {
  if constexpr (D == 1) return v * 4095u;
  if constexpr (D == 2) return v * 1365u;
  if constexpr (D == 4) return v * 273u;
  if constexpr (D == 8) return (v << 4) | (v >> 4);
  if constexpr (D == 16) return v >> 4;
}
inline uint32_t index12(float v) { return static_cast<uint32_t>(tnc::sat_f2i(v * 4096.0f, 4095)); }

// The curve of one call: the 16-bit table, and what is derived from it once per call so that
// each sample costs one look-up: the 8-bit results by 8-bit code, and for floats the entries
// divided by 65535 (the same quotients the division of each sample gives, so the same bits).
struct Curve {
  const uint16_t* L;
  uint8_t byte[256];
  const float* real = nullptr;  // null: each float sample divides its own entry
  float real_store[4096];
  // `samples` is the number of colour samples of the call: a float table pays for itself only
  // when more samples than entries are corrected.
  Curve(const uint16_t* lut, int32_t depth, int64_t samples) : L(lut) {
    if (depth == 8)
      for (uint32_t v = 0; v < 256; ++v) byte[v] = static_cast<uint8_t>(L[index12<8>(v)] >> 8);
    if (depth == 32 && samples > 4096) {
      for (int i = 0; i < 4096; ++i) real_store[i] = static_cast<float>(L[i]) / 65535.0f;
      real = real_store;
    }
  }
  float entry(uint32_t i) const { return real ? real[i] : static_cast<float>(L[i]) / 65535.0f; }
};

// A straight sample corrected: the table entry brought back to the depth.
template <int D>
uint32_t plain(const Curve& cv, uint32_t v) {
  if constexpr (D == 8) return cv.byte[v];
  if constexpr (D == 16) return cv.L[v >> 4];
  if constexpr (D < 8) return static_cast<uint32_t>(cv.L[index12<D>(v)] >> (16 - D));
}
inline float plain(const Curve& cv, float v) { return cv.entry(index12(v)); }

// A premultiplied sample: unpremultiplied by its alpha a, corrected, premultiplied by a again.
template <int D>
uint32_t premul(const Curve& cv, uint32_t v, uint32_t a) {
  if constexpr (D == 8) {
    const uint32_t g = cv.byte[tbc_alpha_div_8[a * 256u + v]];
    const uint32_t t = g * a + 128u;
    return (t + (t >> 8)) >> 8;
  } else if constexpr (D == 16) {
    // v < a keeps every product below 2^32 (tbc_inverse[a] is 65535 x 65536 / a).
    const uint32_t u = v >= a ? 65535u : (v * tbc_inverse[a] + ((v * tbc_inverse_frac[a]) >> 16) + 0x8000u) >> 16;
    const uint32_t t = a * cv.L[u >> 4] + 0x8000u;
    return ((t >> 16) + t) >> 16;
  } else {
    constexpr int cls = D == 1 ? 0 : D == 2 ? 1 : 2;
    const uint32_t u = static_cast<uint32_t>(tnc_bit_unpremul[cls][a][v]);
    return static_cast<uint32_t>(tnc_bit_premul[cls][a][plain<D>(cv, u)]);
  }
}
inline float premul(const Curve& cv, float v, float a) {
  if (a > 0.0f) return cv.entry(index12(v / a)) * a;
  return cv.entry(0) * a;
}

template <int D, typename V>
V corrected(const Curve& cv, V v) {
  if constexpr (D == 32)
    return plain(cv, v);
  else
    return plain<D>(cv, v);
}
template <int D, typename V>
V corrected(const Curve& cv, V v, V a) {
  if constexpr (D == 32)
    return premul(cv, v, a);
  else
    return premul<D>(cv, v, a);
}

// Rows of whole-byte samples whose every sample starts on a byte: byte pointers and steps.
template <int D, bool Premul>
void row_bytes(const Curve& cv, const uint8_t* src, Walk s, uint8_t* dst, Walk d, const uint8_t* alpha, Walk a,
               int32_t colours, bool copy, int32_t pixels) {
  using S = Sample<D>;
  using V = decltype(S::read(src, 0));
  constexpr int64_t B = D / 8;
  const uint8_t* sp = src + s.first / 8;
  uint8_t* dp = dst + d.first / 8;
  const uint8_t* ap = alpha + a.first / 8;
  const int64_t ss = s.step / 8, ds = d.step / 8, as = a.step / 8;
  if (!Premul && !copy && ss == colours * B && ds == colours * B) {
    // Packed colour samples only: one run of samples.
    const int64_t n = int64_t(colours) * pixels;
    for (int64_t i = 0; i < n; ++i) S::write(dp, i * D, corrected<D>(cv, S::read(sp, i * D)));
    return;
  }
  for (int64_t j = 0; j < pixels; ++j, sp += ss, dp += ds, ap += as) {
    const V av = Premul || copy ? S::read(ap, 0) : V{};
    for (int64_t c = 0; c < colours; ++c) {
      const V v = S::read(sp, c * D);
      if constexpr (Premul)
        S::write(dp, c * D, corrected<D>(cv, v, av));
      else
        S::write(dp, c * D, corrected<D>(cv, v));
    }
    if (copy) S::write(dp, int64_t(colours) * D, av);
  }
}

// One row: `colours` samples a pixel, D bits apart, read from s and written to d.  With
// Premul each pixel's alpha is read at a before its colours are written; with `copy` it is
// then written after the colours (the interleaved layout).
template <int D, bool Premul>
void row(const Curve& cv, const uint8_t* src, Walk s, uint8_t* dst, Walk d, const uint8_t* alpha, Walk a,
         int32_t colours, bool copy, int32_t pixels) {
  if constexpr (D >= 8) {
    if (((s.first | s.step | d.first | d.step | a.first | a.step) & 7) == 0)
      return row_bytes<D, Premul>(cv, src, s, dst, d, alpha, a, colours, copy, pixels);
  }
  using S = Sample<D>;
  using V = decltype(S::read(src, 0));
  for (int64_t j = 0; j < pixels; ++j) {
    const int64_t sp = s.at(j), dp = d.at(j);
    const V av = Premul || copy ? S::read(alpha, a.at(j)) : V{};
    for (int64_t c = 0; c < colours; ++c) {
      const V v = S::read(src, sp + c * D);
      if constexpr (Premul)
        S::write(dst, dp + c * D, corrected<D>(cv, v, av));
      else
        S::write(dst, dp + c * D, corrected<D>(cv, v));
    }
    if (copy) S::write(dst, dp + int64_t(colours) * D, av);
  }
}

// A row at a depth; false for a depth that no applier serves.
bool run_row(int32_t depth, bool premultiplied, const Curve& cv, const uint8_t* src, Walk s, uint8_t* dst, Walk d,
             const uint8_t* alpha, Walk a, int32_t colours, bool copy, int32_t pixels) {
  return with_depth(depth, [&](auto D) {
    if (premultiplied)
      row<D(), true>(cv, src, s, dst, d, alpha, a, colours, copy, pixels);
    else
      row<D(), false>(cv, src, s, dst, d, alpha, a, colours, copy, pixels);
  });
}

bool depth_served(int32_t depth) {
  return with_depth(depth, [](auto) {});
}

// Copies one plane row of samples unchanged (the alpha plane of an out-of-place bitmap).
void copy_plane_row(int32_t depth, const uint8_t* src, Walk s, uint8_t* dst, Walk d, int32_t pixels) {
  with_depth(depth, [&](auto D) {
    for (int64_t j = 0; j < pixels; ++j) Sample<D()>::write(dst, d.at(j), Sample<D()>::read(src, s.at(j)));
  });
}

template <typename P>
P* row_at(P* base, int64_t r, int32_t stride) {
  return base + r * stride;
}

// One interleaved row: colours corrected, the alpha sample (after them) read for the
// premultiplied rule or copied.
bool interleaved_row(const Curve& cv, int32_t depth, bool premultiplied, bool alpha, const uint8_t* src, uint8_t* dst,
                     int32_t colours, int32_t pixels) {
  const int64_t pixel = int64_t(colours + (alpha ? 1 : 0)) * depth;
  return run_row(depth, premultiplied, cv, src, Walk{0, pixel}, dst ? dst : const_cast<uint8_t*>(src), Walk{0, pixel},
                 src, Walk{int64_t(colours) * depth, pixel}, colours, alpha, pixels);
}

// One plane row; `alpha` null for straight samples.
bool plane_row(const Curve& cv, int32_t depth, const uint8_t* src, Walk s, uint8_t* dst, Walk d, const uint8_t* alpha,
               Walk a, int32_t pixels) {
  if (!dst) {
    dst = const_cast<uint8_t*>(src);
    d = s;
  }
  return run_row(depth, alpha != nullptr, cv, src, s, dst, d, alpha ? alpha : src, a, 1, false, pixels);
}

}  // namespace

extern "C" {

bool tav_transform_create_gamma(tav_cticket* ticket, tav_transform* base, tav_transform* const* attr,
                                gamma_table* const srgb_tables[4], gamma_table* const power_tables[4],
                                int32_t src_format, int32_t obj_type, uint8_t premul, TransformGamma** out) {
  if (!ticket || !out) return false;
  uint32_t index = 0;
  if (!tav_special::object_index(ticket, obj_type, GAMMA_PATH, __LINE__, "Invalid object type for gamma transform",
                                 &index))
    return false;
  auto* g = tav_special::new_record<TransformGamma>(ticket, TAV_TRANSFORM_KIND_GAMMA, GAMMA_PATH, __LINE__,
                                                    "TransformGamma could not be allocated");
  if (!g) return false;
  g->obj_type = obj_type;
  g->premul = premul ? 1 : 0;

  gamma_table* srgb = srgb_tables ? srgb_tables[index] : nullptr;
  bool attached = false;
  tav_transform* offered[5] = {base};
  for (int i = 0; attr && i < 4; ++i) offered[i + 1] = attr[i];
  for (tav_transform* t : offered) {
    uint8_t took = 0;
    tav_set_pre_gamma_srgb_table(t, srgb, &took);
    attached = attached || took;
  }
  gamma_table* table = attached                                          ? srgb
                       : src_format == TAV_CS_FORMAT_RGB && power_tables ? power_tables[index]
                                                                         : nullptr;
  if (!table) {
    // Nothing to apply: the converter goes without a gamma transform.
    tav_special::free_record(ticket, g);
    *out = nullptr;
    return true;
  }
  tav_keep_gamma_table(table);
  g->table = table;
  g->in_first_stage = attached ? 1 : 0;
  *out = g;
  return true;
}

void tav_transform_destroy_gamma(tav_cticket* ticket, TransformGamma* gamma) {
  if (!ticket || !gamma) return;
  tav_release_gamma_table(ticket->instance, ticket->allocator, gamma->table);
  gamma->table = nullptr;
  tav_special::free_record(ticket, gamma);
}

bool tav_transform_gamma_pixseq_scanline(const uint16_t* lut16, const uint8_t* src, uint8_t* dst, int32_t depth,
                                         int32_t colour_channels, uint8_t alpha, int32_t pixels) {
  if (!lut16 || !src || colour_channels < 1 || !depth_served(depth)) return false;
  const Curve cv(lut16, depth, int64_t(colour_channels) * pixels);
  return interleaved_row(cv, depth, false, alpha != 0, src, dst, colour_channels, pixels);
}

bool tav_transform_gamma_pixseq_scanline_premul(const uint16_t* lut16, const uint8_t* src, uint8_t* dst, int32_t depth,
                                                int32_t colour_channels, int32_t pixels) {
  if (!lut16 || !src || colour_channels < 1 || !depth_served(depth)) return false;
  const Curve cv(lut16, depth, int64_t(colour_channels) * pixels);
  return interleaved_row(cv, depth, true, true, src, dst, colour_channels, pixels);
}

bool tav_transform_gamma_pixseq_bitmap(const TransformGamma* gamma, uint8_t* src, uint8_t* dst, int32_t src_row_stride,
                                       int32_t dst_row_stride, int32_t width, int32_t rows, int32_t depth,
                                       int32_t channels, uint8_t alpha) {
  if (!gamma || !gamma->table || !src) return false;
  const bool with_alpha = alpha != 0;
  const int32_t colours = channels - (with_alpha ? 1 : 0);
  if (!depth_served(depth) || colours < 1) return false;
  if (!dst) dst = src;
  const Curve cv(gamma->table->lut16, depth, int64_t(colours) * width * rows);
  for (int64_t r = 0; r < rows; ++r)
    interleaved_row(cv, depth, gamma->premul && with_alpha, with_alpha, row_at(src, r, src_row_stride),
                    row_at(dst, r, dst_row_stride), colours, width);
  return true;
}

bool tav_transform_gamma_planar_scanline(const uint16_t* lut16, const uint8_t* src, int32_t src_bit_offset,
                                         int32_t src_step, uint8_t* dst, int32_t dst_bit_offset, int32_t dst_step,
                                         int32_t depth, int32_t pixels) {
  if (!lut16 || !src || !depth_served(depth)) return false;
  const Curve cv(lut16, depth, pixels);
  return plane_row(cv, depth, src, Walk{src_bit_offset, src_step}, dst, Walk{dst_bit_offset, dst_step}, nullptr,
                   Walk{0, 0}, pixels);
}

bool tav_transform_gamma_planar_scanline_premul(const uint16_t* lut16, const uint8_t* src, int32_t src_bit_offset,
                                                int32_t src_step, uint8_t* dst, int32_t dst_bit_offset,
                                                int32_t dst_step, const uint8_t* alpha, int32_t alpha_bit_offset,
                                                int32_t alpha_step, int32_t depth, int32_t pixels) {
  if (!lut16 || !src || !alpha || !depth_served(depth)) return false;
  const Curve cv(lut16, depth, pixels);
  return plane_row(cv, depth, src, Walk{src_bit_offset, src_step}, dst, Walk{dst_bit_offset, dst_step}, alpha,
                   Walk{alpha_bit_offset, alpha_step}, pixels);
}

bool tav_transform_gamma_planar_bitmap(const TransformGamma* gamma, const tav_planar_road_record* record, int32_t width,
                                       int32_t rows, int32_t depth, int32_t channels, uint8_t alpha) {
  if (!gamma || !gamma->table || !record) return false;
  const bool with_alpha = alpha != 0;
  const int32_t colours = channels - (with_alpha ? 1 : 0);
  const bool premultiplied = gamma->premul && with_alpha;
  if (!depth_served(depth) || colours < 1 || channels > TAV_TC_MAX_PLANES) return false;
  const tav_plane_table& in = record->stage_in;
  const tav_plane_table& out = record->stage_out;
  for (int32_t c = 0; c < channels; ++c)
    if (!in.planes[c]) return false;
  const Curve cv(gamma->table->lut16, depth, int64_t(colours) * width * rows);
  for (int32_t c = 0; c < colours; ++c) {
    // A destination plane that is missing is the source plane itself.
    const bool apart = out.planes[c] != nullptr;
    const Walk s{in.bit_offsets[c], in.pixel_steps[c]};
    const Walk d = apart ? Walk{out.bit_offsets[c], out.pixel_steps[c]} : s;
    const Walk a = premultiplied ? Walk{in.bit_offsets[colours], in.pixel_steps[colours]} : Walk{0, 0};
    for (int64_t r = 0; r < rows; ++r) {
      const uint8_t* sp = row_at(in.planes[c], r, in.row_stride);
      uint8_t* dp = apart ? row_at(out.planes[c], r, out.row_stride) : const_cast<uint8_t*>(sp);
      plane_row(cv, depth, sp, s, dp, d, premultiplied ? row_at(in.planes[colours], r, in.row_stride) : nullptr, a,
                width);
    }
  }
  // The alpha samples travel unchanged: a destination alpha plane of its own receives them.
  if (!with_alpha) return true;
  const int32_t a = colours;
  const bool same_alpha =
      !out.planes[a] || (out.planes[a] == in.planes[a] && out.bit_offsets[a] == in.bit_offsets[a] &&
                         out.pixel_steps[a] == in.pixel_steps[a] && out.row_stride == in.row_stride);
  for (int64_t r = 0; !same_alpha && r < rows; ++r)
    copy_plane_row(depth, row_at(in.planes[a], r, in.row_stride), Walk{in.bit_offsets[a], in.pixel_steps[a]},
                   row_at(out.planes[a], r, out.row_stride), Walk{out.bit_offsets[a], out.pixel_steps[a]}, width);
  return true;
}

}  // extern "C"
