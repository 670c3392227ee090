/* The non-colorimetric transform component: converts between two device formats of the
 * non-colorimetric core (TNC_RGB .. TNC_NONE), changing format, bit depth and alpha mode at
 * once, with RGB to CMYK under-colour removal from the library's tav_ucr.
 *
 * The component embeds the converter record that its set-up fills once; the operations only
 * read the component, so one component may serve several threads at once.  It owns nothing
 * but itself: the converter is embedded and tav_ucr is library data.
 *
 * The helpers at the end run the kernels of an embedded converter record; the n-channel
 * component uses them too. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_NO_TAV_NO_COMPONENT_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_NO_TAV_NO_COMPONENT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "noncolorimetric/tnc_converter.h"
#include "tav-converter/tav-transform-comp/tav_transform_comp.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tav_instance;
struct TER_Instance;

typedef struct tav_transform_comp_noncolorimetric {
  tav_transform_comp head; /* kind TAV_TCT_NONCOLORIMETRIC */
  int32_t src_format;      /* TNC_RGB .. TNC_NONE */
  int32_t src_depth;       /* bits a sample: 1, 2, 4, 8, 16, or 32 for float */
  int32_t dst_format;
  int32_t dst_depth;
  const tav_ucr_t* ucr; /* &tav_ucr, lent */
  tnc_converter converter;
} tav_transform_comp_noncolorimetric;

/* Creates a component from a source format, depth and alpha mode to a target one.  Depths
 * other than 1, 2, 4, 16 and 32 run the 8-bit kernels.  True with the component in `out`;
 * false with `out` untouched and the reason in `err`: the record cannot be had (1,1; a
 * semaphore failure first records 4,2 in the instance's record) or the converter set-up
 * refuses the formats (1,4). */
TAV_EXPORT bool tav_transform_comp_noncolorimetric_create(struct tav_instance* inst, int32_t src_format,
                                                          int32_t src_depth, uint8_t in_alpha, uint8_t in_premul,
                                                          int32_t dst_format, int32_t dst_depth, uint8_t out_alpha,
                                                          uint8_t out_premul, struct TER_Instance* err,
                                                          tav_transform_comp** out);
TAV_EXPORT void tav_transform_comp_noncolorimetric_destroy(struct tav_instance* inst, tav_transform_comp* comp);

/* One colour through TNC_convert_color; `out` equal to `in` (or null) converts in place.
 * The source alpha is the colour's own has-alpha flag.  False when the colour is refused. */
TAV_EXPORT bool tav_transform_comp_noncolorimetric_convert_color(tav_transform_comp* comp, struct tbc_color* in,
                                                                 struct tbc_color* out);
/* One kernel call for the whole bitmap or row; `dst` null converts in place.  The bit
 * offsets place the first pixel of packed rows; the alpha buffer is not used (the alpha
 * follows the colour samples of each pixel).  Always true. */
TAV_EXPORT bool tav_transform_comp_noncolorimetric_convert_pixseq_bitmap(tav_transform_comp* comp, uint8_t* src,
                                                                         int32_t src_bit_offset, uint8_t* dst,
                                                                         int32_t dst_bit_offset, uint8_t* alpha_buffer,
                                                                         int32_t src_row_stride, int32_t dst_row_stride,
                                                                         int32_t width, int32_t height);
/* The planar twin: every plane keeps the caller's start bit offset (null arrays are all 0),
 * and plane 0's pixel stride serves every plane of a side.  Always true. */
TAV_EXPORT bool tav_transform_comp_noncolorimetric_convert_planar_bitmap(
    tav_transform_comp* comp, uint8_t** src_planes, uint8_t** dst_planes, uint8_t* alpha_buffer,
    const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets, int32_t src_row_stride, int32_t dst_row_stride,
    const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides, int32_t width, int32_t height);

/* ---- shared with the n-channel component ------------------------------------------- */

/* The depth index of a depth in bits as the component creators count it: 1, 2, 4, 16 and
 * 32 bits have their own, every other depth counts as 8 bits. */
int32_t tav_tc_depth_index(int32_t depth);
/* A zeroed component record of `size` bytes from the instance's memory context; null when
 * the semaphore (4,2 in the instance's record) or the memory fails. */
tav_transform_comp* tav_tc_allocate(struct tav_instance* inst, size_t size);
/* Runs the common head clean-up and returns the record to the instance's memory context
 * (left allocated, 4,2 in the instance's record, when the semaphore cannot be taken). */
void tav_tc_free(struct tav_instance* inst, tav_transform_comp* comp);
/* The kernels of a converter record, by the record's own kind. */
void tav_tc_run_pixseq(const tnc_converter* cv, uint8_t* src, int32_t src_bit_offset, uint8_t* dst,
                       int32_t dst_bit_offset, int32_t src_row_stride, int32_t dst_row_stride, int32_t width,
                       int32_t height);
void tav_tc_run_planar(const tnc_converter* cv, uint8_t** src_planes, uint8_t** dst_planes,
                       const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets, int32_t src_row_stride,
                       int32_t dst_row_stride, const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides,
                       int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
