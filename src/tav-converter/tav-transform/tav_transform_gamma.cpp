// Gamma adjustment: the tables' allocation, holders and release; the gamma transform and its
// appliers.
#include "tav-converter/tav-transform/tav_transform_gamma.h"

#include <atomic>
#include <cstring>

#include "noncolorimetric/tnc.h"
#include "noncolorimetric/tnc_kernel.h"
#include "tav-converter/tav-transform-comp/tav-an/tav_an_gamma_build.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_memory.h"
#include "tuvo/tbc.h"

#define GAMMA_PATH "tav-kv/tav-converter/tav-transform/tav-transform-gamma"

namespace {

std::atomic_ref<int32_t> holders_of(gamma_table* t) { return std::atomic_ref<int32_t>(t->refcount); }

}  // namespace

extern "C" {

bool tav_allocate_gamma_table(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, gamma_table** out) {
  gamma_table* t = nullptr;
  if (inst && alloc && out)
    t = static_cast<gamma_table*>(tav_memory_calloc(alloc, inst->os, err, inst->log, sizeof(gamma_table)));
  if (!t) {
    TAV_ERROR(err, 1, 1, GAMMA_PATH, "Ref RGB gamma adjustment table allocation failed.");
    return false;
  }
  // No other thread can see the table yet; the store publishes it with its first holder.
  holders_of(t).store(1, std::memory_order_relaxed);
  *out = t;
  return true;
}

void tav_release_gamma_table(tav_instance* inst, tav_allocator* alloc, gamma_table* table) {
  if (!table) return;
  // The holder that takes the count from 1 to 0 is the only one left and frees the table; the
  // acquire side orders every earlier holder's reads before the free.
  if (holders_of(table).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (inst && alloc) tav_memory_free(alloc, inst->os, nullptr, inst->log, table);
}

void tav_keep_gamma_table(gamma_table* table) {
  if (table) holders_of(table).fetch_add(1, std::memory_order_relaxed);
}

int32_t tav_gamma_table_holders(const gamma_table* table) {
  return table ? std::atomic_ref<int32_t>(const_cast<gamma_table*>(table)->refcount).load(std::memory_order_acquire)
               : 0;
}

}  // extern "C"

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

// A straight sample corrected: the table entry brought back to the depth.
template <int D>
uint32_t plain(const uint16_t* L, uint32_t v) {
  return D == 16 ? L[index12<D>(v)] : static_cast<uint32_t>(L[index12<D>(v)] >> (16 - D));
}
inline float plain(const uint16_t* L, float v) { return static_cast<float>(L[index12(v)]) / 65535.0f; }

// A premultiplied sample: unpremultiplied by its alpha a, corrected, premultiplied by a again.
template <int D>
uint32_t premul(const uint16_t* L, uint32_t v, uint32_t a) {
  if constexpr (D == 8) {
    const uint32_t g = plain<8>(L, tbc_alpha_div_8[a * 256u + v]);
    const uint32_t t = g * a + 128u;
    return (t + (t >> 8)) >> 8;
  } else if constexpr (D == 16) {
    // v < a keeps every product below 2^32 (tbc_inverse[a] is 65535 x 65536 / a).
    const uint32_t u = v >= a ? 65535u : (v * tbc_inverse[a] + ((v * tbc_inverse_frac[a]) >> 16) + 0x8000u) >> 16;
    const uint32_t t = a * L[u >> 4] + 0x8000u;
    return ((t >> 16) + t) >> 16;
  } else {
    constexpr int cls = D == 1 ? 0 : D == 2 ? 1 : 2;
    const uint32_t u = static_cast<uint32_t>(tnc_bit_unpremul[cls][a][v]);
    return static_cast<uint32_t>(tnc_bit_premul[cls][a][plain<D>(L, u)]);
  }
}
inline float premul(const uint16_t* L, float v, float a) {
  if (a > 0.0f) return static_cast<float>(L[index12(v / a)]) / 65535.0f * a;
  return static_cast<float>(L[0]) / 65535.0f * a;
}

template <int D, typename V>
V corrected(const uint16_t* L, V v) {
  if constexpr (D == 32)
    return plain(L, v);
  else
    return plain<D>(L, v);
}
template <int D, typename V>
V corrected(const uint16_t* L, V v, V a) {
  if constexpr (D == 32)
    return premul(L, v, a);
  else
    return premul<D>(L, v, a);
}

// One row: `colours` samples a pixel, D bits apart, read from s and written to d.  With
// Premul each pixel's alpha is read at a before its colours are written; with `copy` it is
// then written after the colours (the interleaved layout).
template <int D, bool Premul>
void row(const uint16_t* L, const uint8_t* src, Walk s, uint8_t* dst, Walk d, const uint8_t* alpha, Walk a,
         int32_t colours, bool copy, int32_t pixels) {
  using S = Sample<D>;
  using V = decltype(S::read(src, 0));
  for (int64_t j = 0; j < pixels; ++j) {
    const int64_t sp = s.at(j), dp = d.at(j);
    const V av = Premul || copy ? S::read(alpha, a.at(j)) : V{};
    for (int64_t c = 0; c < colours; ++c) {
      const V v = S::read(src, sp + c * D);
      if constexpr (Premul)
        S::write(dst, dp + c * D, corrected<D>(L, v, av));
      else
        S::write(dst, dp + c * D, corrected<D>(L, v));
    }
    if (copy) S::write(dst, dp + int64_t(colours) * D, av);
  }
}

// A row at a depth; false for a depth that no applier serves.
bool run_row(int32_t depth, bool premultiplied, const uint16_t* L, const uint8_t* src, Walk s, uint8_t* dst, Walk d,
             const uint8_t* alpha, Walk a, int32_t colours, bool copy, int32_t pixels) {
  return with_depth(depth, [&](auto D) {
    if (premultiplied)
      row<D(), true>(L, src, s, dst, d, alpha, a, colours, copy, pixels);
    else
      row<D(), false>(L, src, s, dst, d, alpha, a, colours, copy, pixels);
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

}  // namespace

extern "C" {

bool tav_transform_create_gamma(tav_cticket* ticket, tav_transform* base, tav_transform* const* attr,
                                gamma_table* const srgb_tables[4], gamma_table* const power_tables[4],
                                int32_t src_format, int32_t obj_type, uint8_t premul, TransformGamma** out) {
  if (!ticket || !out) return false;
  uint32_t index = 0;
  if (obj_type < 0 || !tav_object_type_to_index(static_cast<uint32_t>(obj_type), &index)) {
    TAV_ERROR(ticket->err, 1, 3, GAMMA_PATH, "Invalid object type for gamma transform");
    return false;
  }
  tav_instance* inst = ticket->instance;
  auto* g = static_cast<TransformGamma*>(
      tav_memory_calloc(ticket->allocator, inst->os, ticket->err, inst->log, sizeof(TransformGamma)));
  if (!g) {
    TAV_ERROR(ticket->err, 1, 1, GAMMA_PATH, "TransformGamma could not be allocated");
    return false;
  }
  g->base.kind = TAV_TRANSFORM_KIND_GAMMA;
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
    tav_memory_free(ticket->allocator, inst->os, ticket->err, inst->log, g);
    *out = nullptr;
    return true;
  }
  tav_keep_gamma_table(table);
  g->table = table;
  *out = g;
  return true;
}

void tav_transform_destroy_gamma(tav_cticket* ticket, TransformGamma* gamma) {
  if (!ticket || !gamma) return;
  tav_instance* inst = ticket->instance;
  tav_release_gamma_table(inst, ticket->allocator, gamma->table);
  gamma->table = nullptr;
  tav_memory_free(ticket->allocator, inst->os, ticket->err, inst->log, gamma);
}

bool tav_transform_gamma_pixseq_scanline(const uint16_t* lut16, const uint8_t* src, uint8_t* dst, int32_t depth,
                                         int32_t colour_channels, uint8_t alpha, int32_t pixels) {
  if (!lut16 || !src || colour_channels < 1) return false;
  const bool copy = alpha != 0;
  const int64_t pixel = int64_t(colour_channels + (copy ? 1 : 0)) * depth;
  return run_row(depth, false, lut16, src, Walk{0, pixel}, dst ? dst : const_cast<uint8_t*>(src), Walk{0, pixel}, src,
                 Walk{int64_t(colour_channels) * depth, pixel}, colour_channels, copy, pixels);
}

bool tav_transform_gamma_pixseq_scanline_premul(const uint16_t* lut16, const uint8_t* src, uint8_t* dst, int32_t depth,
                                                int32_t colour_channels, int32_t pixels) {
  if (!lut16 || !src || colour_channels < 1) return false;
  const int64_t pixel = int64_t(colour_channels + 1) * depth;
  return run_row(depth, true, lut16, src, Walk{0, pixel}, dst ? dst : const_cast<uint8_t*>(src), Walk{0, pixel}, src,
                 Walk{int64_t(colour_channels) * depth, pixel}, colour_channels, true, pixels);
}

bool tav_transform_gamma_pixseq_bitmap(const TransformGamma* gamma, uint8_t* src, uint8_t* dst, int32_t src_row_stride,
                                       int32_t dst_row_stride, int32_t width, int32_t rows, int32_t depth,
                                       int32_t channels, uint8_t alpha) {
  if (!gamma || !gamma->table || !src) return false;
  const bool with_alpha = alpha != 0;
  const int32_t colours = channels - (with_alpha ? 1 : 0);
  if (!depth_served(depth) || colours < 1) return false;
  if (!dst) dst = src;
  const uint16_t* L = gamma->table->lut16;
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* s = row_at(src, r, src_row_stride);
    uint8_t* d = row_at(dst, r, dst_row_stride);
    if (gamma->premul && with_alpha)
      tav_transform_gamma_pixseq_scanline_premul(L, s, d, depth, colours, width);
    else
      tav_transform_gamma_pixseq_scanline(L, s, d, depth, colours, alpha, width);
  }
  return true;
}

bool tav_transform_gamma_planar_scanline(const uint16_t* lut16, const uint8_t* src, int32_t src_bit_offset,
                                         int32_t src_step, uint8_t* dst, int32_t dst_bit_offset, int32_t dst_step,
                                         int32_t depth, int32_t pixels) {
  if (!lut16 || !src) return false;
  if (!dst) {
    dst = const_cast<uint8_t*>(src);
    dst_bit_offset = src_bit_offset;
    dst_step = src_step;
  }
  return run_row(depth, false, lut16, src, Walk{src_bit_offset, src_step}, dst, Walk{dst_bit_offset, dst_step}, src,
                 Walk{0, 0}, 1, false, pixels);
}

bool tav_transform_gamma_planar_scanline_premul(const uint16_t* lut16, const uint8_t* src, int32_t src_bit_offset,
                                                int32_t src_step, uint8_t* dst, int32_t dst_bit_offset,
                                                int32_t dst_step, const uint8_t* alpha, int32_t alpha_bit_offset,
                                                int32_t alpha_step, int32_t depth, int32_t pixels) {
  if (!lut16 || !src || !alpha) return false;
  if (!dst) {
    dst = const_cast<uint8_t*>(src);
    dst_bit_offset = src_bit_offset;
    dst_step = src_step;
  }
  return run_row(depth, true, lut16, src, Walk{src_bit_offset, src_step}, dst, Walk{dst_bit_offset, dst_step}, alpha,
                 Walk{alpha_bit_offset, alpha_step}, 1, false, pixels);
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
  const uint16_t* L = gamma->table->lut16;
  // A destination plane that is missing is the source plane itself.
  const auto target = [&](int32_t c, int64_t r, int32_t* offset, int32_t* step) {
    if (!out.planes[c]) {
      *offset = in.bit_offsets[c];
      *step = in.pixel_steps[c];
      return row_at(in.planes[c], r, in.row_stride);
    }
    *offset = out.bit_offsets[c];
    *step = out.pixel_steps[c];
    return row_at(out.planes[c], r, out.row_stride);
  };
  for (int32_t c = 0; c < colours; ++c) {
    for (int64_t r = 0; r < rows; ++r) {
      int32_t offset = 0, step = 0;
      uint8_t* d = target(c, r, &offset, &step);
      const uint8_t* s = row_at(in.planes[c], r, in.row_stride);
      if (premultiplied)
        tav_transform_gamma_planar_scanline_premul(L, s, in.bit_offsets[c], in.pixel_steps[c], d, offset, step,
                                                   row_at(in.planes[colours], r, in.row_stride),
                                                   in.bit_offsets[colours], in.pixel_steps[colours], depth, width);
      else
        tav_transform_gamma_planar_scanline(L, s, in.bit_offsets[c], in.pixel_steps[c], d, offset, step, depth, width);
    }
  }
  // The alpha samples travel unchanged: a destination alpha plane of its own receives them.
  const int32_t a = colours;
  const bool same_alpha =
      !out.planes[a] || (out.planes[a] == in.planes[a] && out.bit_offsets[a] == in.bit_offsets[a] &&
                         out.pixel_steps[a] == in.pixel_steps[a] && out.row_stride == in.row_stride);
  if (with_alpha && !same_alpha) {
    for (int64_t r = 0; r < rows; ++r)
      copy_plane_row(depth, row_at(in.planes[a], r, in.row_stride), Walk{in.bit_offsets[a], in.pixel_steps[a]},
                     row_at(out.planes[a], r, out.row_stride), Walk{out.bit_offsets[a], out.pixel_steps[a]}, width);
  }
  return true;
}

}  // extern "C"
