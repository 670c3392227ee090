// The by-scanline road written once for both layouts: the chunk walk, the run cutter and the
// run worker's common steps, as templates over a layout policy.
//
// A layout policy L says how the layout differs; it provides
//   L::pixel<D>(side, i, step)            the sample accessor of pixel i of a side (get(j),
//                                          set(j, v)), `step` the bits of a whole pixel
//   L::transform(t, run, alpha, count)    the transform over one run's sides
//   L::spot_clear(c, run, count)          the extra destination channels no named channel feeds
//   L::named(c, t, run, alpha, count)     the named pass (the interleaved layout refuses it
//                                          after a transform; the planar layout runs it after)
//   L::put<D>(colour, n, dst side)        the colour's first n channels (then its alpha, when
//                                          it has one) written as one destination pixel
//   L::copy_of(side, buffer, n)           a chunk's source pixels copied into the buffer
//   L::pixel_bits(side, bits)             the bits of one pixel of a side (samples of `bits`)
//   L::scratch(at, like, bits, n, &bytes) a side of n pixels laid out as `like` in the bytes
//                                          from `at` (bytes: what it takes, each plane rounded
//                                          up to 16)
//   L::move(from, to, bits, n)            n pixels copied from one side to another, bit exact
// and every name that the cutter and the worker call.  The named pass of both layouts runs the
// named-transform runners (tav_transform_named.h) on the run's plane tables, with named_pixels
// below.
//
// Sides move by whole pixels (tav_road::Side); a chunk begins at bit 0 of each side, a run at
// the bit its first pixel starts on.  The pixels of a chunk are taken from left to right also
// on a backward walk.
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_ROAD_RUNS_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_ROAD_RUNS_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "noncolorimetric/tnc_sample.h"
#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-converter/tav-converter/tav_converter_gray.h"
#include "tav-converter/tav-converter/tav_converter_spot.h"
#include "tav-converter/tav-converter/tav_road_plan.h"
#include "tav-converter/tav-transform-comp/tav_bitmap_side.h"
#include "tav-converter/tav-transform/tav_transform_attr_mapping.h"
#include "tav-converter/tav-transform/tav_transform_named.h"
#include "tav-converter/tav-transform/tav_transform_preserve.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"

