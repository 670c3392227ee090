/* The n-channel transform component: keeps any number of colour channels as they are and
 * changes only bit depth and alpha mode.
 *
 * One, three and four channels are handed to the non-colorimetric component (GRAY, RGB and
 * CMYK on both sides), so a creation may give a component of either kind.  A pixel holds at
 * most TNC_MAX_VALUES values, alpha included: creation refuses more.  The component embeds
 * its converter record, owns nothing else and is read-only once built. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_NC_TAV_NC_COMPONENT_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_NC_TAV_NC_COMPONENT_H

#include <stdbool.h>
#include <stdint.h>

#include "noncolorimetric/tnc_converter.h"
#include "tav-converter/tav-transform-comp/tav_transform_comp.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tav_instance;
struct TER_Instance;

typedef struct tav_transform_comp_nchannel {
  tav_transform_comp head; /* kind TAV_TCT_NCHANNEL */
  int32_t num_channels;    /* colour channels a pixel or colour; the alpha not counted */
  int32_t src_depth;       /* bits a sample: 1, 2, 4, 8, 16, or 32 for float */
  int32_t dst_depth;
  int32_t alpha_conv; /* TNC_AC_* */
  tnc_converter converter;
} tav_transform_comp_nchannel;

/* Creates a component for `channel_count` colour channels (alpha travels in the four alpha
 * arguments only).  True with the component in `out`; false with `out` untouched and the
 * reason in `err`: the record cannot be had (1,1), or the converter set-up refuses the
 * count ("TNC Converter could not be initialised", 1,4: a negative count, or more than
 * TNC_MAX_VALUES values a pixel with the alpha). */
TAV_EXPORT bool tav_transform_comp_nchannel_create(struct tav_instance* inst, int32_t channel_count, int32_t src_depth,
                                                   uint8_t in_alpha, uint8_t in_premul, int32_t dst_depth,
                                                   uint8_t out_alpha, uint8_t out_premul, struct TER_Instance* err,
                                                   tav_transform_comp** out);
TAV_EXPORT void tav_transform_comp_nchannel_destroy(struct tav_instance* inst, tav_transform_comp* comp);

/* One colour, worked on the colour value itself: the alpha step of the component's alpha
 * code and the depth change, in the order that keeps the alpha step at the wider integer
 * depth.  `out` null or equal to `in` converts in place.  False, with the output as far as
 * it got, for a colour whose values do not fit its record (more than 11 channels as codes
 * or 5 as floats). */
TAV_EXPORT bool tav_transform_comp_nchannel_convert_color(tav_transform_comp* comp, struct tbc_color* in,
                                                          struct tbc_color* out);
/* The bitmap operations: as those of the non-colorimetric component (caller's bit offsets
 * kept, alpha buffer unused, `dst` null in place).  True, except that the planar operation
 * refuses a pixel of more planes (channels and alpha) than its arrays hold, 11. */
TAV_EXPORT bool tav_transform_comp_nchannel_convert_pixseq_bitmap(tav_transform_comp* comp, uint8_t* src,
                                                                  int32_t src_bit_offset, uint8_t* dst,
                                                                  int32_t dst_bit_offset, uint8_t* alpha_buffer,
                                                                  int32_t src_row_stride, int32_t dst_row_stride,
                                                                  int32_t width, int32_t height);
TAV_EXPORT bool tav_transform_comp_nchannel_convert_planar_bitmap(
    tav_transform_comp* comp, uint8_t** src_planes, uint8_t** dst_planes, uint8_t* alpha_buffer,
    const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets, int32_t src_row_stride, int32_t dst_row_stride,
    const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
