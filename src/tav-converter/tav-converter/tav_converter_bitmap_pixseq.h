/* The pixel-interleaved bitmap operations of a converter.
 *
 * The simple form runs the base transform over the whole bitmap in one call of each of its
 * components.  The by-scanline form (chunks of a row with a temporary buffer, for gray tests,
 * gray preservation, attribute maps, extra channels, spot colours, pure black and buffering
 * transforms) is not available yet: it records that it is not and answers false. */
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_BITMAP_PIXSEQ_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_BITMAP_PIXSEQ_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-converter/tav_converter.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The converter's base transform over a whole bitmap (rows start on a byte): stage 0 reads src,
 * later stages convert dst in place.  Takes the argument list of the bitmap operation and reads
 * only the converter, the bitmaps, their row strides, width and height.  A converter without a
 * base transform writes nothing and answers true. */
TAV_EXPORT bool tav_transform_pixseq_bitmap_simple(tav_converter* conv, uint8_t* src, uint8_t* dst,
                                                   int32_t src_row_bytes, int32_t dst_row_bytes, uint8_t* attr,
                                                   int32_t attr_row_bytes, int32_t attr_bits, int32_t width,
                                                   int32_t height, int32_t* gray_result);
/* The simple bitmap operation: the arguments, unchanged, to tav_transform_pixseq_bitmap_simple. */
TAV_EXPORT bool tav_converter_pixseq_bitmap_simple(tav_converter* conv, uint8_t* src, uint8_t* dst,
                                                   int32_t src_row_bytes, int32_t dst_row_bytes, uint8_t* attr,
                                                   int32_t attr_row_bytes, int32_t attr_bits, int32_t width,
                                                   int32_t height, int32_t* gray_result);
/* The by-scanline bitmap operation and its chunk operation. */
TAV_EXPORT bool tav_convert_pixseq_bitmap_by_scanline(tav_converter* conv, uint8_t* src, uint8_t* dst,
                                                      int32_t src_row_bytes, int32_t dst_row_bytes, uint8_t* attr,
                                                      int32_t attr_row_bytes, int32_t attr_bits, int32_t width,
                                                      int32_t height, int32_t* gray_result);
TAV_EXPORT bool tav_convert_pixseq_scanline_by_buffering(tav_converter* conv, uint8_t* src, uint8_t* dst, uint8_t* attr,
                                                         int32_t src_pixel_bits, int32_t dst_pixel_bits,
                                                         int32_t attr_bits, int32_t count, uint8_t* intermediate,
                                                         int32_t intermediate_pixel_bits, uint8_t forward,
                                                         uint8_t* alpha_scratch, uint8_t* gray_mask,
                                                         int32_t* gray_result);

#ifdef __cplusplus
}
#endif

#endif