namespace tav_road {

inline TER_Instance* err_of(const tav_converter* c) { return c->ticket->err; }

// Blocks of the ticket's allocator record, taken and given under the allocator semaphore.  A
// failure is recorded (at `path`) after the memory guard's own codes when the semaphore was the
// cause.
inline uint8_t* allocate(const tav_converter* c, int64_t bytes, const char* path) {
  tav_cticket* t = c->ticket;
  auto* p = static_cast<uint8_t*>(
      tav_memory_calloc(t->allocator, t->instance->os, t->err, t->instance->log, static_cast<size_t>(bytes)));
  if (!p) TAV_ERROR(t->err, 1, 1, path, "Unable to allocate memory for temporary image buffer");
  return p;
}
inline void release(const tav_converter* c, void* p) {
  tav_cticket* t = c->ticket;
  if (p) tav_memory_free(t->allocator, t->instance->os, t->err, t->instance->log, p);
}

// The sides of one run: where its first pixel lies on the source, the destination and the
// intermediate.
struct Run {
  Side src, dst, inter;
  Run at(int64_t n) const { return {src.at(n), dst.at(n), inter.at(n)}; }
};

// An attribute value of `bits` bits (1, 2, 4, 8 or 16) at bit pos.
inline uint32_t attribute(const uint8_t* attr, int64_t pos, int32_t bits) {
  uint32_t v = 0;
  tav_sample::with_depth(bits, [&](auto d) {
    constexpr int D = decltype(d)::value;
    if constexpr (D != 32) v = tav_sample::Sample<D>::read(attr, pos);
  });
  return v;
}

// The spot step of one source pixel px of a chunk: for a pixel whose key samples equal a table
// entry's key, the destination pixel in k (the entry's colour in the base channels, the extra
// channels cleared, the source's alpha).  1 a table colour, 0 an ordinary pixel, -1 failed.
// The cutter calls it for pixels that passed keys.maybe().
template <class L, int SD, class P>
int spot_colour(tav_converter* c, const tav_spot::Keys& keys, const P& px, int32_t obj_type, tbc_color* k) {
  uint16_t key[4] = {};
  for (uint32_t j = 0; j < keys.n; ++j) key[j] = tav_spot::code<SD>(px.get(int(j)));
  tbc_color a{};
  a.bits = static_cast<uint8_t>(SD);
  if (c->src_alpha) {
    a.has_alpha = 1;
    const int j = c->src_chans - c->src_alpha + c->src_extra_chans;
    if constexpr (SD == 32)
      a.f[0] = px.get(j);
    else
      a.v[0] = static_cast<uint16_t>(px.get(j));
  }
  tbc_color out{};
  const int r = tav_spot::replace(c, obj_type, key, a, &out, L::kPath);
  if (r <= 0) return r;
  // The pixel the colour transforms write: the RGB stage ahead of an RGB-to-gray step.
  const int base = c->rgb2mono_transform ? 3 : c->dst_chans - c->dst_alpha;
  if (out.count - out.has_alpha != base || out.bits != c->dst_bits) {
    TAV_ERROR(err_of(c), 1, 4, L::kPath, "Spot colour transform does not give the converter's pixels");
    return -1;
  }
  const bool fl = out.bits == TBC_FLOAT_BITS;
  *k = tbc_color{};
  k->bits = out.bits;
  k->has_alpha = c->dst_alpha ? 1 : 0;
  k->count = static_cast<uint16_t>(base + c->dst_extra_chans + k->has_alpha);
  for (int j = 1; j <= base; ++j) fl ? void(k->f[j] = out.f[j]) : void(k->v[j] = out.v[j]);
  if (k->has_alpha && out.has_alpha)
    fl ? void(k->f[0] = out.f[0]) : void(k->v[0] = out.v[0]);
  else if (k->has_alpha)
    tav_gray::set_alpha(&a, k->bits, k);
  return 1;
}

// The first pixel of k .. end - 1 whose first two key samples some entry has, or end.  The side
// is the function's own copy, so the loop keeps its position in registers.
template <class L, int SD>
int64_t possible_key(const Side src, const tav_spot::Keys& keys, int64_t k, int64_t end) {
  const int64_t step = src.step();
  for (; k < end; ++k) {
    const auto px = L::template pixel<SD>(src, k, step);
    if (keys.maybe(tav_spot::code<SD>(px.get(0)), tav_spot::code<SD>(px.get(1)))) break;
  }
  return k;
}

// A table colour written as destination pixel `dst`, and gray-tested as it comes out (it is
// never made neutral).
template <class L>
void put_spot(const tav_converter* c, const tbc_color& k, const Side& dst, int32_t* gray_result) {
  tav_sample::with_depth(k.bits, [&](auto d) {
    constexpr int D = decltype(d)::value;
    L::template put<D>(k, k.count - k.has_alpha, dst);
  });
  const tav_TransformGrayPreserve* gp = c->gray_preserve_transform;
  if (!gp || !gp->gray_test || !gray_result || *gray_result == 2) return;
  tav_sample::with_depth(gp->dst_bits, [&](auto d) {
    constexpr int D = decltype(d)::value;
    const int64_t step = int64_t{gp->dst_chans + gp->dst_extra_chans} * D;
    if (tav_gray::is_colour<D>(L::template pixel<D>(dst, 0, step), gp->dst_format, gp->dst_extra_chans,
                               tav_gray::threshold<D>(gp->gray_threshold)))
      *gray_result = 2;
  });
}

// Pure black of the destination format at destination pixel `dst`, with the source pixel's
// alpha and the extra channels cleared.
template <class L, int SD, class P>
void put_black(const tav_converter* c, const tav_TransformBlackPreserve* bp, const P& px, const Side& dst) {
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
    L::template put<D>(k, k.count - k.has_alpha, dst);
  });
}

