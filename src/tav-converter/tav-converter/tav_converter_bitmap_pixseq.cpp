// The pixel-interleaved bitmap road: the whole-bitmap driver with its row road, the simple
// bitmap operation, and the by-scanline operation with its chunks, runs and gray pass.
#include "tav-converter/tav-converter/tav_converter_bitmap_pixseq.h"

#include <algorithm>
#include <cstring>

#include "tav-converter/tav-converter/tav_converter_gray.h"
#include "tav-converter/tav-transform/tav_transform_attr_mapping.h"
#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-converter/tav-transform/tav_transform_preserve.h"
#include "tav-converter/tav-transform/tav_transform_rgb2mono.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"

#define PIXSEQ_PATH "tav-kv/tav-converter/tav-converter/tav-converter-bitmap-pixseq"

using tav_gray::value_t;

namespace {

constexpr int64_t kChunk = TAV_PIXSEQ_CHUNK;

TER_Instance* err_of(const tav_converter* c) { return c->ticket->err; }

int64_t src_pixel_bits(const tav_converter* c) { return int64_t{c->src_chans + c->src_extra_chans} * c->src_bits; }
int64_t dst_pixel_bits(const tav_converter* c) { return int64_t{c->dst_chans + c->dst_extra_chans} * c->dst_bits; }
// The pixel that the colour transforms write: the RGB stage ahead of an RGB-to-gray step.
int64_t stage_pixel_bits(const tav_converter* c) {
  if (!c->rgb2mono_transform) return dst_pixel_bits(c);
  return int64_t{3 + c->dst_alpha + c->dst_extra_chans} * c->dst_bits;
}
int64_t row_size(int64_t pixel_bits, int32_t width) { return (pixel_bits * width + 7) / 8; }
int64_t size_of(int64_t stride) { return stride < 0 ? -stride : stride; }

// Blocks of the ticket's allocator record, taken and given under the allocator semaphore.  A
// failure is recorded after the memory guard's own codes when the semaphore was the cause.
uint8_t* allocate(const tav_converter* c, int64_t bytes) {
  tav_cticket* t = c->ticket;
  auto* p = static_cast<uint8_t*>(
      tav_memory_calloc(t->allocator, t->instance->os, t->err, t->instance->log, static_cast<size_t>(bytes)));
  if (!p) TAV_ERROR(t->err, 1, 1, PIXSEQ_PATH, "Unable to allocate memory for temporary image buffer");
  return p;
}
void release(const tav_converter* c, void* p) {
  tav_cticket* t = c->ticket;
  if (p) tav_memory_free(t->allocator, t->instance->os, t->err, t->instance->log, p);
}

bool unavailable(const tav_converter* c, int line, const char* what) {
  tav_error_record(err_of(c), 1, 4, PIXSEQ_PATH, line, "%s are not available yet", what);
  return false;
}

// Pure-black preservation of text: the converter's black-preserve record, when it has one.
const tav_TransformBlackPreserve* text_black(const tav_converter* c) {
  const tav_TransformBlackPreserve* bp = c->black_preserve_transform;
  return bp && bp->active && bp->obj_type == int32_t(TAV_OBJECT_TEXT) ? bp : nullptr;
}

// Whether the components of T must park the alpha of a run in the alpha scratch.
bool needs_alpha(const tav_converter* c, const tav_transform* t, bool in_place, bool need_intermediate) {
  if (t->alpha_through) return true;
  if (t->engine_comp == -1 || !t->comps[0] || t->comps[0]->in_alpha == 0) return false;
  if (!in_place && (need_intermediate || !t->comps[1])) return false;
  return c->src_chans != c->dst_chans || c->src_bits != c->dst_bits || (c->src_bits != 8 && c->src_bits != 16) ||
         c->src_extra_chans > 0;
}

// ---- the gray pass -----------------------------------------------------------------------

template <int D>
void gray_pass(const tav_TransformGrayPreserve* gp, uint8_t* dst, int64_t pos, int32_t count, const uint8_t* mask,
               int32_t* gray_result) {
  const int64_t step = int64_t{gp->dst_chans + gp->dst_extra_chans} * D;
  const value_t<D> t = tav_gray::threshold<D>(gp->gray_threshold);
  const int32_t format = gp->dst_format, extra = gp->dst_extra_chans;
  const bool keep = gp->gray_preserve && mask, test = gp->gray_test && gray_result;
  if (keep && test) {
    // A pixel whose source is not neutral counts as colour.
    for (int32_t i = 0; i < count; ++i, pos += step) {
      const tav_gray::Interleaved<D> px{dst, pos};
      if (mask[i] != 0xFF) {
        *gray_result = 2;
        continue;
      }
      tav_gray::adjust<D>(px, format);
      if (*gray_result != 2 && tav_gray::is_colour<D>(px, format, extra, t)) *gray_result = 2;
    }
  } else if (keep) {
    for (int32_t i = 0; i < count; ++i, pos += step)
      if (mask[i] == 0xFF) tav_gray::adjust<D>(tav_gray::Interleaved<D>{dst, pos}, format);
  } else if (test) {
    for (int32_t i = 0; i < count && *gray_result != 2; ++i, pos += step)
      if (tav_gray::is_colour<D>(tav_gray::Interleaved<D>{dst, pos}, format, extra, t)) *gray_result = 2;
  }
}

// ---- the chunk operation -----------------------------------------------------------------

// An attribute value of `bits` bits (1, 2, 4, 8 or 16) at bit pos.
uint32_t attribute(const uint8_t* attr, int64_t pos, int32_t bits) {
  uint32_t v = 0;
  tav_sample::with_depth(bits, [&](auto d) {
    constexpr int D = decltype(d)::value;
    if constexpr (D != 32) v = tav_sample::Sample<D>::read(attr, pos);
  });
  return v;
}

// Pure black of the destination format over pixel i of the destination, with the source
// pixel's alpha and the extra channels cleared.
template <int SD>
void write_black(const tav_converter* c, const tav_TransformBlackPreserve* bp, const tav_gray::Interleaved<SD>& px,
                 uint8_t* dst, int64_t pos) {
  tbc_color a{};
  a.bits = static_cast<uint8_t>(SD);
  a.has_alpha = c->src_alpha;
  if (c->src_alpha) {
    const int j = c->src_chans - c->src_alpha + c->src_extra_chans;
    if constexpr (SD == 32)
      a.f[0] = px.get(j);
    else
      a.v[0] = static_cast<uint16_t>(px.get(j));
  }
  const tbc_color k = tav_gray::black_colour(bp->dst_format, bp->dst_bits, bp->dst_alpha, bp->dst_chans - bp->dst_alpha,
                                             bp->dst_extra_chans, &a);
  tav_sample::with_depth(bp->dst_bits, [&](auto d) {
    constexpr int D = decltype(d)::value;
    tav_gray::pack<D>(k, k.count - k.has_alpha, k.has_alpha != 0, dst, pos);
  });
}

template <int SD>
bool chunk(tav_converter* c, uint8_t* src, uint8_t* dst, const uint8_t* attr, int64_t sb, int64_t db, int32_t ab,
           int32_t count, uint8_t* inter, int64_t ib, uint8_t* alpha, uint8_t* mask, int32_t* gray_result) {
  const tav_attr_mapping_set* set = c->attr_mapping;
  int32_t n = 0;
  if (set) {
    n = set->map[0] & 0x3F;
    if (n > 16) {
      TAV_ERROR(err_of(c), 1, 3, PIXSEQ_PATH, "Attribute map has more than 16 significant bits");
      return false;
    }
    if (!attr) {
      TAV_ERROR(err_of(c), 1, 3, PIXSEQ_PATH, "Attribute plane missing");
      return false;
    }
  }
  const uint32_t low = n <= 8 ? tav_low_bits_8[n] : tav_low_bits_16[n];
  const tav_TransformBlackPreserve* bp = text_black(c);
  const int samples = c->src_chans - c->src_alpha + c->src_extra_chans;
  // The run: pixels first .. first + len - 1 of one object type; first + len is the pixel now.
  int64_t first = 0, len = 0;
  int32_t type = int32_t(TAV_OBJECT_GRAPHICS);
  auto flush = [&]() {
    if (len == 0) return true;
    const int64_t s = first * sb, d = first * db, i = first * ib;
    const bool ok =
        tav_converter_pixseq_buffer(c, type, src + s / 8, int32_t(s & 7), dst + d / 8, int32_t(d & 7), inter + i / 8,
                                    int32_t(i & 7), mask ? mask + first : nullptr, alpha, gray_result, int32_t(len));
    first += len;
    len = 0;
    return ok;
  };
  for (int64_t i = 0; i < count; ++i) {
    const tav_gray::Interleaved<SD> px{src, i * sb};
    int32_t t = int32_t(TAV_OBJECT_GRAPHICS);
    uint32_t flags = 0x80;  // without a map every pixel is tested
    if (set) {
      const uint8_t entry = set->map[1 + (attribute(attr, i * ab, ab) & low)];
      t = entry & 0x0F;
      flags = entry & 0xC0u;
      if (t != 1 && t != 2 && t != 4 && t != 8) {
        TAV_ERROR(err_of(c), 1, 3, PIXSEQ_PATH, "Attribute map entry names no object type");
        return false;
      }
    }
    if (c->spot_defn) return unavailable(c, __LINE__, "Spot colour tables");
    if (mask)
      mask[i] =
          (set && flags <= 0x40) || tav_gray::source_neutral<SD>(px, c->src_format, c->src_extra_chans) ? 0xFF : 0;
    if (bp && (!set || (t == int32_t(TAV_OBJECT_TEXT) && c->black_preserve[0]))) {
      bool black = set && flags == 0x00;
      if (!black) {
        float v[4] = {};
        for (int j = 0; j < 4 && j < samples; ++j) v[j] = tav_gray::unit<SD>(px.get(j));
        black = tav_gray::pure_black(bp->src_format, v);
      }
      if (black) {
        if (!flush()) return false;
        write_black<SD>(c, bp, px, dst, i * db);
        first = i + 1;
        type = int32_t(TAV_OBJECT_TEXT);
        continue;
      }
    }
    if (set && t != type) {
      if (!flush()) return false;
      type = t;
    }
    ++len;
  }
  return flush();
}

}  // namespace

