/* The planar bitmap road of a converter: the simple whole-bitmap form of its bitmap operation;
 * the road itself and the by-scanline form are not available yet (each records that it is not
 * and answers false). */
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_BITMAP_PLANAR_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_BITMAP_PLANAR_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-converter/tav_converter.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The converter's base transform over a whole planar bitmap (planes start on a byte): stage 0
 * reads the source planes, later stages convert the destination planes in place.  Reads only
 * the converter, the planes, the row strides, the pixel steps, width and height.  A converter
 * without a base transform writes nothing and answers true. */
TAV_EXPORT bool tav_transform_planar_bitmap_simple(tav_converter* conv, uint8_t* const* src_planes,
                                                   uint8_t* const* dst_planes, int32_t src_row_bytes,
                                                   int32_t dst_row_bytes, const int32_t* src_steps,
                                                   const int32_t* dst_steps, uint8_t* attr, int32_t attr_row_bytes,
                                                   int32_t attr_bits, int32_t width, int32_t height,
                                                   int32_t* gray_result);
/* The simple bitmap operation: the arguments, unchanged, to tav_transform_planar_bitmap_simple. */
TAV_EXPORT bool tav_converter_planar_bitmap_simple_main(tav_converter* conv, uint8_t* const* src_planes,
                                                        uint8_t* const* dst_planes, int32_t src_row_bytes,
                                                        int32_t dst_row_bytes, const int32_t* src_steps,
                                                        const int32_t* dst_steps, uint8_t* attr, int32_t attr_row_bytes,
                                                        int32_t attr_bits, int32_t width, int32_t height,
                                                        int32_t* gray_result);
/* The planar road over plane tables: TAV_TC_MAX_PLANES entries a side (colour planes, extra
 * planes, alpha plane), each plane at its own bit offset and pixel step in bits, one row stride
 * a side.  `in_place` says that both sides are one bitmap.  Not available yet. */
TAV_EXPORT bool tav_converter_planar_bitmap(tav_converter* conv, uint8_t* const* src_planes, uint8_t* const* dst_planes,
                                            int32_t src_row_bytes, int32_t dst_row_bytes,
                                            const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets,
                                            const int32_t* src_steps, const int32_t* dst_steps, uint8_t* attr,
                                            int32_t attr_row_bytes, int32_t attr_bits, int32_t width, int32_t height,
                                            int32_t* gray_result, uint8_t in_place);
/* The by-scanline bitmap operation and its chunk operation. */
TAV_EXPORT bool tav_convert_planar_bitmap_by_scanline_main(tav_converter* conv, uint8_t* const* src_planes,
                                                           uint8_t* const* dst_planes, int32_t src_row_bytes,
                                                           int32_t dst_row_bytes, const int32_t* src_steps,
                                                           const int32_t* dst_steps, uint8_t* attr,
                                                           int32_t attr_row_bytes, int32_t attr_bits, int32_t width,
                                                           int32_t height, int32_t* gray_result);
TAV_EXPORT bool tav_convert_planar_scanline_by_buffering(
    tav_converter* conv, uint8_t* const* src_planes, uint8_t* const* dst_planes, uint8_t* attr,
    const int32_t* src_steps, const int32_t* dst_steps, int32_t attr_bits, int32_t count,
    uint8_t* const* intermediate_planes, const int32_t* intermediate_steps, uint8_t forward, uint8_t* alpha_scratch,
    uint8_t* gray_mask, int32_t* gray_result);

#ifdef __cplusplus
}
#endif

#endif
