/* The colorimetric transform component: colours and bitmaps from one ICC profile to another
 * through an engine transform.
 *
 * At creation the component looks for an equal engine transform in the instance's transform
 * cache, first by the numeric ids of the CSDs, then by their ICC profile ids, and builds one
 * (and adds it to the cache) only when both look-ups miss.  Its conversions fill the engine's
 * colour and pixmap records and call the match entries of the instance's engine table.
 *
 * Sides: input and output depths are 8 or 16 bits; a side has at most 10 base channels
 * (colour records and pixmaps of 4 channels, or of 10 when either side has more than 4).
 * Extra (named) channels travel with the pixel but are neither read nor written.
 *
 * Alpha: both sides carry alpha, or neither (the creator's flag).  Alpha never goes through the
 * engine; it is carried to the destination's alpha position, 16 to 8 bits by its high byte, 8 to
 * 16 bits by repeating the byte.  A premultiplied component takes premultiplied colours and
 * pixels and gives premultiplied ones: the engine is not linear, so it divides the alpha out of
 * the channels first and multiplies it back into the coded target values after the match (the
 * platform's formulas; alpha 0 unpremultiplies to the maximum).  A chain that unpremultiplies
 * before this component creates it as not premultiplied.
 *
 * Bitmaps: the destination may be the source (in place, a null destination); rows may be padded
 * (strides in bytes, negative strides walk rows upwards).  The engine is handed the real row
 * strides, width and height.  Bit offsets are not read (samples are whole bytes).  A
 * conversion in place whose destination pixels are wider than its source pixels reads every
 * sample before it writes over it.
 *
 * Threads: the component is read-only after creation; one component may convert on several
 * threads at once. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_TRANSFORM_COMP_COLORIMETRIC_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_TRANSFORM_COMP_COLORIMETRIC_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-transform-comp/tav_transform_comp.h"
#include "tav/tav_csd.h"
#include "tuvo/ter.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tav_instance;
struct tav_kolvex_transform;

typedef struct tav_transform_comp_colorimetric {
  tav_transform_comp head; /* kind TAV_TCT_COLORIMETRIC */
  uint32_t in_chans;       /* source base + named channels, + 1 with alpha */
  uint32_t in_base_chans;
  uint32_t out_chans; /* target base + named channels, + 1 with alpha */
  uint32_t out_base_chans;
  uint32_t out_format;                /* target cs format 0..8 */
  uint32_t in_format;                 /* source cs format 0..8 */
  uint32_t in_depth;                  /* 8 or 16 */
  uint32_t out_depth;                 /* 8 or 16 */
  struct tav_kolvex_transform* xform; /* owned, or lent by the transform cache */
  struct tav_instance* inst;
} tav_transform_comp_colorimetric;

/* Creates the component into *out.  Profile ids are 16 bytes in ICC byte order, NULL to have
 * them computed (a target replaced by its secondary profile always has its id computed).
 * `white` points at the ticket's white X, Y, Z (NULL: zeros); `plugins` at the ticket's four sets
 * of five plug-in names (NULL: none); `illum_slot` is the ticket's illuminant profile slot when
 * the ticket's illuminant applies to this intent, else NULL.  The two reserved arguments are not
 * read.  Refused with codes 1,3: a missing CSD, depths other than 8 and 16, cs formats K or
 * above 8, base channel counts outside 1..10, more than 16 values a pixel, intents above 8.
 * Returns 1 with *out set, or 0 with the error recorded in err, *out untouched and nothing left
 * allocated. */
bool tav_transform_comp_colorimetric_create(struct tav_instance* inst, CsdPointer* src, const uint8_t* src_id,
                                            CsdPointer* dst, const uint8_t* dst_id, uint32_t in_format, float luminance,
                                            uint32_t out_format, uint32_t in_depth, uint32_t out_depth, uint32_t intent,
                                            CsdPointer* sim, int32_t sim_intent, uint8_t alpha, uint8_t premultiplied,
                                            uint32_t xform_quality, uint32_t xform_performance, uint8_t extra_hints,
                                            int32_t reserved1, int32_t reserved2, void** illum_slot, TER_Instance* err,
                                            int32_t lamp_group, uint8_t use_white, const float* white, uint32_t temp,
                                            char* (*plugins)[5], tav_transform_comp** out);

/* Releases the engine transform (back to the cache, or destroyed when uncached) and frees the
 * component under the allocator semaphore. */
void tav_transform_comp_colorimetric_destroy(struct tav_instance* inst, tav_transform_comp* comp);

/* One colour of 1- to 16-bit codes (widened to 16 bits by bit replication before the match);
 * the output has the component's out depth (narrowed by dropping low bits), the input's alpha
 * and 16 bits of the engine's answer per channel.  `out` NULL or equal to `in`: in place.
 * Float colours, and colours with fewer channels than the input space, are refused. */
bool tav_transform_comp_colorimetric_convert_color(tav_transform_comp* comp, struct tbc_color* in,
                                                   struct tbc_color* out);

/* Interleaved pixels: channels first, then extra channels, then alpha.  `alpha_buffer` NULL, or
 * room for width x height alpha values at the out depth. */
bool tav_transform_comp_colorimetric_convert_pixseq_bitmap(tav_transform_comp* comp, uint8_t* src,
                                                           int32_t src_bit_offset, uint8_t* dst, int32_t dst_bit_offset,
                                                           uint8_t* alpha_buffer, int32_t src_row_stride,
                                                           int32_t dst_row_stride, int32_t width, int32_t height);

/* Planes: the channels, then the extra channels, then alpha; `dst_planes` NULL for in place (the
 * source planes); pixel strides in bits, NULL for planes packed at the sample depth. */
bool tav_transform_comp_colorimetric_convert_planar_bitmap(
    tav_transform_comp* comp, uint8_t** src_planes, uint8_t** dst_planes, uint8_t* alpha_buffer,
    const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets, int32_t src_row_stride, int32_t dst_row_stride,
    const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