// The attribute value of pixel i and the first pixel after i whose value differs (or count):
// 8- and 16-bit values are compared eight bytes at a time (the first value of a word in its low
// bits, as the host stores it), packed ones one at a time.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "attribute words are read in host order");
inline int64_t same_value_end(const uint8_t* attr, int64_t i, int32_t bits, int64_t count, uint32_t* value) {
  if (bits != 8 && bits != 16) {
    *value = attribute(attr, i * bits, bits);
    return i + 1;
  }
  const int bytes = bits / 8;
  const uint32_t v = bits == 8 ? attr[i] : tav_sample::Sample<16>::read(attr, i * 16);
  *value = v;
  const uint64_t pattern = bits == 8 ? 0x0101010101010101ull * v : 0x0001000100010001ull * v;
  const int64_t per_word = 8 / bytes;
  int64_t j = i + 1;
  for (; j + per_word <= count; j += per_word) {
    uint64_t w;
    std::memcpy(&w, attr + j * bytes, 8);
    if (const uint64_t x = w ^ pattern) return j + __builtin_ctzll(x) / (8 * bytes);
  }
  for (; j < count && (bits == 8 ? attr[j] : tav_sample::Sample<16>::read(attr, j * 16)) == v; ++j) {
  }
  return j;
}

// The gray pass over `count` destination pixels of one run, mask byte i for pixel i.
template <class L, int D>
void gray_pass(const tav_TransformGrayPreserve* gp, const Side& dst, int32_t count, const uint8_t* mask,
               int32_t* gray_result) {
  const tav_gray::value_t<D> t = tav_gray::threshold<D>(gp->gray_threshold);
  const int32_t format = gp->dst_format, extra = gp->dst_extra_chans;
  const bool keep = gp->gray_preserve && mask, test = gp->gray_test && gray_result;
  const int64_t step = int64_t{gp->dst_chans + gp->dst_extra_chans} * D;
  if (keep && test) {
    // A pixel whose source is not neutral counts as colour.
    for (int32_t i = 0; i < count; ++i) {
      const auto px = L::template pixel<D>(dst, i, step);
      if (mask[i] != 0xFF) {
        *gray_result = 2;
        continue;
      }
      tav_gray::adjust<D>(px, format);
      if (*gray_result != 2 && tav_gray::is_colour<D>(px, format, extra, t)) *gray_result = 2;
    }
  } else if (keep) {
    for (int32_t i = 0; i < count; ++i)
      if (mask[i] == 0xFF) tav_gray::adjust<D>(L::template pixel<D>(dst, i, step), format);
  } else if (test) {
    for (int32_t i = 0; i < count && *gray_result != 2; ++i)
      if (tav_gray::is_colour<D>(L::template pixel<D>(dst, i, step), format, extra, t)) *gray_result = 2;
  }
}

// The gray test of `rows` rows of `width` stage pixels that no bitmap operation wrote (the
// gamma adjustment alone, or the source as its own RGB stage): the runs' gray pass over each
// row, without the neutral mask (the pixels are their sources, adjusted alike in every
// channel, so a neutral source is already neutral).  Nothing is read without a gray test.
template <class L>
void gray_test_rows(const tav_converter* c, const Side& stage, int32_t width, int32_t rows, int32_t* gray_result) {
  const tav_TransformGrayPreserve* gp = c->gray_preserve_transform;
  if (!c->gray_test || !gp || !gp->gray_test || !gray_result) return;
  tav_sample::with_depth(gp->dst_bits, [&](auto d) {
    for (int32_t y = 0; y < rows && *gray_result != 2; ++y)
      gray_pass<L, decltype(d)::value>(gp, Side(stage).next_row(y), width, nullptr, gray_result);
  });
}

// The pixels a converter's named transforms read and write on either layout; after a colour
// transform (`t`) the named colours add to the colour it wrote.
inline tav_named_pixels named_pixels(const tav_converter* c, const tav_transform* t) {
  return {c->src_bits,  c->src_chans - c->src_alpha, c->src_alpha,
          c->dst_bits,  c->dst_chans - c->dst_alpha, c->dst_extra_chans,
          c->dst_alpha, uint8_t(t ? 1 : 0)};
}

// Table colours found inside a run that is not cut at them: each is written over its pixel's
// conversion before the run's gray pass, so that it is tested as it comes out, as a pixel left
// out of every run would be.  Offsets count from the run's first pixel.
struct Pending {
  static constexpr int kMax = 32;
  int n = 0;
  int64_t at[kMax];
  tbc_color colour[kMax];
};

