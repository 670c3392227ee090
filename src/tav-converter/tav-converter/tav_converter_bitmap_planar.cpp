// The planar bitmap road: the whole-bitmap driver with its row road, the simple bitmap
// operation, and the by-scanline operation with its chunks, runs and gray pass.
#include "tav-converter/tav-converter/tav_converter_bitmap_planar.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tav-converter/tav-converter/tav_converter_bitmap_pixseq.h"
#include "tav-converter/tav-converter/tav_converter_gray.h"
#include "tav-converter/tav-converter/tav_road_plan.h"
#include "tav-converter/tav-converter/tav_road_runs.h"
#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_device_n.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-converter/tav-transform/tav_transform_named.h"
#include "tav-converter/tav-transform/tav_transform_rgb2mono.h"
#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"

#define PLANAR_PATH "tav-kv/tav-converter/tav-converter/tav-converter-bitmap-planar"

namespace {

using tav_road::err_of;
using tav_road::release;
using tav_road::Run;
using tav_road::Side;

constexpr int32_t kPlanes = TAV_TC_MAX_PLANES;

uint8_t* allocate(const tav_converter* c, int64_t bytes) { return tav_road::allocate(c, bytes, PLANAR_PATH); }
int64_t part(int64_t bytes) { return (bytes + 15) & ~int64_t{15}; }

// The planes of an array that are set, from the first.
int32_t planes_in(uint8_t* const* planes) {
  int32_t n = 0;
  while (planes && n < kPlanes && planes[n]) ++n;
  return n;
}

void exchange(Side& s, int32_t a, int32_t b) {
  std::swap(s.t.planes[a], s.t.planes[b]);
  std::swap(s.t.bit_offsets[a], s.t.bit_offsets[b]);
  std::swap(s.t.pixel_steps[a], s.t.pixel_steps[b]);
}

// `n` samples of `bits` bits from one plane position to another, each moving by its own step.
void copy_samples(int32_t bits, const uint8_t* from, int64_t from_bit, int64_t from_step, uint8_t* to, int64_t to_bit,
                  int64_t to_step, int64_t n) {
  tav_sample::with_depth(bits, [&](auto d) {
    using S = tav_sample::Sample<decltype(d)::value>;
    for (int64_t i = 0; i < n; ++i) S::write(to, to_bit + i * to_step, S::read(from, from_bit + i * from_step));
  });
}

// Plane c of `to` receives `n` samples of plane c of `from`, for the planes both sides have.
void copy_planes(int32_t bits, const Side& from, const Side& to, int64_t n) {
  for (int32_t c = 0; c < to.count && c < from.count; ++c)
    copy_samples(bits, from.t.planes[c], from.t.bit_offsets[c], from.t.pixel_steps[c], to.t.planes[c],
                 to.t.bit_offsets[c], to.t.pixel_steps[c], n);
}

// `count` planes of samples of `bits` bits in a buffer, plane c at c x plane_bytes.
Side buffer_planes(uint8_t* at, int32_t count, int64_t plane_bytes, int32_t step) {
  Side s;
  s.count = count;
  for (int32_t c = 0; c < count; ++c) {
    s.t.planes[c] = at + c * plane_bytes;
    s.t.pixel_steps[c] = step;
  }
  return s;
}

// The planar layout of the by-scanline road: a side's sample j is plane j, each plane at its own
// bit offset and step (tav_road::Side as a plane table).
struct Planar {
  static constexpr const char* kPath = PLANAR_PATH;

