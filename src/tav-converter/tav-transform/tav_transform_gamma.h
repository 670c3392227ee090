/* Gamma adjustment: the gamma transform that applies one of a ticket's reference-counted RGB
 * gamma tables (tav-cticket/tav_gamma_table.h) to the samples of a converter's source. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_GAMMA_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_GAMMA_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tav-converter/tav-transform-comp/tav_bitmap_side.h"
#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-cticket/tav_cticket.h"
#include "tav-cticket/tav_gamma_table.h"
#include "tav-util/tav_instance.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------- */
/* The gamma transform: a ticket's per-object-type RGB gamma adjustment run   */
/* over the colour samples of a source before its colour conversion.         */
/* ------------------------------------------------------------------------- */

/* Begins with a whole tav_transform of which only `kind` (8) is set.  The transform holds one
 * reference to its table; a transform always has one. */
typedef struct TransformGamma {
  tav_transform base;
  int32_t obj_type;   /* 1 text, 2 line, 4 graphics, 8 image */
  uint8_t premul;     /* the source samples are premultiplied by alpha */
  gamma_table* table; /* never null in a transform made by tav_transform_create_gamma */
  /* The table is the sRGB-based one that an analytical first stage took as its source
   * decoding: that stage applies the adjustment itself, and a road that also ran the table over
   * the samples would apply it twice. */
  uint8_t in_first_stage;
} TransformGamma;

/* Builds the gamma transform of a converter for the object type.  The object type's sRGB-based
 * table is offered to the base transform and to each attribute-mapping transform present (attr
 * may be null; its entries may be null): a first component that is analytical with an sRGB
 * source takes it as its source decoding.  When one took it the transform holds that table,
 * else, for an RGB source (cs format 1), the power table of the object type.
 *
 * Without a table there is nothing to apply: the call answers true with *out null and makes
 * nothing.  An object type other than 1, 2, 4 and 8 is refused (1, 3); an allocation failure
 * records "TransformGamma could not be allocated" (1, 1) in the ticket's error record. */
bool tav_transform_create_gamma(tav_cticket* ticket, tav_transform* base, tav_transform* const* attr,
                                gamma_table* const srgb_tables[4], gamma_table* const power_tables[4],
                                int32_t src_format, int32_t obj_type, uint8_t premul, TransformGamma** out);
/* Releases the transform's table and frees the record under the allocator semaphore (without the
 * semaphore the record stays allocated, and the failure is recorded and logged).  NULL is
 * ignored. */
void tav_transform_destroy_gamma(tav_cticket* ticket, TransformGamma* gamma);

/* Sample arithmetic shared by every applier.  A code is brought to a 12-bit index (sub-byte
 * codes and 8-bit codes by bit replication, 16-bit codes by a shift, floats by trunc(v x 4096)
 * saturated to 0..4095 with NaN giving 0), looked up in `lut16` and brought back to the depth
 * (a right shift; floats divided by 65535).  Premultiplied samples are unpremultiplied by
 * their alpha first and premultiplied again after.  Depths: 1, 2, 4, 8, 16 and 32 (float);
 * any other depth writes nothing and answers false.  Sub-byte samples are packed from the most
 * significant bit and written back keeping the neighbouring bits. */

/* Pixel-interleaved bitmap: `channels` counts the alpha sample, the last of each pixel; every
 * row starts at bit 0.  Each bitmap moves by its own row stride (negative walks upwards); dst
 * equal to src, or null, converts in place.  With the transform's premul and the alpha flag
 * the premultiplied rule applies; the alpha sample is copied unchanged.  False, with nothing
 * written, for a missing transform or table, a bad depth or a channel count below one colour
 * channel. */
bool tav_transform_gamma_pixseq_bitmap(const TransformGamma* gamma, uint8_t* src, uint8_t* dst, int32_t src_row_stride,
                                       int32_t dst_row_stride, int32_t width, int32_t rows, int32_t depth,
                                       int32_t channels, uint8_t alpha);
