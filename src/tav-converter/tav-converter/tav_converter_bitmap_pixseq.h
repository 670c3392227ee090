/* The pixel-interleaved bitmap road of a converter.
 *
 * Layout: a bitmap is its first byte, a signed row stride in bytes, a width and a height; a
 * pixel holds its colour samples, then its extra (named) samples, then its alpha sample, with
 * nothing between samples or pixels.  Samples of 1, 2 and 4 bits are packed from the most
 * significant bit; rows start on a byte, pixels may start inside one.  Pixel bits: source
 * (src_chans + src_extra_chans) x src_bits; destination (dst_chans + dst_extra_chans) x
 * dst_bits, or with an RGB-to-gray transform the RGB stage that the colour transforms write,
 * (3 + dst_alpha + dst_extra_chans) x dst_bits.
 *
 * In place (source and destination one bitmap) is a flag that every operation is given.  No
 * sample is written before it has been read: rows whose strides differ between the sides go
 * one at a time from a copy of the source row, and on the by-scanline road a chunk whose pixels
 * change size is converted from a copy of its source pixels, walking backwards when they grow.
 *
 * The whole-bitmap driver runs the gamma adjustment, the bitmap operation and the RGB-to-gray
 * step over the whole bitmap when it can, else row by row with a gamma or copy row and an RGB
 * stage row.  The bitmap operation is the simple one (the base transform over the whole bitmap)
 * or the by-scanline one: chunks of at most 2048 pixels a row, cut into runs by object type
 * through the attribute plane, with the spot table's colours (written as single pixels, left out
 * of every run), the gray-preserve mask, pure black for text and the gray pass over each run.
 * The named transforms of a source of tints alone paint each run (its colour samples from no
 * colour, its alpha from the source, the extra channels copied or cleared), as the colour road
 * does each colour; after a colour transform they are refused on this road.
 *
 * Every operation answers true on success; after a failure the destination holds what was
 * converted so far and every temporary buffer is released. */
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_BITMAP_PIXSEQ_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_BITMAP_PIXSEQ_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-converter/tav_converter.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rows of at most this many pixels go through the by-scanline road's buffers at a time. */
#define TAV_PIXSEQ_CHUNK 2048

/* Masks of the low n bits of an attribute value: tav_low_bits_8[n] for n = 0..8,
 * tav_low_bits_16[n] for n = 0..16. */
TAV_EXPORT extern const uint8_t tav_low_bits_8[9];
TAV_EXPORT extern const uint16_t tav_low_bits_16[17];

/* The whole-bitmap driver.  The arguments are checked by tav_convert_bitmap: dst is resolved,
 * sizes are not negative and every stride holds a row of its side. */
TAV_EXPORT bool tav_converter_pixseq_bitmap(tav_converter* conv, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                            int32_t dst_row_bytes, uint8_t* attr, int32_t attr_row_bytes,
                                            int32_t attr_bits, int32_t width, int32_t height, int32_t* gray_result,
                                            uint8_t in_place);

/* The converter's base transform over a whole bitmap (rows start on a byte): stage 0 reads src,
 * later stages convert dst in place.  Takes the argument list of the bitmap operation and reads
 * only the converter, the bitmaps, their row strides, width and height.  A converter without a
 * base transform writes nothing and answers true. */
TAV_EXPORT bool tav_transform_pixseq_bitmap_simple(tav_converter* conv, uint8_t* src, uint8_t* dst,
                                                   int32_t src_row_bytes, int32_t dst_row_bytes, uint8_t* attr,
                                                   int32_t attr_row_bytes, int32_t attr_bits, int32_t width,
                                                   int32_t height, int32_t* gray_result, uint8_t in_place);
/* The simple bitmap operation: the arguments, unchanged, to tav_transform_pixseq_bitmap_simple. */
TAV_EXPORT bool tav_converter_pixseq_bitmap_simple(tav_converter* conv, uint8_t* src, uint8_t* dst,
                                                   int32_t src_row_bytes, int32_t dst_row_bytes, uint8_t* attr,
                                                   int32_t attr_row_bytes, int32_t attr_bits, int32_t width,
                                                   int32_t height, int32_t* gray_result, uint8_t in_place);
/* The by-scanline bitmap operation.  With gray testing it sets *gray_result to 0, then raises
 * it.  One temporary buffer a call (intermediate, gray mask, alpha scratch, source copy, each
 * only when needed), allocated under the allocator semaphore; none when a row can go whole. */
TAV_EXPORT bool tav_convert_pixseq_bitmap_by_scanline(tav_converter* conv, uint8_t* src, uint8_t* dst,
                                                      int32_t src_row_bytes, int32_t dst_row_bytes, uint8_t* attr,
                                                      int32_t attr_row_bytes, int32_t attr_bits, int32_t width,
                                                      int32_t height, int32_t* gray_result, uint8_t in_place);
/* The chunk operation: `count` pixels that start at bit 0 of src, dst, attr and intermediate
 * (pixel bits may come negative from a backward walk; their sizes are used), taken left to
 * right and cut into runs.  `intermediate_pixel_bits` is the intermediate pointer's step a
 * pixel; `gray_mask` holds a byte a pixel (null without gray preservation). */
TAV_EXPORT bool tav_convert_pixseq_scanline_by_buffering(tav_converter* conv, uint8_t* src, uint8_t* dst, uint8_t* attr,
                                                         int32_t src_pixel_bits, int32_t dst_pixel_bits,
                                                         int32_t attr_bits, int32_t count, uint8_t* intermediate,
                                                         int32_t intermediate_pixel_bits, uint8_t forward,
                                                         uint8_t* alpha_scratch, uint8_t* gray_mask,
                                                         int32_t* gray_result);
/* The run worker: `count` pixels of one object type (1, 2, 4, 8; read only with an attribute
 * map) through the transform, then the gray pass over the written pixels. */
TAV_EXPORT bool tav_converter_pixseq_buffer(tav_converter* conv, int32_t obj_type, uint8_t* src, int32_t src_bit_offset,
                                            uint8_t* dst, int32_t dst_bit_offset, uint8_t* intermediate,
                                            int32_t intermediate_bit_offset, uint8_t* gray_mask, uint8_t* alpha_scratch,
                                            int32_t* gray_result, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
