/* The parameter lists of the caller-table words, as function-pointer types a driver casts each
 * word to before calling it (tav_if.h stores every word under the generic tav_fn).
 *
 * A starred word (tav_if.h) holds the operation's call-logging wrapper, which takes exactly the
 * operation's arguments and returns exactly its result: its type is the operation's.
 *
 * Every operation returns true on success and records the reason for a failure in the error
 * record it names (a ticket's own record: read it through the get_error word).  Flags are
 * 8-bit values, 0 or 1.  Usable from C (C11) and C++. */
#ifndef TAV_TAV_FN_TYPES_H
#define TAV_TAV_FN_TYPES_H

#include <stdbool.h>
#include <stdint.h>

#include "tav/tav_csd.h"
#include "tav/tav_cticket.h"
#include "tav/tav_if.h"
#include "tav/tav_tessal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tav_cticket tav_cticket;
typedef struct tav_converter tav_converter;
/* A separation object's colourant (its name and its alternate colour); NULL for other objects. */
struct tav_separation;
/* A colour value of the platform (tuvo/tbc.h): a count of values with the alpha, the bits a
 * value (1 to 16 codes, 32 floats), a has-alpha byte, then the alpha in slot 0 and the
 * channels from slot 1. */
struct tbc_color;

/* ------------------------------------------------------------------------- */
/* Extension table.                                                          */
/* ------------------------------------------------------------------------- */

/* create_link_profile: tav_create_link_profile (tav/tav_if.h). */
typedef bool (*tav_create_link_profile_fn)(tav_instance* inst, CsdPointer* src, CsdPointer* dst, const char* out_name,
                                           TER_Instance* err);

/* ------------------------------------------------------------------------- */
/* Ticket-setter table.                                                      */
/* ------------------------------------------------------------------------- */

/* cticket_new: a ticket with one reference in *out.  Input families (RGB, CMYK, gray, named)
 * may be NULL; intents are by object type (text, line, graphics, image); depths in bits.
 * Failures are recorded in `err`. */
typedef bool (*tav_cticket_new_fn)(tav_instance* inst, TMM_context* memory, TER_Instance* err, input_family_defn* rgb,
                                   input_family_defn* cmyk, input_family_defn* gray, input_family_defn* named,
                                   CsdPointer* render_csd, const uint32_t* post_render_intents,
                                   uint8_t gray_preserve_pre, uint8_t gray_preserve_post, uint32_t render_bit_depth,
                                   uint8_t render_alpha, uint8_t render_premul, CsdPointer* output_csd,
                                   uint32_t output_bit_depth, uint8_t output_alpha, uint8_t output_premul,
                                   uint8_t pure_black_text, uint8_t post_conv, uint8_t output_gbd, uint8_t override,
                                   uint8_t pre_conv, uint8_t pre_conv_image, uint32_t xform_quality,
                                   uint32_t xform_performance, tav_cticket** out);

/* ------------------------------------------------------------------------- */
/* Ticket use and query table.                                               */
/* ------------------------------------------------------------------------- */

/* get_error: the ticket's own error record. */
typedef TER_Instance* (*tav_cticket_get_error_fn)(tav_cticket* ticket);
/* release: drops one reference; the last destroys the ticket (its converters must be destroyed
 * first). */
typedef bool (*tav_cticket_release_fn)(tav_cticket* ticket);
/* validate_csd: *valid = 1 when the driver's CSD can be used; failures recorded in `err`. */
typedef bool (*tav_validate_csd_fn)(tav_instance* inst, CsdPointer* csd, TER_Instance* err, uint8_t* valid);

/* ------------------------------------------------------------------------- */
/* Converter table.  An initialiser answers true with a converter in *out,   */
/* or with *identical = 1 and no converter when no conversion is needed (the */
/* driver then copies the data).  Object types 1 text, 2 line, 4 graphics,   */
/* 8 image; colour families 0 gray, 1 RGB, 2 CMYK, 3 named and separations;  */
/* depths 1, 2, 4, 8, 16 or 32 (float).  attr_map: NULL, or an attribute map  */
/* (byte 0 the bits of a value, then an entry a value).                      */
/* ------------------------------------------------------------------------- */

/* init_pre_render: an object type's input space of a family to the ticket's render space.
 * dst_bits 0 takes the render depth. */
typedef bool (*tav_converter_init_pre_render_fn)(tav_cticket* ticket, uint32_t obj_type, uint32_t obj_family,
                                                 struct tav_separation* separation, int32_t src_bits, uint8_t alpha,
                                                 uint8_t premul, int32_t dst_bits, uint8_t gray_test, uint8_t* attr_map,
                                                 uint8_t* identical, tav_converter** out);
/* init_pre_render_override: a caller's CSD to the render space; `named` for a named-colour
 * override, `device` for its device values. */