/* One row of straight-alpha (or alpha-less) pixels: colour_channels corrected, then the alpha
 * sample copied when `alpha` is set.  src and dst may be the same row. */
bool tav_transform_gamma_pixseq_scanline(const uint16_t* lut16, const uint8_t* src, uint8_t* dst, int32_t depth,
                                         int32_t colour_channels, uint8_t alpha, int32_t pixels);
/* One row of premultiplied pixels whose last sample is alpha. */
bool tav_transform_gamma_pixseq_scanline_premul(const uint16_t* lut16, const uint8_t* src, uint8_t* dst, int32_t depth,
                                                int32_t colour_channels, int32_t pixels);

/* Planar bitmap: reads stage_in and writes stage_out, each side by its own bit offsets, pixel
 * steps and row stride (so a destination laid out more tightly than the source is written
 * inside its own rows).  `channels` counts the alpha plane, plane channels - 1 of each side.
 * With the transform's premul and the alpha flag the colour planes follow the premultiplied
 * rule with the source alpha plane; with the alpha flag a destination alpha plane that is not
 * the source's own receives a copy of it.  Planes that are the same on both sides convert in
 * place.  False, with nothing written, as for the interleaved bitmap, or for more planes than
 * a table holds. */
bool tav_transform_gamma_planar_bitmap(const TransformGamma* gamma, const tav_planar_road_record* record, int32_t width,
                                       int32_t rows, int32_t depth, int32_t channels, uint8_t alpha);
/* One row of one plane, each side at its own bit offset and step. */
bool tav_transform_gamma_planar_scanline(const uint16_t* lut16, const uint8_t* src, int32_t src_bit_offset,
                                         int32_t src_step, uint8_t* dst, int32_t dst_bit_offset, int32_t dst_step,
                                         int32_t depth, int32_t pixels);
/* One row of one premultiplied plane with its alpha plane. */
bool tav_transform_gamma_planar_scanline_premul(const uint16_t* lut16, const uint8_t* src, int32_t src_bit_offset,
                                                int32_t src_step, uint8_t* dst, int32_t dst_bit_offset,
                                                int32_t dst_step, const uint8_t* alpha, int32_t alpha_bit_offset,
                                                int32_t alpha_step, int32_t depth, int32_t pixels);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstring>
#include <type_traits>

#include "noncolorimetric/tnc_sample.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_memory.h"

/* The records that begin with a tav_transform (gamma, RGB-to-gray, gray and black preserve):
 * their allocation on a ticket and the object-type check of their creators. */
namespace tav_special {

// A zeroed record of type R with its kind set, from the ticket's allocator record; null after
// `failure` has been recorded (1, 1; the memory guard's own codes come first when the
// allocator semaphore was the cause).
template <typename R>
R* new_record(tav_cticket* t, uint32_t kind, const char* path, int line, const char* failure) {
  auto* r = static_cast<R*>(tav_memory_calloc(t->allocator, t->instance->os, t->err, t->instance->log, sizeof(R)));
  if (!r) {
    tav_error_record(t->err, 1, 1, path, line, "%s", failure);
    return nullptr;
  }
  r->base.kind = kind;
  return r;
}

// Frees a record under the allocator semaphore; without it the record stays allocated and the
// memory guard records and logs the failure.  NULL is ignored.
inline void free_record(tav_cticket* t, void* record) {
  if (t && record) tav_memory_free(t->allocator, t->instance->os, t->err, t->instance->log, record);
}

// The index 0..3 of object type 1, 2, 4 or 8; any other value is refused (1, 3) with `failure`.
inline bool object_index(tav_cticket* t, int32_t obj_type, const char* path, int line, const char* failure,
                         uint32_t* index) {
  if (obj_type >= 0 && tav_object_type_to_index(static_cast<uint32_t>(obj_type), index)) return true;
  tav_error_record(t->err, 1, 3, path, line, "%s", failure);
  return false;
}

}  // namespace tav_special

#endif

#endif
