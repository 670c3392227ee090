// Planar bitmap operations: the simple whole-bitmap form; the planar road and the by-scanline
// form are not built yet.
#include "tav-converter/tav-converter/tav_converter_bitmap_planar.h"

#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-util/tav_error.h"

#define PLANAR_PATH "tav-kv/tav-converter/tav-converter/tav-converter-bitmap-planar"

extern "C" {

bool tav_transform_planar_bitmap_simple(tav_converter* conv, uint8_t* const* src_planes, uint8_t* const* dst_planes,
                                        int32_t src_row_bytes, int32_t dst_row_bytes, const int32_t* src_steps,
                                        const int32_t* dst_steps, uint8_t*, int32_t, int32_t, int32_t width,
                                        int32_t height, int32_t*) {
  if (conv == nullptr) return false;
  return tav_transform_base_planar_bitmap(conv->base_transform, src_planes, dst_planes, src_row_bytes, dst_row_bytes,
                                          src_steps, dst_steps, width, height);
}

bool tav_converter_planar_bitmap_simple_main(tav_converter* conv, uint8_t* const* src_planes,
                                             uint8_t* const* dst_planes, int32_t src_row_bytes, int32_t dst_row_bytes,
                                             const int32_t* src_steps, const int32_t* dst_steps, uint8_t* attr,
                                             int32_t attr_row_bytes, int32_t attr_bits, int32_t width, int32_t height,
                                             int32_t* gray_result) {
  return tav_transform_planar_bitmap_simple(conv, src_planes, dst_planes, src_row_bytes, dst_row_bytes, src_steps,
                                            dst_steps, attr, attr_row_bytes, attr_bits, width, height, gray_result);
}

bool tav_converter_planar_bitmap(tav_converter* conv, uint8_t* const*, uint8_t* const*, int32_t, int32_t,
                                 const int32_t*, const int32_t*, const int32_t*, const int32_t*, uint8_t*, int32_t,
                                 int32_t, int32_t, int32_t, int32_t*, uint8_t) {
  TAV_ERROR(conv && conv->ticket ? conv->ticket->err : nullptr, 1, 4, PLANAR_PATH,
            "Planar bitmap conversion is not available yet");
  return false;
}

bool tav_convert_planar_bitmap_by_scanline_main(tav_converter* conv, uint8_t* const*, uint8_t* const*, int32_t, int32_t,
                                                const int32_t*, const int32_t*, uint8_t*, int32_t, int32_t, int32_t,
                                                int32_t, int32_t*) {
  TAV_ERROR(conv && conv->ticket ? conv->ticket->err : nullptr, 1, 4, PLANAR_PATH,
            "Planar bitmap conversion by scanline is not available yet");
  return false;
}

bool tav_convert_planar_scanline_by_buffering(tav_converter* conv, uint8_t* const*, uint8_t* const*, uint8_t*,
                                              const int32_t*, const int32_t*, int32_t, int32_t, uint8_t* const*,
                                              const int32_t*, uint8_t, uint8_t*, uint8_t*, int32_t*) {
  TAV_ERROR(conv && conv->ticket ? conv->ticket->err : nullptr, 1, 4, PLANAR_PATH,
            "Planar scanline conversion by buffering is not available yet");
  return false;
}

}  // extern "C"