// The run worker: `count` pixels of one object type (1, 2, 4, 8; read only with an attribute
// map) through the transform, the spot clear, the named pass, the pending table colours, then
// the gray pass over the written pixels.
// `converted`, when given, holds the run's pixels as the transform writes them (gathered and
// converted ahead, see Gather): they are copied into the destination in place of the transform.
template <class L>
bool run_worker(tav_converter* c, int32_t obj_type, Run run, uint8_t* gray_mask, uint8_t* alpha, int32_t* gray_result,
                int32_t count, const Pending* pending = nullptr, const Side* converted = nullptr) {
  const tav_transform* t = c->base_transform;
  if (c->attr_mapping) {
    uint32_t index = 0;
    if (obj_type < 0 || !tav_object_type_to_index(uint32_t(obj_type), &index)) {
      TAV_ERROR(err_of(c), 1, 3, L::kPath, "Invalid object type for bitmap conversion");
      return false;
    }
    t = c->attr_mapping->transforms[index];
  }
  // The components count a side's named channels in its pixels (colour, extra, then alpha
  // samples), as both layouts keep them.
  if (converted)
    L::move(*converted, run.dst, c->dst_bits, count);
  else if (t && !L::transform(t, run, alpha, count))
    return false;
  if (c->spot_defn && !L::spot_clear(c, run, count)) return false;
  if (c->named_count > 0 && !L::named(c, t, run, alpha, count)) return false;
  for (int j = 0; pending && j < pending->n; ++j) {
    const tbc_color& k = pending->colour[j];
    tav_sample::with_depth(k.bits, [&](auto d) {
      L::template put<decltype(d)::value>(k, k.count - k.has_alpha, run.dst.at(pending->at[j]));
    });
  }
  if (const tav_TransformGrayPreserve* gp = c->gray_preserve_transform)
    tav_sample::with_depth(
        gp->dst_bits, [&](auto d) { gray_pass<L, decltype(d)::value>(gp, run.dst, count, gray_mask, gray_result); });
  return true;
}

// Gathering.  Where the attribute plane switches object type every few dozen pixels, a run
// a transform call costs more than its pixels: the engine moves to another transform (and
// its tables) each time.  Within a window of a chunk whose runs repeat an object type, the
// pixels of each type are copied together into scratch (their destination pixels beside
// them, so that what a transform leaves alone stays as it was), each type's pixels go
// through its transform in one call, and the cutter then copies each run's converted pixels
// into the destination where the transform would have written them; the spot step, pure
// black, the neutral mask, the named pass and the gray pass go as they go without it.  A
// pixel converts alike whatever pixels share its call, so the bytes are the same.
//
// Every source and destination pixel of a window is read before the cutter writes any pixel
// of it, and the cutter writes pixels of the window only, so in place stays exact; a window
// ends a run (runs are cut anyway at table colours, and a cut changes no pixel).  The
// scratch is the call's own, on the stack: a window holds as many pixels as fit.
constexpr int64_t kGatherBytes = 16384;
constexpr int kGatherRuns = 256;      // runs a window holds at most (it ends before the next)
constexpr int64_t kGatherLeast = 64;  // fewer pixels a window: no gathering

template <class L>
struct Gather {
  // A stretch of pixels of one run type, and where its converted pixels lie in the scratch.
  struct Span {
    int32_t start, len, at, type;
  };
  alignas(16) uint8_t buf[kGatherBytes];
  Span spans[kGatherRuns];
  int n = 0, cur = 0;
  bool on = false;     // the window's pixels are converted in the scratch
  Side src, dst;       // the scratch sides
  int64_t window = 0;  // pixels a window, 0: none

  // The window size for a chunk's sides: 0 when not even kGatherLeast pixels fit, or when
  // every object type converts as one (runs then never change transform).
  void size(const tav_converter* c, const Run& chunk) {
    const uint8_t* same = c->attr_mapping->same_as;
    window = 0;
    if (same[0] == same[1] && same[0] == same[2] && same[0] == same[3]) return;
    const int64_t bits = L::pixel_bits(chunk.src, c->src_bits) + L::pixel_bits(chunk.dst, c->dst_bits);
    const int64_t room = kGatherBytes - 16 * int64_t{chunk.src.count + chunk.dst.count + 2};
    window = bits > 0 && room > 0 ? room * 8 / bits : 0;
    if (window < kGatherLeast) window = 0;
  }

