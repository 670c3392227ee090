/* RGB-to-gray conversion by weights: a converter whose source is RGB and whose target is gray,
 * on a ticket with an RGB-to-gray CSD, converts into that RGB space first and then makes gray
 * as a weighted sum of red, green and blue.
 *
 * Gray of one pixel: sum = R x w0, then + G x w1, then + B x w2, in single precision in that
 * order.  Integer depths: trunc(sum + 0.5) saturated to the depth's codes; float: the sum
 * itself, neither rounded nor clamped.
 *
 * Layouts: interleaved source pixels R, G, B (then alpha), target pixels gray (then alpha);
 * planar sources the planes R, G, B (then alpha), planar targets gray (then alpha).  The alpha
 * sample is copied unchanged.  Depths 1, 2, 4, 8, 16 and 32 (float); sub-byte samples are
 * packed from the most significant bit with every row or plane starting at bit 0.  A target
 * row may be the source row itself: no output sample is written before the input it covers
 * has been read. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_RGB2MONO_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_RGB2MONO_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Weighting modes of the ticket's rgb_to_mono values. */
enum { TAV_RGB2MONO_MODE_0 = 0, TAV_RGB2MONO_MODE_1 = 1, TAV_RGB2MONO_MODE_2 = 2, TAV_RGB2MONO_MODES = 3 };

typedef struct transform_rgb2mono {
  tav_transform base; /* kind 9 */
  float weights[3];   /* red, green, blue */
} transform_rgb2mono;

/* Whether a CSD can be the RGB stage: an RGB space of three channels.  The stage holds three
 * samples a pixel; a ticket's RGB-to-gray CSD of another space (a driver's mistake, or what a
 * serialised ticket says) makes no stage, and the conversion goes to gray directly. */
TAV_EXPORT bool tav_rgb2mono_stage_csd(const CsdPointer* csd);
/* flag = 1 when the RGB-to-gray CSD is given and can be the RGB stage, the source CSD's cs
 * format is RGB and the target's gray; else 0 (also for a missing source or target). */
TAV_EXPORT void tav_transform_is_rgb2mono(const CsdPointer* src, const CsdPointer* dst, const CsdPointer* rgb2mono_csd,
                                          uint8_t* flag);
/* The weights of mode 0, 1 or 2; false (weights untouched) for any other mode. */
TAV_EXPORT bool tav_transform_rgb2mono_get_coef(uint32_t mode, float weights[3]);
/* The transform for an object type (1, 2, 4 or 8) with the weights of the ticket's mode for
 * it.  Refused: another object type ("Invalid object type for RGB to gray transform", 1, 3) and
 * a mode outside 0..2 ("Invalid RGB to gray mode", 1, 3); an allocation failure records
 * "transform_rgb2mono could not be allocated" (1, 1).  Out untouched on failure. */
TAV_EXPORT bool tav_transform_create_rgb2mono(tav_cticket* ticket, const uint32_t modes[4], int32_t obj_type,
                                              transform_rgb2mono** out);
/* Frees the record under the allocator semaphore (kept, recorded and logged without it).
 * NULL is ignored. */
TAV_EXPORT void tav_transform_destroy_rgb2mono(tav_cticket* ticket, transform_rgb2mono* record);

/* One interleaved row; false, with nothing written, for an unsupported depth. */
TAV_EXPORT bool tav_transform_rgb2mono_pixseq_scanline(const float weights[3], const uint8_t* src, uint8_t* dst,
                                                       int32_t depth, int32_t pixels, uint8_t alpha);
/* Every row, each bitmap moving by its own row bytes. */
TAV_EXPORT bool tav_transform_rgb2mono_pixseq_bitmap(const transform_rgb2mono* record, const uint8_t* src, uint8_t* dst,
                                                     int32_t src_row_bytes, int32_t dst_row_bytes, int32_t width,
                                                     int32_t rows, int32_t depth, uint8_t alpha);
/* One planar row: 3 (+ alpha) source planes, 1 (+ alpha) target planes, each moving by its own
 * pixel step in bits. */
TAV_EXPORT bool tav_transform_rgb2mono_planar_scanline(const float weights[3], uint8_t* const* src_planes,
                                                       uint8_t* const* dst_planes, const int32_t* src_steps,
                                                       const int32_t* dst_steps, int32_t depth, int32_t pixels,
                                                       uint8_t alpha);
/* Every row: every source plane moves by the source row bytes, every target plane by the
 * target row bytes. */
TAV_EXPORT bool tav_transform_rgb2mono_planar_bitmap(const transform_rgb2mono* record, uint8_t* const* src_planes,
                                                     uint8_t* const* dst_planes, int32_t src_row_bytes,
                                                     int32_t dst_row_bytes, const int32_t* src_steps,
                                                     const int32_t* dst_steps, int32_t width, int32_t rows,
                                                     int32_t depth, uint8_t alpha);

#ifdef __cplusplus
}
#endif

#endif
