/* The three component kinds that serve named colourants, and the tint rule they share with the
 * colour road.
 *
 * - The named component (TAV_TCT_NAMED) holds one constant colour in the target space.  It
 *   answers a colour or a colour name with that colour, and paints it into bitmaps: the tint of
 *   one source channel scales the colour by the tint rule below, and the result is added to the
 *   target's colour channels (codes saturate at the depth's maximum), so that several colourants
 *   of one pixel combine as they do on the colour road.  It writes no other sample.
 * - The override-named component (TAV_TCT_OVERRIDE_NAMED) answers colour names from a
 *   named-colour profile through the engine; it offers no colour or bitmap operation.
 * - The simple-named component (TAV_TCT_SIMPLE_NAMED) copies one source colourant into the
 *   equally named channel of the target through a one-channel n-channel converter.  Its colour
 *   operation runs the same kernel as its bitmap operations, so a colour and a pixel of the same
 *   value come out the same.
 *
 * Pixels, as the roads lay them out: the colour samples, then the extra (named) samples, then
 * the alpha.  The bitmap operations of these kinds take sample planes: the named component reads
 * its tint from source plane 0 and adds into destination planes 0 .. base channels - 1; the
 * simple-named one copies source plane 0 into destination plane 0.  Their pixel-interleaved
 * forms point those planes into pixels of the counts the component was made for, without alpha;
 * the named-transform runners hand them the real pixel steps through the planar forms.  Rows
 * after the first lie a row stride further on every plane.
 *
 * The records are read-only once made and keep their working values on the stack, so one
 * component may serve several threads.  The heads' four alpha bytes are 0. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_NA_TAV_NA_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_NA_TAV_NA_H

#include <stdbool.h>
#include <stdint.h>

#include "noncolorimetric/tnc_converter.h"
#include "tav-converter/tav-transform-comp/tav_transform_comp.h"
#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"
#include "tuvo/tbc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------- */
/* The tint rule.                                                            */
/* ------------------------------------------------------------------------- */

/* The tint of a sample of `bits` bits as a value from 0 to 1: a code divided by 2^bits - 1
 * (in float), a float as it is. */
TAV_EXPORT float tav_named_tint_of_code(uint32_t code, int32_t bits);

/* Tints a colour in place.  t >= 1 (or not a number) leaves it as it is; t below 0 counts as 0.
 * Additive cs formats (0 gray, 1 RGB, 5 XYZ) move towards white: each channel v becomes
 * v + (max - v) x (1 - t), the increment truncated for codes (max 1.0 for floats, 2^bits - 1 for
 * codes).  Every other format moves towards no ink: TBC_color_scale_intensity(colour, t). */
TAV_EXPORT void tav_tint_named_color(int32_t format, struct tbc_color* color, float t);

/* ------------------------------------------------------------------------- */
/* The named component.                                                      */
/* ------------------------------------------------------------------------- */

typedef struct tav_transform_comp_named {
  tav_transform_comp head; /* kind TAV_TCT_NAMED */
  char name[32];           /* the root it was made for */
  /* The constant colour at the target depth: target base + named channels (+1 with the target's
   * alpha, whose value is 0), named-channel values 0. */
  tbc_color color;
  uint8_t src_channel;     /* index of the source colourant it serves */
  int32_t src_bits;        /* depth of the tint samples: 1, 2, 4, 8, 16 or 32 */
  int32_t src_base_chans;  /* source pixel: base channels */
  int32_t src_named_chans; /* and named channels */
  int32_t dst_bits;        /* target depth: 1, 2, 4, 8, 16 or 32 */
  int32_t dst_base_chans;
  int32_t dst_named_chans;
  int32_t dst_format; /* cs format of the target: the tint rule */
} tav_transform_comp_named;

/* Makes a named component for a constant colour (copied; with an alpha flag the copy's alpha
 * value is cleared).  The target must take 1 to 16 or 32 bits and the colour must be at the
 * target depth with at most as many values as its record holds (1, 3).  False with nothing left
 * allocated; "Could not allocate named transform component" (1, 1) in the ticket's record when
 * the record cannot be had. */
TAV_EXPORT bool tav_transform_comp_named_create(tav_cticket* ticket, const char* name, const struct tbc_color* color,
                                                int32_t src_depth, uint8_t src_channel, int32_t src_base_chans,
                                                int32_t src_named_chans, int32_t dst_depth, int32_t dst_base_chans,
                                                int32_t dst_named_chans, int32_t dst_format, tav_transform_comp** out);
TAV_EXPORT void tav_transform_comp_named_destroy(struct tav_instance* inst, tav_transform_comp* comp);
/* The constant colour, whatever the input. */
TAV_EXPORT bool tav_transform_comp_named_convert_color(tav_transform_comp* comp, struct tbc_color* in,
                                                       struct tbc_color* out);
/* The constant colour and found = 1, whatever the name. */
TAV_EXPORT bool tav_transform_comp_named_convert_named_color(tav_transform_comp* comp, const char* name, uint8_t* found,
                                                             struct tbc_color* out);
/* Adds the constant colour, tinted by each pixel's tint, to the colour channels of the target
 * pixels (see the head).  False for a depth the component cannot read or write. */
