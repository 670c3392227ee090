// The pixel-interleaved bitmap road: the whole-bitmap driver with its row road, the simple
// bitmap operation, and the by-scanline operation with its chunks, runs and gray pass.
#include "tav-converter/tav-converter/tav_converter_bitmap_pixseq.h"

#include <algorithm>
#include <cstring>

#include "tav-converter/tav-converter/tav_converter_gray.h"
#include "tav-converter/tav-converter/tav_road_plan.h"
#include "tav-converter/tav-converter/tav_road_runs.h"
#include "tav-converter/tav-transform/tav_transform_attr_mapping.h"
#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-converter/tav-transform/tav_transform_named.h"
#include "tav-converter/tav-transform/tav_transform_preserve.h"
#include "tav-converter/tav-transform/tav_transform_rgb2mono.h"
#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"

// Converts bitmaps whose pixels are stored whole, one after another, from a byte and bit position.
// The driver asks the road plan whether to do nothing, call the converter's operation alone, run
// the steps over the whole bitmap, or go row by row through scratch memory. Gamma adjustment comes
// first, then the operation, then the reduction to gray. The by-scanline operation walks the
// bitmap in chunks and hands them to a chunk function, by default the one that cuts them into
// runs. The Interleaved layout gives the shared road templates their pixel access.
#define PIXSEQ_PATH "tav-kv/tav-converter/tav-converter/tav-converter-bitmap-pixseq"

static_assert(tav_road::kChunk == TAV_PIXSEQ_CHUNK, "one chunk size on every road");

namespace {

using tav_road::Run;
using tav_road::Side;

using tav_road::err_of;
using tav_road::release;

// Both callers give up with false on a null block, and return the memory through release.
uint8_t* allocate(const tav_converter* c, int64_t bytes) { return tav_road::allocate(c, bytes, PIXSEQ_PATH); }

// The interleaved layout of the by-scanline road: every side is whole pixels from a byte and
// bit (tav_road::Side::pixels).
struct Interleaved {
  static constexpr const char* kPath = PIXSEQ_PATH;