  // The converted pixels of the run from `first`, inside one span.
  Side converted(int64_t first) {
    while (spans[cur].start + spans[cur].len <= first) ++cur;
    return dst.at(spans[cur].at + first - spans[cur].start);
  }

  // The window from pixel a of a chunk of `count`: its end (the next window's start).  The
  // window's runs are found from the attribute plane (run_type(t) for an object type t) and,
  // when some run type comes back in it and every one has its transform, its pixels are
  // gathered and converted.  A map entry that names no object type leaves the window to the
  // cutter, which reports it where it lies.  False only when a transform failed.
  template <class F>
  bool prepare(tav_converter* c, const Run& chunk, const uint8_t* attr, int32_t ab, uint32_t low, int64_t a,
               int64_t count, uint8_t* alpha, F&& run_type, int64_t* end) {
    const tav_attr_mapping_set* set = c->attr_mapping;
    int64_t b = std::min(count, a + window);
    on = false;
    n = cur = 0;
    uint32_t seen = 0;
    for (int64_t i = a; i < b;) {
      uint32_t value = 0;
      const int64_t e = same_value_end(attr, i, ab, b, &value);
      const int32_t t = set->map[1 + (value & low)] & 0x0F;
      if (t != 1 && t != 2 && t != 4 && t != 8) {
        n = 0;
        break;
      }
      const int32_t rt = run_type(t);
      if (n > 0 && spans[n - 1].type == rt) {
        spans[n - 1].len += int32_t(e - i);
      } else if (n == kGatherRuns) {
        b = i;
        break;
      } else {
        spans[n++] = {int32_t(i), int32_t(e - i), 0, rt};
        seen |= uint32_t(rt);
      }
      i = e;
    }
    *end = b;
    const int distinct = __builtin_popcount(seen);
    if (n <= distinct) return true;
    const tav_transform* tr[4] = {};
    for (int k = 0; k < 4; ++k)
      if (seen >> k & 1 && !(tr[k] = set->transforms[k])) return true;
    // The types in their order in the scratch: the window's first type first and its last
    // last, so that the engine goes on with the transform it ended the last window with.
    int order[4], m = 0;
    const int first = __builtin_ctz(uint32_t(spans[0].type)), last = __builtin_ctz(uint32_t(spans[n - 1].type));
    order[m++] = first;
    for (int k = 0; k < 4; ++k)
      if (seen >> k & 1 && k != first && k != last) order[m++] = k;
    if (last != first) order[m++] = last;
    int64_t pixels[4] = {}, base[4] = {}, fill[4] = {};
    for (int j = 0; j < n; ++j) pixels[__builtin_ctz(uint32_t(spans[j].type))] += spans[j].len;
    for (int j = 1; j < m; ++j) base[order[j]] = base[order[j - 1]] + pixels[order[j - 1]];
    int64_t bytes = 0;
    src = L::scratch(buf, chunk.src, c->src_bits, b - a, &bytes);
    dst = L::scratch(buf + bytes, chunk.dst, c->dst_bits, b - a, &bytes);
    for (int j = 0; j < n; ++j) {
      Span& sp = spans[j];
      const int k = __builtin_ctz(uint32_t(sp.type));
      sp.at = int32_t(base[k] + fill[k]);
      fill[k] += sp.len;
      L::move(chunk.src.at(sp.start), src.at(sp.at), c->src_bits, sp.len);
      L::move(chunk.dst.at(sp.start), dst.at(sp.at), c->dst_bits, sp.len);
    }
    // Without a buffer of its own the transform's stages work inside the destination: here
    // the scratch's.
    const bool inter_in_dst = chunk.inter.base() == chunk.dst.base();
    for (int j = 0; j < m; ++j) {
      const int k = order[j];
      const Run r{src.at(base[k]), dst.at(base[k]), inter_in_dst ? dst.at(base[k]) : chunk.inter.at(base[k])};
      if (!L::transform(tr[k], r, alpha, int32_t(pixels[k]))) return false;
    }
    on = true;
    return true;
  }
};

