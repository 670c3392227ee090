// The public bitmap operation: its checks and the choice between the pixel-interleaved road
// and the planar road.
#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-converter/tav-converter/tav_converter_bitmap_pixseq.h"
#include "tav-converter/tav-converter/tav_converter_bitmap_planar.h"
#include "tav-util/tav_error.h"

#define BITMAP_PATH "tav-kv/tav-converter/tav-converter/tav-converter-bitmap"

namespace {

constexpr int kPlanes = TAV_TC_MAX_PLANES;

int64_t magnitude(int32_t v) { return v < 0 ? -int64_t{v} : int64_t{v}; }
int64_t row_size(int64_t pixel_bits, int32_t width) { return (pixel_bits * width + 7) / 8; }

// Width, height and strides: every stride must hold a row of its side (in place, the one
// bitmap holds the rows of both).  An attribute plane is read only with an attribute map.
bool geometry(const tav_converter* c, TER_Instance* err, int32_t src_row_bytes, int32_t dst_row_bytes,
              const uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits, int32_t width, int32_t height) {
  if (width < 0 || height < 0) {
    TAV_ERROR(err, 1, 3, BITMAP_PATH, "Bitmap width or height is negative");
    return false;
  }
  if (width == 0 || height == 0) return true;
  const int64_t src_pixel = int64_t{c->src_chans + c->src_extra_chans} * c->src_bits;
  const int64_t dst_pixel = int64_t{c->dst_chans + c->dst_extra_chans} * c->dst_bits;
  if (magnitude(src_row_bytes) < row_size(src_pixel, width)) {
    TAV_ERROR(err, 1, 3, BITMAP_PATH, "Source row stride is smaller than a source row");
    return false;
  }
  if (magnitude(dst_row_bytes) < row_size(dst_pixel, width)) {
    TAV_ERROR(err, 1, 3, BITMAP_PATH, "Destination row stride is smaller than a destination row");
    return false;
  }
  if (!c->attr_mapping) return true;
  if (!attr || (attr_bits != 1 && attr_bits != 2 && attr_bits != 4 && attr_bits != 8 && attr_bits != 16) ||
      magnitude(attr_row_bytes) < row_size(attr_bits, width)) {
    TAV_ERROR(err, 1, 3, BITMAP_PATH, "Attribute plane missing or smaller than the bitmap");
    return false;
  }
  return true;
}

// One side of an interleaved bitmap as planes into its bytes: plane i is sample i of every
// pixel.  False when the side has more planes than a table holds.
bool planes_of(uint8_t* base, int32_t samples, int32_t bits, uint8_t* planes[kPlanes], int32_t offsets[kPlanes],
               int32_t steps[kPlanes]) {
  if (samples > kPlanes) return false;
  for (int i = 0; i < kPlanes; ++i) {
    const int64_t bit = int64_t{i} * bits;
    planes[i] = i < samples ? base + bit / 8 : nullptr;
    offsets[i] = i < samples ? int32_t(bit & 7) : 0;
    steps[i] = i < samples ? samples * bits : 0;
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
  if (!geometry(c, err, src_row_bytes, dst_row_bytes, attr, attr_row_bytes, attr_bits, width, height)) return false;
  if (gray_result && c->gray_test) *gray_result = 0;
  if (width > 0 && height > 0) {
    if (!src) {
      TAV_ERROR(err, 1, 3, BITMAP_PATH, "Bitmap has no pixels");
      return false;
    }
    bool ok;
    if (((c->src_extra_chans == 0 && c->dst_extra_chans == 0) || c->src_chans == 0) && !c->device_n_transform &&
        c->src_format != int32_t(TAV_CS_FORMAT_ALTERNATE)) {
      ok = tav_converter_pixseq_bitmap(c, src, dst, src_row_bytes, dst_row_bytes, attr, attr_row_bytes, attr_bits,
                                       width, height, gray_result, in_place);
    } else {
      uint8_t *sp[kPlanes], *dp[kPlanes];
      int32_t so[kPlanes], dof[kPlanes], ss[kPlanes], ds[kPlanes];
      if (!planes_of(src, c->src_chans + c->src_extra_chans, c->src_bits, sp, so, ss)) {
        TAV_ERROR(err, 1, 3, BITMAP_PATH, "The number of source channel is invalid.");
        return false;
      }
      if (!planes_of(dst, c->dst_chans + c->dst_extra_chans, c->dst_bits, dp, dof, ds)) {
        TAV_ERROR(err, 1, 3, BITMAP_PATH, "The number of target channel is invalid.");
        return false;
      }
      ok = tav_converter_planar_bitmap(c, sp, dp, src_row_bytes, dst_row_bytes, so, dof, ss, ds, attr, attr_row_bytes,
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

}  // extern "C"