typedef bool (*tav_converter_init_pre_render_override_fn)(tav_cticket* ticket, CsdPointer* override_csd,
                                                          uint32_t obj_type, int32_t src_bits, uint8_t alpha,
                                                          uint8_t premul, int32_t dst_bits, uint8_t gray_test,
                                                          uint8_t named, uint8_t device, uint8_t* attr_map,
                                                          uint8_t* identical, tav_converter** out);
/* init_in_render: the render space of ticket A to that of ticket B. */
typedef bool (*tav_converter_init_in_render_fn)(tav_cticket* ticket_a, tav_cticket* ticket_b, uint8_t gray_test,
                                                uint8_t* attr_map, uint8_t* identical, tav_converter** out);
/* init_post_render: the render space to the output space. */
typedef bool (*tav_converter_init_post_render_fn)(tav_cticket* ticket, uint8_t gray_test, uint8_t* attr_map,
                                                  uint8_t* identical, tav_converter** out);
/* init_misc: a caller's source CSD to a caller's target CSD. */
typedef bool (*tav_converter_init_misc_fn)(tav_cticket* ticket, uint32_t obj_type, CsdPointer* src_csd,
                                           int32_t src_bits, uint8_t src_alpha, uint8_t src_premul, CsdPointer* dst_csd,
                                           int32_t dst_bits, uint8_t dst_alpha, uint8_t dst_premul, uint8_t gray_test,
                                           uint8_t* attr_map, uint8_t* identical, tav_converter** out);
/* destroy: drops the caller's reference (the converter's ticket, or NULL for it); true while
 * other holders remain and once the converter is freed; false for a NULL converter. */
typedef bool (*tav_converter_destroy_fn)(tav_cticket* ticket, tav_converter* converter);
/* convert_color: one colour; source and destination may be the same record.  With gray
 * testing on, gray_result is required and receives 1 (gray) or 2 (colour). */
typedef bool (*tav_convert_color_fn)(tav_converter* converter, struct tbc_color* src, struct tbc_color* dst,
                                     int32_t* gray_result);
/* convert_bitmap: a pixel-interleaved bitmap (samples of a pixel one after the other, the alpha
 * last; 1, 2 and 4-bit samples packed from the most significant bit; rows start on a byte).
 * dst NULL converts in place (the rows must hold the wider of the two pixels).  Strides are
 * signed bytes a row and must hold a row of their side; attr is an attribute plane of attr_bits
 * bits a pixel with its own stride, read only by a converter built with an attribute map.  A
 * bitmap of no pixels succeeds; with gray testing on, gray_result is required and receives 1
 * (gray) or 2 (colour). */
typedef bool (*tav_convert_bitmap_fn)(tav_converter* converter, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                      int32_t dst_row_bytes, uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits,
                                      int32_t width, int32_t height, int32_t* gray_result);

/* ------------------------------------------------------------------------- */
/* Data table.  The Tessal LUT extractions (tav/tav_tessal.h) ask `alloc`    */
/* for one block a table and fill it; the blocks are the driver's whatever   */
/* the answer, filled or not.  Failures are recorded in the ticket's record.  */
/* ------------------------------------------------------------------------- */

/* csd_get_id: always 0 (a CSD's cp_Id is the driver's own). */
typedef uint32_t (*tav_csd_get_id_fn)(void);
/* get_simulation_space_info: the post-render simulation space with the output format, and the
 * simulation intent; false for a ticket without a post-render simulation. */
typedef bool (*tav_cticket_get_simulation_space_info_fn)(tav_cticket* ticket, tav_cs_info* info, uint32_t* intent);
/* extract_tessal_luts_pre_render: out[12], one table per input space (text, line, graphics,
 * image of the RGB, CMYK and gray families) to the render space; slots of absent spaces are
 * left as they are. */
typedef bool (*tav_cticket_extract_tessal_luts_pre_render_fn)(tav_cticket* ticket, TAV_TessalLutsAllocFn alloc,
                                                              void* user_data, TAV_TessalLuts** out);
/* extract_tessal_luts_in_render: out[4], the source ticket's render space to this ticket's
 * output space for the intents 0 to 3; nothing without an output space. */
typedef bool (*tav_cticket_extract_tessal_luts_in_render_fn)(tav_cticket* ticket, tav_cticket* source,
                                                             TAV_TessalLutsAllocFn alloc, void* user_data,
                                                             TAV_TessalLuts** out);
/* extract_tessal_luts_post_render: out[4], the render space to the output space through the
 * post-render simulation for the intents 0 to 3; nothing without an output space. */
typedef bool (*tav_cticket_extract_tessal_luts_post_render_fn)(tav_cticket* ticket, TAV_TessalLutsAllocFn alloc,
                                                               void* user_data, TAV_TessalLuts** out);

#ifdef __cplusplus
}
#endif

#endif