// The run cutter over one chunk of `count` pixels whose sides start at bit 0: runs of one
// object type from the attribute map, the spot step, the neutral mask and pure black of text,
// each pending run flushed to the worker.  SD is the source depth.
template <class L, int SD>
bool cut_runs(tav_converter* c, const Run& chunk, const uint8_t* attr, int32_t ab, int32_t count, uint8_t* alpha,
              uint8_t* mask, int32_t* gray_result) {
  const tav_attr_mapping_set* set = c->attr_mapping;
  int32_t n = 0;
  if (set) {
    n = set->map[0] & 0x3F;
    if (n > 16) {
      TAV_ERROR(err_of(c), 1, 3, L::kPath, "Attribute map has more than 16 significant bits");
      return false;
    }
    if (!attr) {
      TAV_ERROR(err_of(c), 1, 3, L::kPath, "Attribute plane missing");
      return false;
    }
  }
  const uint32_t low = n <= 8 ? tav_low_bits_8[n] : tav_low_bits_16[n];
  const tav_spot::Keys keys(c);
  const tav_TransformBlackPreserve* bp = text_black(c);
  const int samples = c->src_chans - c->src_alpha + c->src_extra_chans;
  // The run: pixels first .. first + len - 1 of one object type; first + len is the pixel now.
  int64_t first = 0, len = 0;
  int32_t type = int32_t(TAV_OBJECT_GRAPHICS);
  Pending pending;
  // The gathering windows (with an attribute map whose window fits): w_end is where the
  // present window ends.
  Gather<L> g;
  int64_t w_end = count;
  if (set) {
    g.size(c, chunk);
    if (g.window) w_end = 0;
  }
  auto flush = [&]() {
    if (len == 0) return true;
    const Side conv = g.on ? g.converted(first) : Side{};
    const bool ok = run_worker<L>(c, type, chunk.at(first), mask ? mask + first : nullptr, alpha, gray_result,
                                  int32_t(len), &pending, g.on ? &conv : nullptr);
    first += len;
    len = 0;
    pending.n = 0;
    return ok;
  };
  // The object type a run of pixels of type t is converted as: the first type whose transform
  // converts alike.
  auto run_type = [&](int32_t t) { return int32_t(1) << set->same_as[__builtin_ctz(uint32_t(t))]; };
  auto type_of = [&](uint32_t value, int32_t* t, uint32_t* flags) {
    const uint8_t entry = set->map[1 + (value & low)];
    *t = entry & 0x0F;
    *flags = entry & 0xC0u;
    if (*t == 1 || *t == 2 || *t == 4 || *t == 8) return true;
    TAV_ERROR(err_of(c), 1, 3, L::kPath, "Attribute map entry names no object type");
    return false;
  };
  // The run so far ends at a window's start; the window's pixels are then gathered.
  auto next_window = [&](int64_t i) {
    return flush() && g.prepare(c, chunk, attr, ab, low, i, count, alpha, run_type, &w_end);
  };
  if (!mask && !bp) {
    // Without a gray mask or pure black a pixel needs a look of its own only as a possible table
    // colour: a stretch of one attribute value is one object type, and a pixel whose first key
    // samples no entry has is passed after a look or two.  A table colour stays in its run and
    // is written over its conversion (the run is cut only when too many are pending).
    for (int64_t i = 0; i < count;) {
      if (i == w_end && !next_window(i)) return false;
      int64_t end = count;
      int32_t t = type;
      if (set) {
        uint32_t value = 0, flags = 0;
        end = same_value_end(attr, i, ab, w_end, &value);
        if (!type_of(value, &t, &flags)) return false;
        if (run_type(t) != type) {
          if (!flush()) return false;
          type = run_type(t);
        }
      }
      // The first two key samples turn most pixels away: only a pixel that passes both is
      // matched.
      const int64_t step = chunk.src.step();
      for (int64_t k = i; keys.applies() && (k = possible_key<L, SD>(chunk.src, keys, k, end)) < end; ++k) {
        const auto px = L::template pixel<SD>(chunk.src, k, step);
        tbc_color kc;
        const int r = spot_colour<L, SD>(c, keys, px, set ? t : c->obj_type, &kc);
        if (r < 0) return false;
        if (r == 0) continue;
        if (pending.n == Pending::kMax) {
          len = k - first;
          if (!flush()) return false;
        }
        pending.at[pending.n] = k - first;
        pending.colour[pending.n++] = kc;
      }
      len = end - first;
      i = end;
    }
    return flush();
  }
  for (int64_t i = 0; i < count; ++i) {
    if (i == w_end && !next_window(i)) return false;
    const auto px = L::template pixel<SD>(chunk.src, i, chunk.src.step());
    int32_t t = int32_t(TAV_OBJECT_GRAPHICS);
    uint32_t flags = 0x80;  // without a map every pixel is tested
    if (set) {
      // Whole-byte and 16-bit values are read directly; packed ones through the bit masks.
      const uint32_t value = ab == 8    ? attr[i]
                             : ab == 16 ? tav_sample::Sample<16>::read(attr, i * 16)
                                        : attribute(attr, i * ab, ab);
      if (!type_of(value, &t, &flags)) return false;
    }
    // A table colour goes through the spot transform of its own object type: the pixel's with
    // an attribute map, else the converter's.
    if (keys.applies() && keys.maybe(tav_spot::code<SD>(px.get(0)), tav_spot::code<SD>(px.get(1)))) {
      tbc_color k;
      const int r = spot_colour<L, SD>(c, keys, px, set ? t : c->obj_type, &k);
      if (r < 0) return false;
      if (r > 0) {
        if (!flush()) return false;
        put_spot<L>(c, k, chunk.dst.at(i), gray_result);
        first = i + 1;
        continue;
      }
    }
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
        put_black<L, SD>(c, bp, px, chunk.dst.at(i));
        first = i + 1;
        type = int32_t(TAV_OBJECT_TEXT);
        continue;
      }
    }
    if (set && run_type(t) != type) {
      if (!flush()) return false;
      type = run_type(t);
    }
    ++len;
  }
  return flush();
}

