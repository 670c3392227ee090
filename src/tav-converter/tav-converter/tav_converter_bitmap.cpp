// The public bitmap operation: its checks and the choice between the pixel-interleaved road
// and the planar road.
#include "tav-converter/tav-transform-comp/tav_bitmap_side.h"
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
    // A source of tints alone (no colour channels, its alpha aside) is painted pixel by pixel by
    // its named transforms, whatever the two sides' extra channels and alpha.
    if (((c->src_extra_chans == 0 && c->dst_extra_chans == 0) || c->src_chans == c->src_alpha) &&
        !c->device_n_transform && c->src_format != int32_t(TAV_CS_FORMAT_ALTERNATE)) {
      ok = tav_converter_pixseq_bitmap(c, src, dst, src_row_bytes, dst_row_bytes, attr, attr_row_bytes, attr_bits,
                                       width, height, gray_result, in_place);
    } else {
      // Each side as planes into its bytes: plane i is sample i of every pixel.
      const int32_t src_samples = c->src_chans + c->src_extra_chans, dst_samples = c->dst_chans + c->dst_extra_chans;
      if (src_samples > kPlanes) {
        TAV_ERROR(err, 1, 3, BITMAP_PATH, "The number of source channel is invalid.");
        return false;
      }
      if (dst_samples > kPlanes) {
        TAV_ERROR(err, 1, 3, BITMAP_PATH, "The number of target channel is invalid.");
        return false;
      }
      tav_road::Side s = tav_road::Side::interleaved(src, 0, src_samples, c->src_bits, src_row_bytes);
      tav_road::Side d = tav_road::Side::interleaved(dst, 0, dst_samples, c->dst_bits, dst_row_bytes);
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

}  // extern "C"
