/* Transform components: the unit of conversion inside a transform.
 *
 * Every component begins with the same head: its kind, four bytes that say how alpha enters
 * and leaves it, and five operations in a fixed order.  The kind's own fields follow the
 * head.  An operation a kind does not offer is a null slot; every field of a new component
 * starts at zero.  A component belongs to exactly one slot of one transform and is released
 * only through its own destroy operation. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_TRANSFORM_COMP_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_TRANSFORM_COMP_H

#include <stdbool.h>
#include <stdint.h>

#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tav_instance;
struct tbc_color;

/* Component kinds (the head's kind). */
enum {
  TAV_TCT_COLORIMETRIC = 0,
  TAV_TCT_NONCOLORIMETRIC = 1,
  TAV_TCT_NCHANNEL = 2,
  TAV_TCT_ANALYTICAL = 3,
  TAV_TCT_CIELUT = 4,
  TAV_TCT_NAMED = 5,
  TAV_TCT_OVERRIDE_NAMED = 6,
  TAV_TCT_SIMPLE_NAMED = 7,
  TAV_TCT_NUM_KINDS = 8
};

/* Planar operations address at most this many planes a side (channels, extra channels, alpha). */
#define TAV_TC_MAX_PLANES 11

typedef struct tav_transform_comp tav_transform_comp;

/* Releases what the component owns and frees it under the allocator semaphore. */
typedef void (*tav_tc_destroy_fn)(struct tav_instance* inst, tav_transform_comp* comp);
/* Converts one colour; `in` and `out` may be the same value (in place).  1 or 0. */
typedef bool (*tav_tc_convert_color_fn)(tav_transform_comp* comp, struct tbc_color* in, struct tbc_color* out);
/* Answers a colour name: `found` receives 1 when the component knows it (a name not found is
 * still a success). */
typedef bool (*tav_tc_convert_named_color_fn)(tav_transform_comp* comp, const char* name, uint8_t* found,
                                              struct tbc_color* out);
/* Pixel-interleaved bitmap or row.  `dst` null (or equal to `src`) converts in place; bit
 * offsets place the first pixel of rows of packed samples; strides in bytes; the alpha buffer
 * is null or scratch of one alpha value a pixel. */
typedef bool (*tav_tc_convert_pixseq_fn)(tav_transform_comp* comp, uint8_t* src, int32_t src_bit_offset, uint8_t* dst,
                                         int32_t dst_bit_offset, uint8_t* alpha_buffer, int32_t src_row_stride,
                                         int32_t dst_row_stride, int32_t width, int32_t height);
/* Planar bitmap or row: TAV_TC_MAX_PLANES plane pointers a side (channels first, alpha after
 * the last channel), null destination planes for in place; bit-offset arrays of
 * TAV_TC_MAX_PLANES entries or null (all 0); pixel strides in bits, one per plane. */
typedef bool (*tav_tc_convert_planar_fn)(tav_transform_comp* comp, uint8_t** src_planes, uint8_t** dst_planes,
                                         uint8_t* alpha_buffer, const int32_t* src_bit_offsets,
                                         const int32_t* dst_bit_offsets, int32_t src_row_stride, int32_t dst_row_stride,
                                         const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides,
                                         int32_t width, int32_t height);

struct tav_transform_comp {
  uint32_t kind; /* TAV_TCT_* */
  uint8_t in_alpha;
  uint8_t in_premul;
  uint8_t out_alpha;
  uint8_t out_premul;
  tav_tc_destroy_fn destroy;
  tav_tc_convert_color_fn convert_color;
  tav_tc_convert_named_color_fn convert_named_color;
  tav_tc_convert_pixseq_fn convert_pixseq_bitmap;
  tav_tc_convert_planar_fn convert_planar_bitmap;
};

/* Names of the kinds, by code (NUL-padded); nothing in the library reads them. */
TAV_EXPORT extern const char tav_tct_headline_lut[TAV_TCT_NUM_KINDS][32];
TAV_EXPORT extern const char tav_tct_log_prefx_lut[TAV_TCT_NUM_KINDS][8];

/* Stores the four alpha bytes of the head.  The creator stores kind and operations itself,
 * before this call; `kind` and `reserved` are not read. */
TAV_EXPORT void tav_transform_comp_common_create(struct tav_instance* inst, tav_transform_comp* comp, uint32_t kind,
                                                 int32_t reserved, uint8_t in_alpha, uint8_t in_premul,
                                                 uint8_t out_alpha, uint8_t out_premul);
/* Called first by every kind's destroy; nothing is shared between kinds to release. */
TAV_EXPORT void tav_transform_comp_common_destroy(tav_transform_comp* comp);
/* Components keep no cache to trim: answers 0. */
TAV_EXPORT int32_t tav_transform_comp_reduce_memory(void);

#ifdef __cplusplus
}
#endif

#endif