  template <int D>
  static tav_gray::Interleaved<D> pixel(const Side& s, int64_t i, int64_t step) {
    // The base address stays put and only the bit position grows: with 24-bit pixels from bit 0,
    // pixel 2 starts at bit 48, which is byte 6.
    return {s.base(), s.bit() + i * step};
  }
  static bool transform(const tav_transform* t, const Run& r, uint8_t* alpha, int32_t count) {
    return tav_transform_base_pixseq_buffer(t, r.src.base(), r.src.bit(), r.dst.base(), r.dst.bit(), r.inter.base(),
                                            r.inter.bit(), alpha, count);
  }
  // The extra channels of a run's destination pixels that no named channel feeds.
  static bool spot_clear(const tav_converter* c, const Run& r, int32_t count) {
    return tav_transform_spot_pixseq_buffer(r.dst.base(), r.dst.bit(), count, tav_road::stage_chans(c),
                                            c->dst_extra_chans, c->dst_bits, c->dst_alpha, c->named_channel_map);
  }
  // A colour's first n channels, then its alpha, as the samples of one pixel.
  template <int D>
  static void put(const tbc_color& k, int n, const Side& dst) {
    // Whether an alpha sample is packed depends on the colour's own has_alpha, not on the
    // converter's settings.
    tav_gray::pack<D>(k, n, k.has_alpha != 0, dst.base(), dst.bit());
  }
  // Named transforms convert interleaved pixels only without a colour transform: they write the
  // whole destination pixel.
  static bool named(const tav_converter* c, const tav_transform* t, const Run& r, uint8_t* alpha, int32_t count) {
    if (t) {
      TAV_ERROR(err_of(c), 1, 4, PIXSEQ_PATH,
                "A converter with both a colour transform and named transforms cannot convert pixel-interleaved "
                "bitmaps");
      return false;
    }
    const tav_named_pixels px = tav_road::named_pixels(c, t);
    if (tav_transform_named_pixseq_buffer(c->named_transforms, r.src.base(), r.dst.base(), alpha, r.src.bit(),
                                          r.dst.bit(), c->named_count, &px, count))
      return true;
    TAV_ERROR(err_of(c), 1, 4, PIXSEQ_PATH, "Named transforms could not convert the bitmap");
    return false;
  }
  // A chunk starts on a byte: its source bytes are copied whole.
  static Side copy_of(const Side& s, uint8_t* copy, int32_t n) {
    // The size is rounded up to whole bytes: 5 pixels of 4 bits are 20 bits and copy 3 bytes. The
    // copy must have room for that last partial byte.
    std::memcpy(copy, s.base(), static_cast<size_t>((int64_t{n} * s.step() + 7) / 8));
    Side out = s;
    // Step and bit position carry over from the source, so the copy is read exactly as the
    // original was.
    out.t.planes[0] = copy;
    return out;
  }
  // Pixels lie back to back here, so the step is also the pixel size and the second argument is
  // not needed.
  static int64_t pixel_bits(const Side& s, int32_t) { return s.step(); }
  // n pixels of `like` from the first byte of `at`.
  static Side scratch(uint8_t* at, const Side& like, int32_t, int64_t n, int64_t* bytes) {
    *bytes = ((n * like.step() + 7) / 8 + 15) & ~int64_t{15};
    // The size reported through bytes is a multiple of 16: 5 pixels of 24 bits fill 15 bytes and
    // take 16, while 6 fill 18 and take 32. Scratch pixels start at bit 0 even when those of
    // `like` do not.
    return Side::pixels(at, 0, like.step(), 0);
  }
  // Pixels that start and end on bytes are copied as bytes, others bit by bit (the first bit
  // the most significant).
  static void move(const Side& from, const Side& to, int32_t, int64_t n) {
    const int64_t bits = n * from.step();
    // All three conditions are needed: 3 pixels of 4 bits end halfway through a byte, and a byte
    // copy would overwrite the neighbouring pixel in its other half. The two ranges must not
    // overlap, since memcpy does not allow it.
    if (from.bit() == 0 && to.bit() == 0 && bits % 8 == 0) {
      std::memcpy(to.base(), from.base(), static_cast<size_t>(bits / 8));
      return;
    }
    for (int64_t i = 0; i < bits; ++i) {
      // With f = 10 the source is byte 1 shifted left by 2, which brings its 0x20 bit to 0x80.
      // With t = 3 the mask is 0x10, and the other seven bits of the destination byte keep their
      // values.
      const int64_t f = from.bit() + i, t = to.bit() + i;
      const uint8_t m = uint8_t(0x80u >> (t & 7));
      uint8_t& d = to.base()[t >> 3];
      d = (from.base()[f >> 3] << (f & 7) & 0x80) ? uint8_t(d | m) : uint8_t(d & ~m);
    }
  }
};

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
  // The plan fixes the road from the steps present, the strides, the size and whether source and
  // destination are the same memory. The code below relies on its strides and buffer sizes without
  // checking them again.
  const tav_road::Plan p = tav_road::plan(tav_road::steps_of(c), src_row_bytes, dst_row_bytes, width, height, in_place);
  // Attribute stride, attribute depth and width are the same for every call; the roads differ in
  // their addresses, strides and row count, which is the full height or 1.
  auto op = [&](uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, uint8_t* a, int32_t rows, int32_t* result, bool one) {
    return c->pixseq_bitmap_conv(c, s, d, ss, ds, a, attr_row_bytes, attr_bits, width, rows, result, one);
  };
  auto gamma = [&](uint8_t* s, uint8_t* d, int32_t ds, int32_t rows) {
    if (tav_transform_gamma_pixseq_bitmap(g, s, d, src_row_bytes, ds, width, rows, c->src_bits, c->src_chans,
                                          c->src_alpha))
      return true;
    TAV_ERROR(err_of(c), 1, 4, PIXSEQ_PATH, "Gamma adjustment failed");
    return false;
  };
  switch (p.kind) {
    case tav_road::Plan::kNothing:
      // No pixel is written, and gray_result stays as the caller set it.
      return true;
    case tav_road::Plan::kOp:
      return op(src, dst, src_row_bytes, dst_row_bytes, attr, height, gray_result, in_place);
    case tav_road::Plan::kWhole:
      if (g && !gamma(src, dst, p.gamma_dst_stride, height)) return false;
      if (c->base_transform || c->attr_mapping || c->named_count > 0) {
        if (!op(src, dst, src_row_bytes, p.stage_stride, attr, height, gray_result, in_place)) return false;
      } else {
        // No operation runs the gray pass: the stage pixels (the adjusted source, or the source
        // in place as its own RGB stage) are tested as they lie.
        tav_road::gray_test_rows<Interleaved>(
            c, Side::pixels(dst, 0, tav_road::stage_pixel_bits(c), g ? p.gamma_dst_stride : p.stage_stride), width,
            height, gray_result);
      }
      // Stage pixels are read and gray pixels written in the same memory, with different strides,
      // so this case needs a destination that can hold the stage rows too.
      if (m && !tav_transform_rgb2mono_pixseq_bitmap(m, dst, dst, p.stage_stride, dst_row_bytes, width, height,
                                                     c->dst_bits, c->dst_alpha)) {
        TAV_ERROR(err_of(c), 1, 4, PIXSEQ_PATH, "RGB to gray conversion failed");
        return false;
      }
      return true;
    case tav_road::Plan::kRows:
      break;
  }