extern "C" {

const uint8_t tav_low_bits_8[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
const uint16_t tav_low_bits_16[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                                      0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

bool tav_converter_pixseq_bitmap(tav_converter* c, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                 int32_t dst_row_bytes, uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits,
                                 int32_t width, int32_t height, int32_t* gray_result, uint8_t in_place) {
  if (!c || !c->ticket || !src || !dst) return false;
  const TransformGamma* g = c->gamma_step;
  const transform_rgb2mono* m = c->rgb2mono_transform;
  const bool b = c->base_transform || c->attr_mapping || c->named_count > 0;
  const int64_t S = src_row_bytes, D = dst_row_bytes;
  // The stride of the RGB stage in the caller's memory: the source's, scaled by the depths.
  const int64_t ST = m ? S * c->dst_bits / c->src_bits : D;
  const int64_t stage_row = row_size(stage_pixel_bits(c), width);
  // In place, rows of the two sides overlap one another unless their strides are equal.
  const bool strides_differ = in_place && D != S && height > 1;
  if (!g && !m) {
    if (!b) return true;
    if (!strides_differ)
      return c->pixseq_bitmap_conv(c, src, dst, src_row_bytes, dst_row_bytes, attr, attr_row_bytes, attr_bits, width,
                                   height, gray_result, in_place);
  } else {
    bool whole;
    if (!in_place)
      whole = g && !m && !b;
    else if (!m)
      whole = !strides_differ;
    else
      // The RGB stage lies in the source's own rows, and the gray rows are no longer than them.
      whole = stage_row <= size_of(S) && (height == 1 || (ST == S && (D == S || (S > 0 && D > 0 && D <= S))));
    if (whole) {
      if (g && !tav_transform_gamma_pixseq_bitmap(g, src, dst, src_row_bytes, in_place ? src_row_bytes : dst_row_bytes,
                                                  width, height, c->src_bits, c->src_chans, c->src_alpha)) {
        TAV_ERROR(err_of(c), 1, 4, PIXSEQ_PATH, "Gamma adjustment failed");
        return false;
      }
      const int32_t stage_stride = m ? src_row_bytes : dst_row_bytes;
      if (b && !c->pixseq_bitmap_conv(c, src, dst, src_row_bytes, stage_stride, attr, attr_row_bytes, attr_bits, width,
                                      height, gray_result, in_place))
        return false;
      if (m && !tav_transform_rgb2mono_pixseq_bitmap(m, dst, dst, stage_stride, dst_row_bytes, width, height,
                                                     c->dst_bits, c->dst_alpha)) {
        TAV_ERROR(err_of(c), 1, 4, PIXSEQ_PATH, "RGB to gray conversion failed");
        return false;
      }
      return true;
    }
  }

  // The row road.  Each row's source is read whole (into the gamma row, the copy row or the
  // RGB stage row) before its destination row is written, and in place the rows go from the
  // last when the destination rows lie further apart than the source rows.
  const int64_t src_row = row_size(src_pixel_bits(c), width);
  const bool copy = !g && in_place && (!m || !b);
  const int64_t first_bytes = g || copy ? src_row : 0, stage_bytes = m && b ? stage_row : 0;
  uint8_t* block = allocate(c, first_bytes + stage_bytes);
  if (!block) return false;
  uint8_t* row_buf = block;
  uint8_t* stage_buf = block + first_bytes;
  const bool back = in_place && (S > 0) == (D > 0) && size_of(D) > size_of(S);
  int64_t ss = S, ds = D, as = attr_row_bytes;
  uint8_t *sp = src, *dp = dst, *ap = attr;
  if (back) {
    sp += (height - 1) * ss;
    dp += (height - 1) * ds;
    if (ap) ap += (height - 1) * as;
    ss = -ss, ds = -ds, as = -as;
  }
  int32_t result = 0;
  bool ok = true;
  for (int32_t y = 0; y < height && ok; ++y, sp += ss, dp += ds, ap = ap ? ap + as : nullptr) {
    uint8_t* rs = sp;
    if (g) {
      ok = tav_transform_gamma_pixseq_bitmap(g, sp, row_buf, src_row_bytes, src_row_bytes, width, 1, c->src_bits,
                                             c->src_chans, c->src_alpha);
      if (!ok) TAV_ERROR(err_of(c), 1, 4, PIXSEQ_PATH, "Gamma adjustment failed");
      rs = row_buf;
    } else if (copy) {
      std::memcpy(row_buf, sp, static_cast<size_t>(src_row));
      rs = row_buf;
    }
    uint8_t* stage = m ? (b ? stage_buf : rs) : dp;
    if (ok && b) {
      int32_t row_result = 0;
      ok = c->pixseq_bitmap_conv(c, rs, stage, int32_t(src_row), int32_t(stage_row), ap, attr_row_bytes, attr_bits,
                                 width, 1, &row_result, rs == stage);
      result = std::max(result, row_result);
    }
    if (ok && m) {
      ok = tav_transform_rgb2mono_pixseq_scanline(m->weights, stage, dp, c->dst_bits, width, c->dst_alpha);
      if (!ok) TAV_ERROR(err_of(c), 1, 4, PIXSEQ_PATH, "RGB to gray conversion failed");
    } else if (ok && !b) {
      std::memcpy(dp, rs, static_cast<size_t>(src_row));  // the gamma adjustment alone
    }
  }
  release(c, block);
  if (gray_result && c->gray_test) *gray_result = std::max(*gray_result, result);
  return ok;
}

bool tav_transform_pixseq_bitmap_simple(tav_converter* c, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                        int32_t dst_row_bytes, uint8_t*, int32_t, int32_t, int32_t width,
                                        int32_t height, int32_t*, uint8_t in_place) {
  if (c == nullptr) return false;
  return tav_transform_base_pixseq_bitmap(c->base_transform, src, in_place ? src : dst, src_row_bytes, dst_row_bytes,
                                          width, height);
}

bool tav_converter_pixseq_bitmap_simple(tav_converter* c, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                        int32_t dst_row_bytes, uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits,
                                        int32_t width, int32_t height, int32_t* gray_result, uint8_t in_place) {
  return tav_transform_pixseq_bitmap_simple(c, src, dst, src_row_bytes, dst_row_bytes, attr, attr_row_bytes, attr_bits,
                                            width, height, gray_result, in_place);
}

bool tav_convert_pixseq_bitmap_by_scanline(tav_converter* c, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                           int32_t dst_row_bytes, uint8_t* attr, int32_t attr_row_bytes,
                                           int32_t attr_bits, int32_t width, int32_t height, int32_t* gray_result,
                                           uint8_t in_place) {
  if (!c || !c->ticket || !src) return false;
  if (in_place) dst = src;
  if (c->gray_test && gray_result) *gray_result = 0;
  if (width < 0 || height < 0) return false;
  if (width == 0 || height == 0) return true;
  // The transform that decides the buffers.
  const tav_transform* t = c->attr_mapping ? c->attr_mapping->transforms[2] : c->base_transform;
  const int64_t sb = src_pixel_bits(c), db = stage_pixel_bits(c);
  bool need_intermediate = false, need_alpha = false;
  if (in_place && c->src_extra_chans > 0) {
    need_intermediate = t != nullptr;
    need_alpha = c->src_chans > 0 && t && needs_alpha(c, t, true, true);
  } else if (c->src_chans > 0 && t) {
    need_intermediate = t->needs_buffer || (t->buffer_larger && in_place);
    need_alpha = needs_alpha(c, t, in_place, need_intermediate);
  }
  // Rows are cut into runs by the chunk operation; a run's pixels that change size in place
  // would be written over pixels of the runs after it, so such a chunk goes from a copy.
  const bool runs = c->attr_mapping || c->spot_defn || c->gray_preserve || text_black(c);
  const bool resized = in_place && sb != db;
  const bool chunked = need_intermediate || need_alpha || c->gray_preserve || (resized && runs);
  const bool from_copy = resized && chunked;
  const int64_t chunk = chunked ? std::min<int64_t>(width, kChunk) : width;

  auto part = [](int64_t bytes) { return (bytes + 15) & ~int64_t{15}; };
  const int64_t inter_bytes = need_intermediate ? part((chunk * t->int_bits_per_pixel + 7) / 8) : 0;
  const int64_t mask_bytes = c->gray_preserve ? part(chunk) : 0;
  const int64_t alpha_bytes = need_alpha ? part(chunk * t->max_depth / 8) : 0;
  const int64_t copy_bytes = from_copy ? part((chunk * sb + 7) / 8) : 0;
  const int64_t total = inter_bytes + mask_bytes + alpha_bytes + copy_bytes;
  uint8_t* block = nullptr;
  if (total > 0 && !(block = allocate(c, total))) return false;
  uint8_t* inter_buf = need_intermediate ? block : nullptr;
  uint8_t* mask = c->gray_preserve ? block + inter_bytes : nullptr;
  uint8_t* alpha = need_alpha ? block + inter_bytes + mask_bytes : nullptr;
  uint8_t* copy = from_copy ? block + inter_bytes + mask_bytes + alpha_bytes : nullptr;

  // In place and growing, rows and chunks go from the last, so that no chunk is written over
  // source pixels still to be read.
  const bool back = in_place && db > sb;
  const int64_t pieces = (width + chunk - 1) / chunk;
  tav_pixseq_scanline_conv_fn chunk_op =
      c->pixseq_scanline_conv ? c->pixseq_scanline_conv : tav_convert_pixseq_scanline_by_buffering;
  bool ok = true;
  for (int64_t r = 0; r < height && ok; ++r) {
    const int64_t y = back ? height - 1 - r : r;
    uint8_t* srow = src + y * src_row_bytes;
    uint8_t* drow = dst + y * dst_row_bytes;
    uint8_t* arow = attr ? attr + y * attr_row_bytes : nullptr;
    for (int64_t k = 0; k < pieces && ok; ++k) {
      const int64_t x0 = (back ? pieces - 1 - k : k) * chunk;
      const int32_t n = int32_t(std::min(chunk, width - x0));
      uint8_t* cs = srow + x0 * sb / 8;
      uint8_t* cd = drow + x0 * db / 8;
      uint8_t* ca = arow ? arow + x0 * attr_bits / 8 : nullptr;
      if (copy) {
        std::memcpy(copy, cs, static_cast<size_t>((n * sb + 7) / 8));
        cs = copy;
      }
      // Without a buffer of its own the transform's stages work inside the destination.
      uint8_t* inter = inter_buf ? inter_buf : cd;
      ok = runs ? chunk_op(c, cs, cd, ca, int32_t(sb), int32_t(db), attr_bits, n, inter, int32_t(db), !back, alpha,
                           mask, gray_result)
                : tav_converter_pixseq_buffer(c, int32_t(TAV_OBJECT_TEXT), cs, 0, cd, 0, inter, 0, mask, alpha,
                                              gray_result, n);
    }
  }
  release(c, block);
  return ok;
}

bool tav_convert_pixseq_scanline_by_buffering(tav_converter* c, uint8_t* src, uint8_t* dst, uint8_t* attr,
                                              int32_t src_pixel_bits, int32_t dst_pixel_bits, int32_t attr_bits,
                                              int32_t count, uint8_t* intermediate, int32_t intermediate_pixel_bits,
                                              uint8_t, uint8_t* alpha_scratch, uint8_t* gray_mask,
                                              int32_t* gray_result) {
  if (!c || !c->ticket || !src || !dst || count < 0) return false;
  auto abs = [](int64_t v) { return v < 0 ? -v : v; };
  bool ok = false;
  if (!tav_sample::with_depth(c->src_bits, [&](auto d) {
        constexpr int SD = decltype(d)::value;
        ok = chunk<SD>(c, src, dst, attr, abs(src_pixel_bits), abs(dst_pixel_bits), int32_t(abs(attr_bits)), count,
                       intermediate, abs(intermediate_pixel_bits), alpha_scratch, gray_mask, gray_result);
      }))
    TAV_ERROR(err_of(c), 1, 3, PIXSEQ_PATH, "Invalid source bit depth for bitmap conversion");
  return ok;
}

bool tav_converter_pixseq_buffer(tav_converter* c, int32_t obj_type, uint8_t* src, int32_t src_bit_offset, uint8_t* dst,
                                 int32_t dst_bit_offset, uint8_t* intermediate, int32_t intermediate_bit_offset,
                                 uint8_t* gray_mask, uint8_t* alpha_scratch, int32_t* gray_result, int32_t count) {
  if (!c || !c->ticket) return false;
  const tav_transform* t = c->base_transform;
  if (c->attr_mapping) {
    uint32_t index = 0;
    if (obj_type < 0 || !tav_object_type_to_index(uint32_t(obj_type), &index)) {
      TAV_ERROR(err_of(c), 1, 3, PIXSEQ_PATH, "Invalid object type for bitmap conversion");
      return false;
    }
    t = c->attr_mapping->transforms[index];
  }
  if (t && !tav_transform_base_pixseq_buffer(t, src, src_bit_offset, dst, dst_bit_offset, intermediate,
                                             intermediate_bit_offset, alpha_scratch, count))
    return false;
  if (c->spot_defn) return unavailable(c, __LINE__, "Spot colour tables");
  if (c->named_count > 0) {
    if (!t) return unavailable(c, __LINE__, "Named transforms of pixel-interleaved bitmaps");
    TAV_ERROR(err_of(c), 1, 4, PIXSEQ_PATH,
              "A converter with both a colour transform and named transforms cannot convert pixel-interleaved bitmaps");
    return false;
  }
  if (const tav_TransformGrayPreserve* gp = c->gray_preserve_transform)
    tav_sample::with_depth(gp->dst_bits, [&](auto d) {
      gray_pass<decltype(d)::value>(gp, dst, dst_bit_offset, count, gray_mask, gray_result);
    });
  return true;
}

}  // extern "C"