TAV_EXPORT bool tav_transform_comp_named_convert_pixseq_bitmap(tav_transform_comp* comp, uint8_t* src,
                                                               int32_t src_bit_offset, uint8_t* dst,
                                                               int32_t dst_bit_offset, uint8_t* alpha_buffer,
                                                               int32_t src_row_stride, int32_t dst_row_stride,
                                                               int32_t width, int32_t height);
TAV_EXPORT bool tav_transform_comp_named_convert_planar_bitmap(
    tav_transform_comp* comp, uint8_t** src_planes, uint8_t** dst_planes, uint8_t* alpha_buffer,
    const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets, int32_t src_row_stride, int32_t dst_row_stride,
    const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides, int32_t width, int32_t height);
/* The colour road's step for one colour: the constant colour tinted by t, added to `acc` (its
 * channels, at acc's depth).  False when the colour record refuses the sum. */
TAV_EXPORT bool tav_transform_comp_named_add_tinted(const tav_transform_comp* comp, float t, struct tbc_color* acc);

/* ------------------------------------------------------------------------- */
/* The override-named component.                                             */
/* ------------------------------------------------------------------------- */

typedef struct tav_transform_comp_override_named {
  tav_transform_comp head; /* kind TAV_TCT_OVERRIDE_NAMED */
  CsdPointer* csd;         /* tav_csd_copy with force 0: library-owned CSDs copied, others referenced */
  uint8_t use_device;      /* 1: answer device values, 0: PCS values */
  tav_named_profile_info info;
  struct tav_instance* instance;
} tav_transform_comp_override_named;

/* False, with nothing left allocated, when the record cannot be had, the CSD cannot be copied
 * or its named-colour information cannot be read. */
TAV_EXPORT bool tav_transform_comp_override_named_create(struct tav_instance* inst, CsdPointer* csd, uint8_t use_device,
                                                         tav_transform_comp** out);
TAV_EXPORT void tav_transform_comp_override_named_destroy(struct tav_instance* inst, tav_transform_comp* comp);
/* Looks the whole name up in the profile (tav_named_color_init): found, the device or the PCS
 * value; not found, found = 0 and `out` untouched.  False when the engine fails. */
TAV_EXPORT bool tav_transform_comp_override_named_convert_named_color(tav_transform_comp* comp, const char* name,
                                                                      uint8_t* found, struct tbc_color* out);

/* ------------------------------------------------------------------------- */
/* The simple-named component.                                               */
/* ------------------------------------------------------------------------- */

typedef struct tav_transform_comp_simple_named {
  tav_transform_comp head; /* kind TAV_TCT_SIMPLE_NAMED */
  char name[32];           /* the colourant name */
  uint8_t dst_channel;     /* 1-based index of the target named channel written */
  tnc_converter converter; /* one channel, source depth to target depth, no alpha */
  uint8_t src_channel;     /* 1-based index of the source named channel read */
  int32_t src_bits;
  int32_t src_base_chans;
  int32_t src_named_chans;
  int32_t dst_bits;
  int32_t dst_base_chans;
  int32_t dst_named_chans;
} tav_transform_comp_simple_named;

/* `dst_cs_format` is not used.  False, with nothing left allocated, for a record that cannot be
 * had or a depth the n-channel converter does not take. */
TAV_EXPORT bool tav_transform_comp_simple_named_create(struct tav_instance* inst, const char* name, int32_t src_depth,
                                                       uint8_t src_channel, int32_t src_base_chans,
                                                       int32_t src_named_chans, int32_t dst_depth, uint8_t dst_channel,
                                                       int32_t dst_base_chans, int32_t dst_named_chans,
                                                       int32_t dst_cs_format, tav_transform_comp** out);
TAV_EXPORT void tav_transform_comp_simple_named_destroy(struct tav_instance* inst, tav_transform_comp* comp);
/* Writes out's channel dst_base_chans + dst_channel from in's channel src_base_chans +
 * src_channel (in is first brought to the source depth when it has another), through the
 * converter's kernel; nothing else of `out` changes. */
TAV_EXPORT bool tav_transform_comp_simple_named_convert_color(tav_transform_comp* comp, struct tbc_color* in,
                                                              struct tbc_color* out);
/* Full tint of the target channel: a colour of dst_base_chans + dst_named_chans values at the
 * target depth, every value 0 but that channel at its maximum; found = 1. */
TAV_EXPORT bool tav_transform_comp_simple_named_convert_named_color(tav_transform_comp* comp, const char* name,
                                                                    uint8_t* found, struct tbc_color* out);
TAV_EXPORT bool tav_transform_comp_simple_named_convert_pixseq_bitmap(tav_transform_comp* comp, uint8_t* src,
                                                                      int32_t src_bit_offset, uint8_t* dst,
                                                                      int32_t dst_bit_offset, uint8_t* alpha_buffer,
                                                                      int32_t src_row_stride, int32_t dst_row_stride,
                                                                      int32_t width, int32_t height);
TAV_EXPORT bool tav_transform_comp_simple_named_convert_planar_bitmap(
    tav_transform_comp* comp, uint8_t** src_planes, uint8_t** dst_planes, uint8_t* alpha_buffer,
    const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets, int32_t src_row_stride, int32_t dst_row_stride,
    const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