  template <int D>
  static tav_gray::Planes<D> pixel(const Side& s, int64_t i, int64_t) {
    return {s.t.planes, s.t.bit_offsets, s.t.pixel_steps, i};
  }
  static bool transform(const tav_transform* t, const Run& r, uint8_t* alpha, int32_t count) {
    return tav_transform_base_planar_buffer(t, r.src.t.planes, r.src.t.bit_offsets, r.src.t.pixel_steps, r.dst.t.planes,
                                            r.dst.t.bit_offsets, r.dst.t.pixel_steps, r.inter.t.planes,
                                            r.inter.t.bit_offsets, r.inter.t.pixel_steps, alpha, count);
  }
  // The extra planes of a run's destination pixels that no named channel feeds.
  static bool spot_clear(const tav_converter* c, const Run& r, int32_t count) {
    return tav_transform_spot_planar_buffer(r.dst.t.planes, r.dst.t.bit_offsets, r.dst.t.pixel_steps, count,
                                            tav_road::stage_chans(c), c->dst_extra_chans, c->dst_bits, c->dst_alpha,
                                            c->named_channel_map);
  }
  // A colour's first n channels into planes 0 .. n - 1, then its alpha into plane n, each at its
  // plane's bit; codes above the depth's maximum are written as the maximum.
  template <int D>
  static void put(const tbc_color& k, int n, const Side& dst) {
    for (int j = 0; j < n + (k.has_alpha ? 1 : 0); ++j) {
      const int slot = j == n ? 0 : 1 + j;
      if constexpr (D == 32) {
        tav_sample::Sample<D>::write(dst.t.planes[j], dst.t.bit_offsets[j], k.f[slot]);
      } else {
        const uint32_t max = uint32_t(tav_gray::max_code(D));
        tav_sample::Sample<D>::write(dst.t.planes[j], dst.t.bit_offsets[j], k.v[slot] < max ? k.v[slot] : max);
      }
    }
  }
  // The named transforms paint the run's pixels, after a colour transform too (adding to the
  // colour it wrote).
  static bool named(const tav_converter* c, const tav_transform* t, const Run& r, uint8_t* alpha, int32_t count) {
    const tav_named_pixels px = tav_road::named_pixels(c, t);
    if (tav_transform_named_planar_buffer(c->named_transforms, r.src.t.planes, r.src.t.bit_offsets, r.src.t.pixel_steps,
                                          r.dst.t.planes, r.dst.t.bit_offsets, r.dst.t.pixel_steps, alpha,
                                          c->named_count, &px, count))
      return true;
    TAV_ERROR(err_of(c), 1, 4, PLANAR_PATH, "Named transforms could not convert the bitmap");
    return false;
  }
  // The bytes that hold n pixels of plane c, from its byte.
  static int64_t span(const tav_plane_table& t, int32_t c, int64_t n) {
    return (t.bit_offsets[c] + n * t.pixel_steps[c] + 7) / 8;
  }
  // A chunk's source planes copied byte for byte, each into a part of the buffer of its own.
  static Side copy_of(const Side& s, uint8_t* copy, int32_t n) {
    Side out = s;
    for (int32_t c = 0; c < s.count; ++c) {
      const int64_t bytes = span(s.t, c, n);
      std::memcpy(copy, s.t.planes[c], static_cast<size_t>(bytes));
      out.t.planes[c] = copy;
      copy += part(bytes);
    }
    return out;
  }
  static int64_t pixel_bits(const Side& s, int32_t bits) { return int64_t{s.count} * bits; }
  // n pixels of `like` as planes of their own from `at`, one sample a pixel in each.
  static Side scratch(uint8_t* at, const Side& like, int32_t bits, int64_t n, int64_t* bytes) {
    const int64_t plane = part((n * bits + 7) / 8);
    *bytes = plane * like.count;
    return buffer_planes(at, like.count, plane, bits);
  }
  // Plane by plane, for the planes both sides have.
  static void move(const Side& from, const Side& to, int32_t bits, int64_t n) {
    for (int32_t c = 0; c < to.count && c < from.count; ++c)
      if (from.t.planes[c] && to.t.planes[c])
        copy_samples(bits, from.t.planes[c], from.t.bit_offsets[c], from.t.pixel_steps[c], to.t.planes[c],
                     to.t.bit_offsets[c], to.t.pixel_steps[c], n);
  }
};

// The components address every plane of a side with one pixel step (the first plane's).
bool uniform(const Side& s) {
  for (int32_t c = 1; c < s.count; ++c)
    if (s.t.pixel_steps[c] != s.t.pixel_steps[0]) return false;
  return true;
}

bool has_op(const tav_converter* c) { return c->base_transform || c->attr_mapping || c->named_count > 0; }
bool cmy_as_cmyk(const tav_converter* c) { return c->src_format == int32_t(TAV_CS_FORMAT_ALTERNATE); }
int32_t dst_samples(const tav_converter* c) { return c->dst_chans + c->dst_extra_chans; }

// The converter as the steps after the DeviceN step and the black plane see it: its source is
// the process space at the unpacked depth, with four colour channels for CMY handled as CMYK.
tav_converter downstream(const tav_converter* c) {
  tav_converter d = *c;
  if (const transform_device_n* dn = c->device_n_transform) {
    d.src_chans = int32_t(dn->out_chans) - c->src_extra_chans;
    d.src_bits = int32_t(dn->unpacked_depth);
    d.device_n_transform = nullptr;
  }
  if (cmy_as_cmyk(c)) ++d.src_chans;
  return d;
}

// A stage with the black plane of CMY handled as CMYK after its three inks: the planes after
// them move up by one.
Side with_black(const Side& s, uint8_t* black, int32_t step) {
  Side b = s;
  for (int32_t c = s.count; c > 3; --c) {
    b.t.planes[c] = s.t.planes[c - 1];
    b.t.bit_offsets[c] = s.t.bit_offsets[c - 1];
    b.t.pixel_steps[c] = s.t.pixel_steps[c - 1];
  }
  b.t.planes[3] = black;
  b.t.bit_offsets[3] = 0;
  b.t.pixel_steps[3] = step;
  b.count = s.count + 1;
  return b;
}

// The two sides of an in-place call lie alike: every sample is read and written at one place,
// so the whole bitmap converts in place.
bool same_layout(const tav_converter* c, const Side& s, const Side& d) {
  if (c->device_n_transform || s.count != d.count || c->src_bits != c->dst_bits || c->src_extra_chans ||
      c->dst_extra_chans || c->named_count || s.t.row_stride != d.t.row_stride)
    return false;
  for (int32_t i = 0; i < s.count; ++i)
    if (s.t.planes[i] != d.t.planes[i] || s.t.bit_offsets[i] != d.t.bit_offsets[i] ||
        s.t.pixel_steps[i] != d.t.pixel_steps[i])
      return false;
  return true;
}

// The gamma adjustment of `rows` rows of a stage's colour planes (the alpha plane after them as
// the gamma transform reads it), into `out` (null: in place).
bool gamma(const tav_converter* down, const Side& in, const Side* out, int32_t width, int32_t rows) {
  tav_planar_road_record r{};
  Side i = in;
  const int32_t chans = down->src_chans, extra = down->src_extra_chans;
  if (down->src_alpha && extra > 0) exchange(i, chans - 1, chans + extra - 1);
  r.stage_in = i.t;
  if (out) {
    Side o = *out;
    if (down->dst_alpha && down->dst_extra_chans > 0) exchange(o, down->dst_chans - 1, dst_samples(down) - 1);
    r.stage_out = o.t;
  }
  if (tav_transform_gamma_planar_bitmap(down->gamma_step, &r, width, rows, down->src_bits, chans, down->src_alpha))
    return true;
  TAV_ERROR(err_of(down), 1, 4, PLANAR_PATH, "Gamma adjustment failed");
  return false;
}

// RGB to gray of one row: R, G, B and the alpha (plane `alpha_at`) of the RGB stage into the
// gray and alpha planes of `gray` (planes from bit 0), then into the destination row with its
// own bits and steps; the extra planes travel as they are.
bool mono(const tav_converter* c, const Side& stage, int32_t alpha_at, const Side& gray, const Side& d, int32_t width) {
  const transform_rgb2mono* m = c->rgb2mono_transform;
  uint8_t* sp[kPlanes] = {stage.t.planes[0], stage.t.planes[1], stage.t.planes[2]};
  int32_t ss[kPlanes] = {stage.t.pixel_steps[0], stage.t.pixel_steps[1], stage.t.pixel_steps[2]};
  if (c->dst_alpha) sp[3] = stage.t.planes[alpha_at], ss[3] = stage.t.pixel_steps[alpha_at];
  if (!tav_transform_rgb2mono_planar_scanline(m->weights, sp, gray.t.planes, ss, gray.t.pixel_steps, c->dst_bits, width,
                                              c->dst_alpha)) {
    TAV_ERROR(err_of(c), 1, 4, PLANAR_PATH, "RGB to gray conversion failed");
    return false;
  }
  const int32_t last = dst_samples(c) - 1;
  copy_samples(c->dst_bits, gray.t.planes[0], 0, gray.t.pixel_steps[0], d.t.planes[0], d.t.bit_offsets[0],
               d.t.pixel_steps[0], width);
  if (c->dst_alpha)
    copy_samples(c->dst_bits, gray.t.planes[1], 0, gray.t.pixel_steps[1], d.t.planes[last], d.t.bit_offsets[last],
                 d.t.pixel_steps[last], width);
  for (int32_t k = 0; k < c->dst_extra_chans; ++k)
    copy_samples(c->dst_bits, stage.t.planes[3 + k], stage.t.bit_offsets[3 + k], stage.t.pixel_steps[3 + k],
                 d.t.planes[1 + k], d.t.bit_offsets[1 + k], d.t.pixel_steps[1 + k], width);
  return true;
}

}  // namespace