  // The row road.  Each row's source is read whole (into the gamma row, the copy row or the
  // RGB stage row) before its destination row is written.
  const bool b = c->base_transform || c->attr_mapping || c->named_count > 0;
  // One block serves both rows: the adjusted or copied source row first, the RGB stage row after
  // it.
  uint8_t* block = allocate(c, p.row_bytes + p.stage_bytes);
  if (!block) return false;
  uint8_t* row_buf = block;
  uint8_t* stage_buf = block + p.row_bytes;
  // Strides are widened to 64 bits so that the offset of the last row cannot overflow: 40000 rows
  // of 60000 bytes are 2.4 billion bytes, more than an int32_t holds.
  int64_t ss = src_row_bytes, ds = dst_row_bytes, as = attr_row_bytes;
  uint8_t *sp = src, *dp = dst, *ap = attr;
  // Going up from the last row protects source rows not yet read when destination rows in the same
  // memory lie further apart. With strides of 100 and 200, writing row 1 at bytes 200 to 399 would
  // cover source rows 2 and 3.
  if (p.backward) {
    sp += (height - 1) * ss;
    dp += (height - 1) * ds;
    if (ap) ap += (height - 1) * as;
    ss = -ss, ds = -ds, as = -as;
  }
  int32_t result = 0;
  bool ok = true;
  // The first failing row ends the loop, and rows already written stay converted. A null attribute
  // pointer is kept null instead of being advanced.
  for (int32_t y = 0; y < height && ok; ++y, sp += ss, dp += ds, ap = ap ? ap + as : nullptr) {
    uint8_t* rs = sp;
    if (g) {
      // A single row has no next row to step to, so the row buffer is simply given the source
      // stride.
      ok = gamma(sp, row_buf, src_row_bytes, 1);
      rs = row_buf;
    } else if (p.copy_row) {
      std::memcpy(row_buf, sp, static_cast<size_t>(p.src_row));
      rs = row_buf;
    }
    // Only the gray reduction needs a separate stage row. With it, the operation writes to
    // stage_buf, or, if there is no operation, the row just read already is the stage; without it,
    // the operation writes straight to the destination.
    uint8_t* stage = m ? (b ? stage_buf : rs) : dp;
    // Without an operation the row read (adjusted or copied) is the stage row: it is tested.
    if (ok && !b)
      tav_road::gray_test_rows<Interleaved>(c, Side::pixels(rs, 0, tav_road::stage_pixel_bits(c), 0), width, 1,
                                            gray_result);
    if (ok && b) {
      // The by-scanline operation zeroes the result it is given, so passing gray_result itself
      // would lose what earlier rows found. Each row gets its own variable and the maximum is
      // kept.
      int32_t row_result = 0;
      // The strides are those of packed rows. The last argument is true only if the source row is
      // read directly and the destination row has the same address; a buffered row or a separate
      // stage row makes it false.
      ok = op(rs, stage, int32_t(p.src_row), int32_t(p.stage_row), ap, 1, &row_result, rs == stage);
      result = std::max(result, row_result);
    }
    if (ok && m) {
      ok = tav_transform_rgb2mono_pixseq_scanline(m->weights, stage, dp, c->dst_bits, width, c->dst_alpha);
      if (!ok) TAV_ERROR(err_of(c), 1, 4, PIXSEQ_PATH, "RGB to gray conversion failed");
    } else if (ok && !b) {
      std::memcpy(dp, rs, static_cast<size_t>(p.src_row));  // the gamma adjustment alone
    }
  }
  // Failures inside the loop only clear ok and do not return, so this one release covers every
  // outcome.
  release(c, block);
  // Without an operation, gray_test_rows was handed gray_result directly and result is still 0.
  // Taking the maximum keeps either finding.
  if (gray_result && c->gray_test) *gray_result = std::max(*gray_result, result);
  return ok;
}

// Runs the base transform alone: attributes and gray_result are ignored, and the parameters are
// there to match the call through pixseq_bitmap_conv. In place, dst is not used at all.
bool tav_transform_pixseq_bitmap_simple(tav_converter* c, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                        int32_t dst_row_bytes, uint8_t*, int32_t, int32_t, int32_t width,
                                        int32_t height, int32_t*, uint8_t in_place) {
  if (c == nullptr) return false;
  return tav_transform_base_pixseq_bitmap(c->base_transform, src, in_place ? src : dst, src_row_bytes, dst_row_bytes,
                                          width, height);
}

