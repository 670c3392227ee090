/* The planar bitmap road of a converter.
 *
 * Layout: each side is a plane table (tav_bitmap_side.h): one pointer a sample of the pixel,
 * each plane at its own bit offset and pixel step in bits, one row stride a side.  A pixel's
 * planes are its colour channels, then its extra (named) channels, then its alpha; at most
 * TAV_TC_MAX_PLANES a side.  A DeviceN source's planes are its inks and alpha.  Samples of 1, 2
 * and 4 bits are packed from the most significant bit; 16-bit samples in host order; 32 means
 * floats.  A pixel-interleaved bitmap handed over by tav_convert_bitmap is a plane table whose
 * planes lie one sample apart inside each pixel, at the bits where those samples start.
 *
 * The whole-bitmap driver runs, in this order and each only when the converter has it, the
 * DeviceN step (the driver's tint transform into the process space), the black plane of CMY
 * handled as CMYK, the gamma adjustment, the converter's planar bitmap operation and the
 * RGB-to-gray step: once each over the whole bitmap when no step needs a row of its own, else
 * row by row with rows of its own (the DeviceN output and unpacking rows, the black row, a copy
 * of the source row, the RGB stage row), allocated once a call.  Downstream of the DeviceN step
 * the source is the process space at the unpacked depth; downstream of the black plane it has
 * four colour channels.
 *
 * In place (`in_place`: both sides are one bitmap) no sample is written before it has been
 * read: a bitmap whose two sides lie alike (the same planes, offsets, steps, depth and stride,
 * without extra channels) converts whole in place; any other is converted row by row from a
 * copy of each source row, from the last row when the destination rows lie further apart.
 *
 * The planar bitmap operation is the simple one (the base transform over the whole bitmap) or
 * the by-scanline one: rows in chunks of at most 2048 pixels, cut into runs by object type, with
 * the spot table's colours, the gray-preserve mask, pure black for text and the gray pass over
 * each run, as on the interleaved road.  The transforms read the planes in the road's order
 * (their components count a side's named channels in its pixels).  The planar run worker runs
 * the named transforms also after a colour transform, adding the colourants to the colour it
 * wrote, and gives a chain of two or more components an intermediate of planes of its own.
 *
 * Every operation answers true on success; after a failure the destination holds what was
 * converted so far and every temporary buffer is released. */
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_BITMAP_PLANAR_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_BITMAP_PLANAR_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-converter/tav-transform-comp/tav_bitmap_side.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The converter's base transform over a whole planar bitmap: stage 0 reads the source planes,
 * later stages convert the destination planes in place.  Reads only the converter, the planes,
 * their bit offsets, the row strides, the pixel steps, width and height.  A converter without a
 * base transform writes nothing and answers true. */
TAV_EXPORT bool tav_transform_planar_bitmap_simple(tav_converter* conv, uint8_t* const* src_planes,
                                                   uint8_t* const* dst_planes, int32_t src_row_bytes,
                                                   int32_t dst_row_bytes, const int32_t* src_bit_offsets,
                                                   const int32_t* dst_bit_offsets, const int32_t* src_steps,
                                                   const int32_t* dst_steps, uint8_t* attr, int32_t attr_row_bytes,
                                                   int32_t attr_bits, int32_t width, int32_t height,
                                                   int32_t* gray_result, uint8_t in_place);
/* The simple bitmap operation: the arguments, unchanged, to tav_transform_planar_bitmap_simple. */
TAV_EXPORT bool tav_converter_planar_bitmap_simple_main(tav_converter* conv, uint8_t* const* src_planes,
                                                        uint8_t* const* dst_planes, int32_t src_row_bytes,
                                                        int32_t dst_row_bytes, const int32_t* src_bit_offsets,
                                                        const int32_t* dst_bit_offsets, const int32_t* src_steps,
                                                        const int32_t* dst_steps, uint8_t* attr, int32_t attr_row_bytes,
                                                        int32_t attr_bits, int32_t width, int32_t height,
                                                        int32_t* gray_result, uint8_t in_place);
/* The whole-bitmap driver.  The arguments are checked by the public operations: plane counts,
 * planes, steps and strides that hold a row of their side, sizes not negative. */
TAV_EXPORT bool tav_converter_planar_bitmap(tav_converter* conv, uint8_t* const* src_planes, uint8_t* const* dst_planes,
                                            int32_t src_row_bytes, int32_t dst_row_bytes,
                                            const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets,
                                            const int32_t* src_steps, const int32_t* dst_steps, uint8_t* attr,
                                            int32_t attr_row_bytes, int32_t attr_bits, int32_t width, int32_t height,
                                            int32_t* gray_result, uint8_t in_place);
/* The row road of the whole-bitmap driver over the record's source and destination tables. */
TAV_EXPORT bool tav_convert_planar_bitmap_by_scanline(tav_converter* conv, const tav_planar_road_record* record,
                                                      uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits,
                                                      int32_t width, int32_t height, int32_t* gray_result,
                                                      uint8_t in_place);
/* The by-scanline bitmap operation.  With gray testing it sets *gray_result to 0, then raises
 * it.  One temporary buffer a call (intermediate planes, gray mask, alpha scratch, source copy,
 * each only when needed), allocated under the allocator semaphore. */
TAV_EXPORT bool tav_convert_planar_bitmap_by_scanline_main(tav_converter* conv, uint8_t* const* src_planes,
                                                           uint8_t* const* dst_planes, int32_t src_row_bytes,
                                                           int32_t dst_row_bytes, const int32_t* src_bit_offsets,
                                                           const int32_t* dst_bit_offsets, const int32_t* src_steps,
                                                           const int32_t* dst_steps, uint8_t* attr,
                                                           int32_t attr_row_bytes, int32_t attr_bits, int32_t width,
                                                           int32_t height, int32_t* gray_result, uint8_t in_place);
/* The chunk operation: `count` pixels whose planes start at the given bits (null: 0) and the
 * attribute value of the first at bit 0 of `attr`, taken left to right and cut into runs.
 * Steps may come negative from a backward walk; their sizes are used.  `gray_mask` holds a byte
 * a pixel (null without gray preservation). */
TAV_EXPORT bool tav_convert_planar_scanline_by_buffering(
    tav_converter* conv, uint8_t* const* src_planes, uint8_t* const* dst_planes, uint8_t* attr,
    const int32_t* src_steps, const int32_t* dst_steps, const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets,
    int32_t attr_bits, int32_t count, uint8_t* const* intermediate_planes, const int32_t* intermediate_steps,
    uint8_t forward, uint8_t* alpha_scratch, uint8_t* gray_mask, int32_t* gray_result);
/* The run worker: `count` pixels of one object type (1, 2, 4, 8; read only with an attribute
 * map) through the transform, the spot clear, the named transforms, then the gray pass over the
 * written pixels.  The caller's arrays are only read. */
TAV_EXPORT bool tav_converter_planar_buffer(tav_converter* conv, int32_t obj_type, uint8_t* const* src_planes,
                                            const int32_t* src_bit_offsets, const int32_t* src_steps,
                                            uint8_t* const* dst_planes, const int32_t* dst_bit_offsets,
                                            const int32_t* dst_steps, uint8_t* const* intermediate_planes,
                                            const int32_t* intermediate_bit_offsets, const int32_t* intermediate_steps,
                                            uint8_t* gray_mask, uint8_t* alpha_scratch, int32_t* gray_result,
                                            int32_t count);

#ifdef __cplusplus
}
#endif

#endif