// The chunk walk of the by-scanline operation over `height` rows of `width` pixels, by the
// chunk plan: the chunks of a row in order (from the last on a backward walk), each from a copy
// of its source when the plan says so, through the chunk operation or as one run.  `chunk_op`
// converts one chunk: (chunk sides, attribute position, pixels, forward).
template <class L, class ChunkOp>
bool walk_chunks(tav_converter* c, const ScanPlan& p, const Side& src, const Side& dst, const Side& inter_buf,
                 bool has_inter_buf, uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits, int32_t width,
                 int32_t height, uint8_t* copy, uint8_t* alpha, uint8_t* mask, int32_t* gray_result,
                 ChunkOp&& chunk_op) {
  const int64_t chunk = p.chunk;
  const int64_t pieces = (width + chunk - 1) / chunk;
  bool ok = true;
  for (int64_t r = 0; r < height && ok; ++r) {
    const int64_t y = p.backward ? height - 1 - r : r;
    const Side srow = Side(src).next_row(y), drow = Side(dst).next_row(y);
    uint8_t* arow = attr ? attr + y * attr_row_bytes : nullptr;
    for (int64_t k = 0; k < pieces && ok; ++k) {
      const int64_t x0 = (p.backward ? pieces - 1 - k : k) * chunk;
      const int32_t n = int32_t(std::min(chunk, width - x0));
      Run run{srow.at(x0), drow.at(x0), {}};
      uint8_t* ca = arow ? arow + x0 * attr_bits / 8 : nullptr;
      if (copy) run.src = L::copy_of(run.src, copy, n);
      // Without a buffer of its own the transform's stages work inside the destination.
      run.inter = has_inter_buf ? inter_buf : run.dst;
      ok = p.runs ? chunk_op(run, ca, n, !p.backward)
                  : run_worker<L>(c, int32_t(TAV_OBJECT_TEXT), run, mask, alpha, gray_result, n);
    }
  }
  return ok;
}

}  // namespace tav_road

#endif