extern "C" {

bool tav_transform_planar_bitmap_simple(tav_converter* c, uint8_t* const* src_planes, uint8_t* const* dst_planes,
                                        int32_t src_row_bytes, int32_t dst_row_bytes, const int32_t* src_bit_offsets,
                                        const int32_t* dst_bit_offsets, const int32_t* src_steps,
                                        const int32_t* dst_steps, uint8_t*, int32_t, int32_t, int32_t width,
                                        int32_t height, int32_t*, uint8_t in_place) {
  if (c == nullptr) return false;
  return tav_transform_base_planar_bitmap_at(c->base_transform, src_planes, src_bit_offsets,
                                             in_place ? nullptr : dst_planes, in_place ? nullptr : dst_bit_offsets,
                                             src_row_bytes, dst_row_bytes, src_steps, dst_steps, width, height);
}

bool tav_converter_planar_bitmap_simple_main(tav_converter* c, uint8_t* const* src_planes, uint8_t* const* dst_planes,
                                             int32_t src_row_bytes, int32_t dst_row_bytes,
                                             const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets,
                                             const int32_t* src_steps, const int32_t* dst_steps, uint8_t* attr,
                                             int32_t attr_row_bytes, int32_t attr_bits, int32_t width, int32_t height,
                                             int32_t* gray_result, uint8_t in_place) {
  return tav_transform_planar_bitmap_simple(c, src_planes, dst_planes, src_row_bytes, dst_row_bytes, src_bit_offsets,
                                            dst_bit_offsets, src_steps, dst_steps, attr, attr_row_bytes, attr_bits,
                                            width, height, gray_result, in_place);
}

bool tav_converter_planar_bitmap(tav_converter* c, uint8_t* const* src_planes, uint8_t* const* dst_planes,
                                 int32_t src_row_bytes, int32_t dst_row_bytes, const int32_t* src_bit_offsets,
                                 const int32_t* dst_bit_offsets, const int32_t* src_steps, const int32_t* dst_steps,
                                 uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits, int32_t width,
                                 int32_t height, int32_t* gray_result, uint8_t in_place) {
  if (!c || !c->ticket || !src_planes || !dst_planes || !src_steps || !dst_steps || width < 0 || height < 0)
    return false;
  if (width == 0 || height == 0) return true;
  const Side src = Side::planar(src_planes, src_bit_offsets, src_steps, tav_road::source_samples(c), src_row_bytes);
  const Side dst = Side::planar(dst_planes, dst_bit_offsets, dst_steps, dst_samples(c), dst_row_bytes);
  const transform_device_n* dn = c->device_n_transform;
  const bool op = has_op(c);

  // Whole-bitmap when no step needs a row of its own: no black plane, no RGB stage; a DeviceN
  // step that needs no unpacking and whose process pixels the destination holds; gamma and the
  // colour operation both only where they can follow one another in place.
  bool whole = !cmy_as_cmyk(c) && !c->rgb2mono_transform && uniform(src) && uniform(dst);
  if (dn) {
    uint8_t rows = 0;
    tav_transform_device_n_is_by_scanline(dn, &rows);
    whole = whole && !in_place && !rows && tav_transform_device_n_planes_direct(dn, 1, src_bit_offsets, src_steps) &&
            tav_transform_device_n_planes_direct(dn, 0, dst_bit_offsets, dst_steps);
  } else if (in_place) {
    whole = whole && same_layout(c, src, dst);
  } else if (c->gamma_step) {
    whole = whole && !op && c->src_extra_chans == 0;
  }
  if (!whole) {
    tav_planar_road_record r{};
    r.src = src.t;
    r.dst = dst.t;
    r.stage_in = r.stage_out = src.t;
    return tav_convert_planar_bitmap_by_scanline(c, &r, attr, attr_row_bytes, attr_bits, width, height, gray_result,
                                                 in_place);
  }

  tav_converter down = downstream(c);
  Side stage = src;
  uint8_t stage_in_place = in_place;
  if (dn) {
    // The process pixels go into the destination's planes; the colour operation then converts
    // each pixel where it lies.
    if (!tav_transform_device_n_bitmap_planar(dn, nullptr, err_of(c), src_planes, dst_planes, src_row_bytes,
                                              dst_row_bytes, src_bit_offsets, dst_bit_offsets, src_steps, dst_steps,
                                              width, height))
      return false;
    stage = Side::planar(dst_planes, dst_bit_offsets, dst_steps, int32_t(dn->out_chans), dst_row_bytes);
    stage_in_place = 0;
  }
  // Without a colour operation the gamma step writes the destination in its own layout.
  const bool into_dst = c->gamma_step && !dn && !in_place;
  if (c->gamma_step && !gamma(&down, stage, into_dst ? &dst : nullptr, width, height)) return false;
  if (!op) {
    // No operation runs the gray pass: the pixels the gamma (or DeviceN) step wrote are tested
    // as they lie.
    if (c->gamma_step || dn) tav_road::gray_test_rows<Planar>(c, into_dst ? dst : stage, width, height, gray_result);
    return true;
  }
  return c->planar_bitmap_conv(&down, stage.t.planes, dst_planes, stage.t.row_stride, dst_row_bytes,
                               stage.t.bit_offsets, dst_bit_offsets, stage.t.pixel_steps, dst_steps, attr,
                               attr_row_bytes, attr_bits, width, height, gray_result, stage_in_place);
}

bool tav_convert_planar_bitmap_by_scanline(tav_converter* c, const tav_planar_road_record* record, uint8_t* attr,
                                           int32_t attr_row_bytes, int32_t attr_bits, int32_t width, int32_t height,
                                           int32_t* gray_result, uint8_t in_place) {
  if (!c || !c->ticket || !record || width < 0 || height < 0) return false;
  if (width == 0 || height == 0) return true;
  tav_cticket* t = c->ticket;
  const transform_device_n* dn = c->device_n_transform;
  tav_converter down = downstream(c);
  const bool op = has_op(c), mono_step = c->rgb2mono_transform != nullptr;
  Side src{record->src, tav_road::source_samples(c)};
  Side dst{record->dst, dst_samples(c)};

  // The rows of the call, in one block: the DeviceN output row (process pixels at the unpacked
  // depth, interleaved), the black row, a copy of each source plane (in place, for the gamma
  // step to work in, or for planes that step differently), the RGB stage and the gray row
  // ahead of the destination, and the destination row for destination planes that step
  // differently.  Each row's planes step alike, as the components read them; the black plane
  // steps as the planes beside it.
  const int64_t w = width;
  const int32_t dn_step = dn ? int32_t(dn->unpacked_depth * dn->out_chans) : 0;
  const int64_t dn_row = dn ? part((w * dn_step + 7) / 8) : 0;
  const bool copy = !dn && (in_place || c->gamma_step || !uniform(src));
  const int32_t stage_step = dn ? dn_step : copy ? c->src_bits : src.t.pixel_steps[0];
  const int64_t black_row = cmy_as_cmyk(c) ? part((w * stage_step + 7) / 8) : 0;
  const int64_t copy_plane = copy ? part((w * c->src_bits + 7) / 8) : 0;
  const int64_t stage_plane = mono_step && op ? part((w * c->dst_bits + 7) / 8) : 0;
  const int64_t gray_plane = mono_step ? part((w * c->dst_bits + 7) / 8) : 0;
  const bool scatter = op && !mono_step && !uniform(dst);
  const int64_t scatter_plane = scatter ? part((w * c->dst_bits + 7) / 8) : 0;
  const int64_t total = dn_row + black_row + copy_plane * src.count + stage_plane * tav_road::stage_samples(c) +
                        gray_plane * 2 + scatter_plane * dst.count;
  uint8_t* block = total > 0 ? allocate(c, total) : nullptr;
  if (total > 0 && !block) return false;
  tav_device_n_buffer unpacking{};
  if (dn && !tav_transform_device_n_planes_direct(dn, 1, src.t.bit_offsets, src.t.pixel_steps) &&
      !tav_transform_device_n_allocate_internal_buffer(t->instance, dn, t->allocator, t->err, width, &unpacking)) {
    release(c, block);
    return false;
  }
  uint8_t* at = block;
  Side dn_side;
  if (dn) {
    dn_side.count = int32_t(dn->out_chans);
    for (int32_t i = 0; i < dn_side.count; ++i) {
      dn_side.t.planes[i] = at + i * (dn->unpacked_depth / 8);
      dn_side.t.pixel_steps[i] = dn_step;
    }
    at += dn_row;
  }
  uint8_t* black = at;
  at += black_row;
  const Side copy_side = buffer_planes(at, src.count, copy_plane, c->src_bits);
  at += copy_plane * src.count;
  const Side stage_side = buffer_planes(at, tav_road::stage_samples(c), stage_plane, c->dst_bits);
  at += stage_plane * tav_road::stage_samples(c);
  const Side gray_side = buffer_planes(at, 2, gray_plane, c->dst_bits);
  at += gray_plane * 2;
  const Side scatter_side = buffer_planes(at, dst.count, scatter_plane, c->dst_bits);

  // In place, rows go from the last when the destination rows lie further apart, so that no
  // row is written over a source row still to be read.
  const int64_t ss = src.t.row_stride, ds = dst.t.row_stride;
  const bool backward = in_place && (ss > 0) == (ds > 0) && tav_road::size_of(ds) > tav_road::size_of(ss);
  int32_t result = 0;
  bool ok = true;
  for (int64_t r = 0; r < height && ok; ++r) {
    const int64_t y = backward ? height - 1 - r : r;
    const Side s = Side(src).next_row(y), d = Side(dst).next_row(y);
    uint8_t* arow = attr ? attr + y * attr_row_bytes : nullptr;
    Side stage = s;
    if (dn) {
      ok = tav_transform_device_n_bitmap_planar(dn, &unpacking, t->err, s.t.planes, dn_side.t.planes, 0, 0,
                                                s.t.bit_offsets, nullptr, s.t.pixel_steps, dn_side.t.pixel_steps, width,
                                                1);
      stage = dn_side;
    } else if (copy) {
      copy_planes(c->src_bits, s, copy_side, w);
      stage = copy_side;
    }
    if (ok && cmy_as_cmyk(c)) stage = with_black(stage, black, stage_step);
    if (ok && c->gamma_step) ok = gamma(&down, stage, nullptr, width, 1);
    // No operation runs the gray pass: the stage row is tested as it lies.
    if (ok && !op) tav_road::gray_test_rows<Planar>(c, stage, width, 1, gray_result);
    const Side& target = mono_step ? (op ? stage_side : stage) : scatter ? scatter_side : d;
    if (ok && op) {
      int32_t row_result = 0;
      ok = c->planar_bitmap_conv(&down, stage.t.planes, target.t.planes, 0, 0, stage.t.bit_offsets,
                                 target.t.bit_offsets, stage.t.pixel_steps, target.t.pixel_steps, arow, attr_row_bytes,
                                 attr_bits, width, 1, &row_result, 0);
      result = std::max(result, row_result);
      if (ok && scatter) copy_planes(c->dst_bits, scatter_side, d, w);
    }
    if (ok && mono_step) {
      ok = mono(&down, target, target.count - 1, gray_side, d, width);
    } else if (ok && !op) {
      // The gamma adjustment (or the DeviceN step) alone.
      copy_planes(c->dst_bits, stage, d, w);
    }
  }
  tav_transform_device_n_free_internal_buffer(t->instance, dn, t->allocator, t->err, &unpacking);
  release(c, block);
  if (gray_result && c->gray_test) *gray_result = std::max(*gray_result, result);
  return ok;
}

bool tav_convert_planar_bitmap_by_scanline_main(tav_converter* c, uint8_t* const* src_planes,
                                                uint8_t* const* dst_planes, int32_t src_row_bytes,
                                                int32_t dst_row_bytes, const int32_t* src_bit_offsets,
                                                const int32_t* dst_bit_offsets, const int32_t* src_steps,
                                                const int32_t* dst_steps, uint8_t* attr, int32_t attr_row_bytes,
                                                int32_t attr_bits, int32_t width, int32_t height, int32_t* gray_result,
                                                uint8_t in_place) {
  if (!c || !c->ticket || !src_planes || !src_steps || !dst_steps) return false;
  if (in_place || !dst_planes) dst_planes = src_planes, dst_bit_offsets = src_bit_offsets;
  if (c->gray_test && gray_result) *gray_result = 0;
  if (width < 0 || height < 0) return false;
  if (width == 0 || height == 0) return true;
  const tav_transform* bt = c->base_transform;
  if (c->src_chans > 0 && bt && bt->engine_comp > 1) {
    TAV_ERROR(err_of(c), 1, 4, PLANAR_PATH, "A transform whose engine stage comes third cannot convert planes");
    return false;
  }
  tav_road::ScanSteps steps = tav_road::scan_steps_of(c);
  steps.planar = true;
  tav_road::ScanPlan p = tav_road::scan_plan(steps, width, in_place);
  const Side src = Side::planar(src_planes, src_bit_offsets, src_steps, tav_road::source_samples(c), src_row_bytes);
  const Side dst = Side::planar(dst_planes, dst_bit_offsets, dst_steps, tav_road::stage_samples(c), dst_row_bytes);
  if (p.from_copy) {
    p.copy_bytes = 0;
    for (int32_t i = 0; i < src.count; ++i) p.copy_bytes += part(Planar::span(src.t, i, p.chunk));
  }
  uint8_t* block = nullptr;
  if (p.total() > 0 && !(block = allocate(c, p.total()))) return false;
  // The intermediate: planes of their own, a sample of the widest depth a pixel in each.
  const tav_road::ScanPlan::Parts part = p.parts(block);
  uint8_t *inter_block = part.inter, *mask = part.mask, *alpha = part.alpha, *copy = part.copy;
  const Side inter =
      buffer_planes(inter_block, p.intermediate ? kPlanes : 0, p.inter_plane_bytes, int32_t(steps.max_depth));

  tav_planar_scanline_conv_fn chunk_op =
      c->planar_scanline_conv ? c->planar_scanline_conv : tav_convert_planar_scanline_by_buffering;
  const bool ok = tav_road::walk_chunks<Planar>(
      c, p, src, dst, inter, p.intermediate, attr, attr_row_bytes, attr_bits, width, height, copy, alpha, mask,
      gray_result, [&](const Run& run, uint8_t* ca, int32_t n, bool forward) {
        return chunk_op(c, run.src.t.planes, run.dst.t.planes, ca, run.src.t.pixel_steps, run.dst.t.pixel_steps,
                        run.src.t.bit_offsets, run.dst.t.bit_offsets, attr_bits, n, run.inter.t.planes,
                        run.inter.t.pixel_steps, forward, alpha, mask, gray_result);
      });
  release(c, block);
  return ok;
}

bool tav_convert_planar_scanline_by_buffering(tav_converter* c, uint8_t* const* src_planes, uint8_t* const* dst_planes,
                                              uint8_t* attr, const int32_t* src_steps, const int32_t* dst_steps,
                                              const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets,
                                              int32_t attr_bits, int32_t count, uint8_t* const* intermediate_planes,
                                              const int32_t* intermediate_steps, uint8_t, uint8_t* alpha_scratch,
                                              uint8_t* gray_mask, int32_t* gray_result) {
  if (!c || !c->ticket || !src_planes || !dst_planes || !src_steps || !dst_steps || count < 0) return false;
  // The pixels of a chunk go left to right whatever the walk: steps are taken by their sizes.
  int32_t steps[3][kPlanes] = {};
  const int32_t* given[3] = {src_steps, dst_steps, intermediate_steps};
  for (int k = 0; k < 3; ++k)
    for (int32_t i = 0; i < kPlanes && given[k]; ++i) steps[k][i] = given[k][i] < 0 ? -given[k][i] : given[k][i];
  const int32_t inter_count = intermediate_steps ? planes_in(intermediate_planes) : 0;
  const Run chunk{Side::planar(src_planes, src_bit_offsets, steps[0], tav_road::source_samples(c), 0),
                  Side::planar(dst_planes, dst_bit_offsets, steps[1], tav_road::stage_samples(c), 0),
                  Side::planar(intermediate_planes, nullptr, steps[2], inter_count, 0)};
  bool ok = false;
  if (!tav_sample::with_depth(c->src_bits, [&](auto d) {
        ok = tav_road::cut_runs<Planar, decltype(d)::value>(c, chunk, attr, attr_bits < 0 ? -attr_bits : attr_bits,
                                                            count, alpha_scratch, gray_mask, gray_result);
      }))
    TAV_ERROR(err_of(c), 1, 3, PLANAR_PATH, "Invalid source bit depth for bitmap conversion");
  return ok;
}

bool tav_converter_planar_buffer(tav_converter* c, int32_t obj_type, uint8_t* const* src_planes,
                                 const int32_t* src_bit_offsets, const int32_t* src_steps, uint8_t* const* dst_planes,
                                 const int32_t* dst_bit_offsets, const int32_t* dst_steps,
                                 uint8_t* const* intermediate_planes, const int32_t* intermediate_bit_offsets,
                                 const int32_t* intermediate_steps, uint8_t* gray_mask, uint8_t* alpha_scratch,
                                 int32_t* gray_result, int32_t count) {
  if (!c || !c->ticket || !src_planes || !src_steps || !dst_planes || !dst_steps) return false;
  const int32_t inter_count = intermediate_steps ? planes_in(intermediate_planes) : 0;
  const Run run{Side::planar(src_planes, src_bit_offsets, src_steps, tav_road::source_samples(c), 0),
                Side::planar(dst_planes, dst_bit_offsets, dst_steps, tav_road::stage_samples(c), 0),
                Side::planar(intermediate_planes, intermediate_bit_offsets, intermediate_steps, inter_count, 0)};
  return tav_road::run_worker<Planar>(c, obj_type, run, gray_mask, alpha_scratch, gray_result, count);
}

}  // extern "C"
