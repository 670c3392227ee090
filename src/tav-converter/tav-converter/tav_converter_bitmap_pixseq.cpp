// Pixel-interleaved bitmap operations: the simple whole-bitmap form; the by-scanline form is
// not built yet.
#include "tav-converter/tav-converter/tav_converter_bitmap_pixseq.h"

#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-util/tav_error.h"

#define PIXSEQ_PATH "tav-kv/tav-converter/tav-converter/tav-converter-bitmap-pixseq"

extern "C" {

bool tav_transform_pixseq_bitmap_simple(tav_converter* conv, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                        int32_t dst_row_bytes, uint8_t*, int32_t, int32_t, int32_t width,
                                        int32_t height, int32_t*) {
  if (conv == nullptr) return false;
  return tav_transform_base_pixseq_bitmap(conv->base_transform, src, dst, src_row_bytes, dst_row_bytes, width, height);
}

bool tav_converter_pixseq_bitmap_simple(tav_converter* conv, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                        int32_t dst_row_bytes, uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits,
                                        int32_t width, int32_t height, int32_t* gray_result) {
  return tav_transform_pixseq_bitmap_simple(conv, src, dst, src_row_bytes, dst_row_bytes, attr, attr_row_bytes,
                                            attr_bits, width, height, gray_result);
}

bool tav_convert_pixseq_bitmap_by_scanline(tav_converter* conv, uint8_t*, uint8_t*, int32_t, int32_t, uint8_t*, int32_t,
                                           int32_t, int32_t, int32_t, int32_t*) {
  TAV_ERROR(conv && conv->ticket ? conv->ticket->err : nullptr, 1, 4, PIXSEQ_PATH,
            "Bitmap conversion by scanline is not available yet");
  return false;
}

bool tav_convert_pixseq_scanline_by_buffering(tav_converter* conv, uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t,
                                              int32_t, int32_t, uint8_t*, int32_t, uint8_t, uint8_t*, uint8_t*,
                                              int32_t*) {
  TAV_ERROR(conv && conv->ticket ? conv->ticket->err : nullptr, 1, 4, PIXSEQ_PATH,
            "Scanline conversion by buffering is not available yet");
  return false;
}

}  // extern "C"
