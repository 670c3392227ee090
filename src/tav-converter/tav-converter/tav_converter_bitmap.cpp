// The public bitmap operations: their checks, the choice between the pixel-interleaved road and
// the planar road, and the planar operation.
#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-converter/tav-converter/tav_converter_bitmap_pixseq.h"
#include "tav-converter/tav-converter/tav_converter_bitmap_planar.h"
#include "tav-converter/tav-converter/tav_road_plan.h"
#include "tav-converter/tav-transform-comp/tav_bitmap_side.h"
#include "tav-util/tav_error.h"

#define BITMAP_PATH "tav-kv/tav-converter/tav-converter/tav-converter-bitmap"

namespace {

constexpr int kPlanes = TAV_TC_MAX_PLANES;

int64_t magnitude(int32_t v) { return v < 0 ? -int64_t{v} : int64_t{v}; }
int64_t row_size(int64_t pixel_bits, int32_t width) { return (pixel_bits * width + 7) / 8; }

bool cmy_as_cmyk(const tav_converter* c) { return c->src_format == int32_t(TAV_CS_FORMAT_ALTERNATE); }

// The plane counts of both sides fit a plane table, the black plane that CMY handled as CMYK
// gains on the way included.
bool plane_counts(const tav_converter* c, TER_Instance* err) {
  if (tav_road::source_samples(c) + (cmy_as_cmyk(c) ? 1 : 0) > kPlanes) {
    TAV_ERROR(err, 1, 3, BITMAP_PATH, "The number of source channel is invalid.");
    return false;
  }
  if (c->dst_chans + c->dst_extra_chans > kPlanes) {
    TAV_ERROR(err, 1, 3, BITMAP_PATH, "The number of target channel is invalid.");
    return false;
  }
  return true;
}

bool sizes(TER_Instance* err, int32_t width, int32_t height) {
  if (width >= 0 && height >= 0) return true;
  TAV_ERROR(err, 1, 3, BITMAP_PATH, "Bitmap width or height is negative");
  return false;
}

// An attribute plane is read only with an attribute map: it must then hold the bitmap.
bool attribute_plane(const tav_converter* c, TER_Instance* err, const uint8_t* attr, int32_t attr_row_bytes,
                     int32_t attr_bits, int32_t width) {
  if (!c->attr_mapping) return true;
  if (!attr || (attr_bits != 1 && attr_bits != 2 && attr_bits != 4 && attr_bits != 8 && attr_bits != 16) ||
      magnitude(attr_row_bytes) < row_size(attr_bits, width)) {
    TAV_ERROR(err, 1, 3, BITMAP_PATH, "Attribute plane missing or smaller than the bitmap");
    return false;
  }
  return true;
}

// Every stride must hold a row of its side (in place, the one bitmap holds the rows of both).
bool geometry(const tav_converter* c, TER_Instance* err, int32_t src_row_bytes, int32_t dst_row_bytes,
              const uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits, int32_t width) {
  if (magnitude(src_row_bytes) < row_size(tav_road::src_pixel_bits(c), width)) {
    TAV_ERROR(err, 1, 3, BITMAP_PATH, "Source row stride is smaller than a source row");
    return false;
  }
  if (magnitude(dst_row_bytes) < row_size(tav_road::dst_pixel_bits(c), width)) {
    TAV_ERROR(err, 1, 3, BITMAP_PATH, "Destination row stride is smaller than a destination row");
    return false;
  }
  return attribute_plane(c, err, attr, attr_row_bytes, attr_bits, width);
}

// The planes of one side: each one set, its pixel step at least a sample (whole bytes from 8
// bits a sample on), and its row stride holding the row of that plane.
bool planes_hold(TER_Instance* err, uint8_t* const* planes, const int32_t* steps, int32_t count, int32_t bits,
                 int32_t row_bytes, int32_t width, const char* side) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t step = steps[i];
    if (!planes[i] || step < bits || (bits >= 8 && step % 8 != 0)) {
      TAV_ERROR(err, 1, 3, BITMAP_PATH, "%s plane %d is missing or steps by less than a sample", side, int(i));
      return false;
    }
    if (magnitude(row_bytes) < (int64_t{width - 1} * step + bits + 7) / 8) {
      TAV_ERROR(err, 1, 3, BITMAP_PATH, "%s row stride is smaller than a row of plane %d", side, int(i));
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

bool tav_convert_bitmap(tav_converter* c, uint8_t* src, uint8_t* dst, int32_t src_row_bytes, int32_t dst_row_bytes,
                        uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits, int32_t width, int32_t height,
                        int32_t* gray_result) {
  if (!c || !c->ticket) return false;
  TER_Instance* err = c->ticket->err;
  if (!dst) dst = src;
  const uint8_t in_place = dst == src;
  if (!gray_result && c->gray_test) {
    TAV_ERROR(err, 1, 3, BITMAP_PATH, "Grayscale testing parameter should not be NULL");
    return false;
  }
  if (!sizes(err, width, height)) return false;
  if (width > 0 && height > 0 &&
      !geometry(c, err, src_row_bytes, dst_row_bytes, attr, attr_row_bytes, attr_bits, width))
    return false;
  if (gray_result && c->gray_test) *gray_result = 0;
  if (width > 0 && height > 0) {
    if (!src) {
      TAV_ERROR(err, 1, 3, BITMAP_PATH, "Bitmap has no pixels");
      return false;
    }
    bool ok;
    // A source of tints alone (no colour channels, its alpha aside) is painted pixel by pixel by
    // its named transforms, whatever the two sides' extra channels and alpha.
    if (((c->src_extra_chans == 0 && c->dst_extra_chans == 0) || c->src_chans == c->src_alpha) &&
        !c->device_n_transform && !cmy_as_cmyk(c)) {
      ok = tav_converter_pixseq_bitmap(c, src, dst, src_row_bytes, dst_row_bytes, attr, attr_row_bytes, attr_bits,
                                       width, height, gray_result, in_place);
    } else {
      // Each side as planes into its bytes: plane i is sample i of every pixel.
      if (!plane_counts(c, err)) return false;
      tav_road::Side s = tav_road::Side::interleaved(src, 0, tav_road::source_samples(c), c->src_bits, src_row_bytes);
      tav_road::Side d =
          tav_road::Side::interleaved(dst, 0, c->dst_chans + c->dst_extra_chans, c->dst_bits, dst_row_bytes);
      ok = tav_converter_planar_bitmap(c, s.t.planes, d.t.planes, src_row_bytes, dst_row_bytes, s.t.bit_offsets,
                                       d.t.bit_offsets, s.t.pixel_steps, d.t.pixel_steps, attr, attr_row_bytes,
                                       attr_bits, width, height, gray_result, in_place);
    }
    if (!ok) {
      TAV_ERROR(err, 1, 4, BITMAP_PATH, "The bitmap could not be converted");
      return false;
    }
  }
  if (gray_result && c->gray_test && *gray_result == 0) *gray_result = 1;
  return true;
}

bool tav_convert_bitmap_planar(tav_converter* c, uint8_t* const* src_planes, uint8_t* const* dst_planes,
                               int32_t src_row_bytes, int32_t dst_row_bytes, const int32_t* src_steps,
                               const int32_t* dst_steps, uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits,
                               int32_t width, int32_t height, int32_t* gray_result) {
  if (!c || !c->ticket) return false;
  TER_Instance* err = c->ticket->err;
  if (!gray_result && c->gray_test) {
    TAV_ERROR(err, 1, 3, BITMAP_PATH, "Grayscale testing parameter should not be NULL");
    return false;
  }
  if (!sizes(err, width, height) || !plane_counts(c, err)) return false;
  const int32_t ns = tav_road::source_samples(c), nd = c->dst_chans + c->dst_extra_chans;
  // In place each plane is converted where it lies: a plane more or less on one side would be
  // written over a plane of the other.
  const uint8_t in_place = !dst_planes || dst_planes == src_planes;
  if (in_place && ns != nd) {
    TAV_ERROR(err, 1, 3, BITMAP_PATH, "A planar bitmap converted in place needs as many planes on both sides");
    return false;
  }
  if (gray_result && c->gray_test) *gray_result = 0;
  if (width > 0 && height > 0) {
    if (!src_planes || !src_steps || !dst_steps) {
      TAV_ERROR(err, 1, 3, BITMAP_PATH, "Bitmap has no planes");
      return false;
    }
    uint8_t* const* dp = in_place ? src_planes : dst_planes;
    // The operation's own copies of the steps: the caller's arrays are never changed, and the
    // entries past a side's planes are 0.
    int32_t ss[kPlanes] = {}, ds[kPlanes] = {};
    for (int32_t i = 0; i < ns; ++i) ss[i] = src_steps[i];
    for (int32_t i = 0; i < nd; ++i) ds[i] = dst_steps[i];
    if (!planes_hold(err, src_planes, ss, ns, c->src_bits, src_row_bytes, width, "Source") ||
        !planes_hold(err, dp, ds, nd, c->dst_bits, dst_row_bytes, width, "Destination") ||
        !attribute_plane(c, err, attr, attr_row_bytes, attr_bits, width))
      return false;
    if (!tav_converter_planar_bitmap(c, src_planes, dp, src_row_bytes, dst_row_bytes, nullptr, nullptr, ss, ds, attr,
                                     attr_row_bytes, attr_bits, width, height, gray_result, in_place)) {
      TAV_ERROR(err, 1, 4, BITMAP_PATH, "The color could not be converted");
      return false;
    }
  }
  if (gray_result && c->gray_test && *gray_result == 0) *gray_result = 1;
  return true;
}

}  // extern "C"