// Adds nothing of its own; the null check on c is left to the function it calls.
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
  // In place the dst argument is ignored, so both sides are certain to be the same address.
  if (in_place) dst = src;
  // Cleared before the size checks, so an empty bitmap reports 0 and not a leftover value.
  if (c->gray_test && gray_result) *gray_result = 0;
  if (width < 0 || height < 0) return false;
  if (width == 0 || height == 0) return true;
  const tav_road::ScanPlan p = tav_road::scan_plan(tav_road::scan_steps_of(c), width, in_place);
  // The destination is measured in stage pixels, because the gray reduction, if there is one, runs
  // after this operation.
  const int64_t sb = tav_road::src_pixel_bits(c), db = tav_road::stage_pixel_bits(c);
  uint8_t* block = nullptr;
  // A converter that needs no scratch skips the allocation, and block stays null.
  if (p.total() > 0 && !(block = allocate(c, p.total()))) return false;
  const tav_road::ScanPlan::Parts part = p.parts(block);
  uint8_t *inter_buf = part.inter, *mask = part.mask, *alpha = part.alpha, *copy = part.copy;

  // The converter's own chunk function takes precedence; both take the same arguments.
  tav_pixseq_scanline_conv_fn chunk_op =
      c->pixseq_scanline_conv ? c->pixseq_scanline_conv : tav_convert_pixseq_scanline_by_buffering;
  const bool ok = tav_road::walk_chunks<Interleaved>(
      c, p, Side::pixels(src, 0, sb, src_row_bytes), Side::pixels(dst, 0, db, dst_row_bytes),
      Side::pixels(inter_buf, 0, db, 0), inter_buf != nullptr, attr, attr_row_bytes, attr_bits, width, height, copy,
      alpha, mask, gray_result, [&](const Run& run, uint8_t* ca, int32_t n, bool forward) {
        // Only base addresses are passed on, not bit positions, so a chunk has to start on a byte
        // on both sides. The default chunk function leaves the direction flag unused.
        return chunk_op(c, run.src.base(), run.dst.base(), ca, int32_t(sb), int32_t(db), attr_bits, n, run.inter.base(),
                        int32_t(db), forward, alpha, mask, gray_result);
      });
  release(c, block);
  return ok;
}

bool tav_convert_pixseq_scanline_by_buffering(tav_converter* c, uint8_t* src, uint8_t* dst, uint8_t* attr,
                                              int32_t src_pixel_bits, int32_t dst_pixel_bits, int32_t attr_bits,
                                              int32_t count, uint8_t* intermediate, int32_t intermediate_pixel_bits,
                                              uint8_t, uint8_t* alpha_scratch, uint8_t* gray_mask,
                                              int32_t* gray_result) {
  if (!c || !c->ticket || !src || !dst || count < 0) return false;
  // Pixel sizes may arrive negative and only their magnitude counts, so -24 is taken as 24.
  // Working in int64_t also gives the lowest int32_t a valid magnitude.
  auto abs = [](int64_t v) { return v < 0 ? -v : v; };
  const Run chunk{Side::pixels(src, 0, abs(src_pixel_bits), 0), Side::pixels(dst, 0, abs(dst_pixel_bits), 0),
                  Side::pixels(intermediate, 0, abs(intermediate_pixel_bits), 0)};
  bool ok = false;
  // The depth known only at run time becomes a compile-time constant for cut_runs. An unsupported
  // depth never calls the lambda, so ok stays false and the error below is reported; a failure
  // inside cut_runs returns false without that message.
  if (!tav_sample::with_depth(c->src_bits, [&](auto d) {
        ok = tav_road::cut_runs<Interleaved, decltype(d)::value>(c, chunk, attr, int32_t(abs(attr_bits)), count,
                                                                 alpha_scratch, gray_mask, gray_result);
      }))
    TAV_ERROR(err_of(c), 1, 3, PIXSEQ_PATH, "Invalid source bit depth for bitmap conversion");
  return ok;
}

// Converts one run whose pixels share a single obj_type. Unlike a chunk it may start in the middle
// of a byte, since each side brings its own bit offset. The row strides are 0 because a run lies
// within one row.
bool tav_converter_pixseq_buffer(tav_converter* c, int32_t obj_type, uint8_t* src, int32_t src_bit_offset, uint8_t* dst,
                                 int32_t dst_bit_offset, uint8_t* intermediate, int32_t intermediate_bit_offset,
                                 uint8_t* gray_mask, uint8_t* alpha_scratch, int32_t* gray_result, int32_t count) {
  if (!c || !c->ticket) return false;
  const int64_t db = tav_road::stage_pixel_bits(c);
  const Run run{Side::pixels(src, src_bit_offset, tav_road::src_pixel_bits(c), 0),
                Side::pixels(dst, dst_bit_offset, db, 0), Side::pixels(intermediate, intermediate_bit_offset, db, 0)};
  return tav_road::run_worker<Interleaved>(c, obj_type, run, gray_mask, alpha_scratch, gray_result, count);
}

}  // extern "C"
