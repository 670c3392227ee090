/* The parameter lists of the caller-table words, as function-pointer types a driver casts each
 * word to before calling it (tav_if.h stores every word under the generic tav_fn).  Each type
 * bears its operation's name with _fn appended; every installed word's operation is checked
 * against its type where start-up installs it.
 *
 * A starred word (tav_if.h) holds the operation's call-logging wrapper, which takes exactly the
 * operation's arguments and returns exactly its result: its type is the operation's.
 *
 * Every operation returns true on success and records the reason for a failure in the error
 * record it names (a ticket's own record: read it through the get_error word).  Flags are
 * 8-bit values, 0 or 1.  Values by object type come in the order text, line, graphics, image;
 * colour families are 0 gray, 1 RGB, 2 CMYK, 3 named colours and separations.  Setters and
 * space changes work on a ticket held once only (a kept ticket refuses them).  Getters take no
 * lock and write through every output pointer, which must not be NULL unless said "or NULL";
 * what they hand back by pointer stays the ticket's.  Usable from C (C11) and C++. */
#ifndef TAV_TAV_FN_TYPES_H
#define TAV_TAV_FN_TYPES_H

#include <stdbool.h>
#include <stdint.h>

#include "tav/tav_csd.h"
#include "tav/tav_cticket.h"
#include "tav/tav_if.h"
#include "tav/tav_separation.h"
#include "tav/tav_tessal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tav_cticket tav_cticket;
typedef struct tav_converter tav_converter;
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
/* enable_logging: the driver's log stream (NULL: no logging), kept alive by the driver while
 * it is set.  False only for a NULL instance.  No other thread may call into the instance. */
typedef bool (*tav_enable_logging_fn)(tav_instance* inst, TIO_stream* log);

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
/* set_named_color_profiles: appends `count` profile paths (copied) with their use-device
 * flags; count 0 empties the list. */
typedef bool (*tav_cticket_set_named_color_profiles_fn)(tav_cticket* ticket, uint32_t count, char** paths,
                                                        uint8_t* use_device);
/* change_input_space: the entry of a family (0 to 3) for an object type (1, 2, 4 or 8), replaced
 * by a copy of `entry`, whose CSD has 1, 3 or 4 base channels for families 0 to 2. */
typedef bool (*tav_cticket_change_input_space_fn)(tav_cticket* ticket, uint32_t family, uint32_t obj_type,
                                                  input_space_defn* entry);
/* set_pre_simulation: the simulation of a family (0 to 3) for an object type (1, 2, 4 or 8);
 * the CSD is copied unless the driver owns it, NULL removes it. */
typedef bool (*tav_cticket_set_pre_simulation_fn)(tav_cticket* ticket, uint32_t family, uint32_t obj_type,
                                                  CsdPointer* csd);
/* set_override_simulation, set_post_simulation: as set_pre_simulation, for every object. */
typedef bool (*tav_cticket_set_override_simulation_fn)(tav_cticket* ticket, CsdPointer* csd);
typedef bool (*tav_cticket_set_post_simulation_fn)(tav_cticket* ticket, CsdPointer* csd);
typedef bool (*tav_cticket_set_grayscale_detect_mode_fn)(tav_cticket* ticket, uint8_t grayscale_detect,
                                                         float rgb_threshold, float cmy_threshold);
/* set_pre_rgb_gamma_adjustment: a gamma by object type; one of magnitude 1.53e-5 or less
 * means none, any other must be finite and positive. */
typedef bool (*tav_cticket_set_pre_rgb_gamma_adjustment_fn)(tav_cticket* ticket, uint8_t gamma_pre_render,
                                                            uint8_t gamma_pre_render_override, float text, float line,
                                                            float graphics, float image);
/* set_std_override_render_intents: intents are four by object type, or NULL to keep them. */
typedef bool (*tav_cticket_set_std_override_render_intents_fn)(tav_cticket* ticket, uint8_t enable,
                                                               const uint32_t* intents);
/* set_render_space_illum: restrict_intent is nine bytes, one a rendering intent 0 to 8, or
 * NULL for nine 1s; lamp_group 0, 1 or 2; with use_white the white point is stored, otherwise
 * the temperature and the luminance. */
typedef bool (*tav_cticket_set_render_space_illum_fn)(tav_cticket* ticket, const uint8_t* restrict_intent,
                                                      uint8_t default_mode, int32_t lamp_group, uint8_t use_white,
                                                      float white_x, float white_y, float white_z, uint32_t temp,
                                                      float luminance);
typedef bool (*tav_cticket_set_gray_preserve_pre_override_fn)(tav_cticket* ticket, uint8_t text, uint8_t line,
                                                              uint8_t graphics, uint8_t image);
/* set_gray_preserve_render_csd: stored as given; a library-owned CSD passes into the ticket's
 * care, a driver-owned one must outlive the ticket.  NULL or a CSD. */
typedef bool (*tav_cticket_set_gray_preserve_render_csd_fn)(tav_cticket* ticket, CsdPointer* csd);
typedef bool (*tav_cticket_set_ignore_colorimetric_data_fn)(tav_cticket* ticket, uint8_t ignore);
typedef bool (*tav_cticket_set_input_device_rgb_fn)(tav_cticket* ticket, uint8_t device_rgb);
typedef bool (*tav_cticket_set_named_color_lookup_disable_fn)(tav_cticket* ticket, uint8_t text, uint8_t line,
                                                              uint8_t graphics, uint8_t image);
/* set_profile_plugins: the five plug-in names of set 0 to 3, each copied; NULL empties its
 * slot. */
typedef bool (*tav_cticket_set_profile_plugins_fn)(tav_cticket* ticket, uint32_t set, char* dmp, char* gmmp0,
                                                   char* gmmp1, char* gmmp2, char* gmmp3);
typedef bool (*tav_cticket_set_pure_black_preserve_fn)(tav_cticket* ticket, uint8_t text, uint8_t line,
                                                       uint8_t graphics, uint8_t image);
/* set_pure_black_process: four flags for RGB sources, then four for CMYK sources. */
typedef bool (*tav_cticket_set_pure_black_process_fn)(tav_cticket* ticket, uint8_t rgb_text, uint8_t rgb_line,
                                                      uint8_t rgb_graphics, uint8_t rgb_image, uint8_t cmyk_text,
                                                      uint8_t cmyk_line, uint8_t cmyk_graphics, uint8_t cmyk_image);
typedef bool (*tav_cticket_set_recombine_separations_fn)(tav_cticket* ticket, uint8_t recombine);
/* set_rgb_to_mono_params: the RGB CSD (stored as set_gray_preserve_render_csd stores its CSD)
 * and a weight choice by object type. */
typedef bool (*tav_cticket_set_rgb_to_mono_params_fn)(tav_cticket* ticket, CsdPointer* device_rgb, uint32_t text,
                                                      uint32_t line, uint32_t graphics, uint32_t image);
/* set_allow_complex_render_space: carried for the driver; the ticket id stays valid. */
typedef bool (*tav_cticket_set_allow_complex_render_space_fn)(tav_cticket* ticket, uint8_t allow);

/* set_rgb_spot_processing, set_cmyk_spot_processing: the ticket's spot colour table keyed by
 * RGB or by CMYK source colours.  mask: object types the table applies to (bits 1 text, 2 line,
 * 4 graphics, 8 image; other bits ignored), 0 removes the table.  The three spot values are
 * carried, never read.  table_space: the replacement colours' space, 0 RGB, 1 CMYK, 2 Lab, 3
 * XYZ (Lab and XYZ need pcs_enable 1).  key_bit_depth: the depth of the source colours the keys
 * stand for (32 for float sources, whose samples are compared as 16-bit codes).  entries:
 * `count` entries (at most 2^20), each the key (R, G, B or C, M, Y, K) then four values of which
 * the replacement colour takes three (four for a CMYK table space), all 16-bit; copied.  Lab
 * colours are coded L* 0..100 as 0..65535 and a*, b* with 0 at 0x8080; XYZ colours 1.0 as
 * 65535 (relative to D50). */
typedef bool (*tav_cticket_set_spot_processing_fn)(tav_cticket* ticket, uint32_t mask, uint32_t spot_value_1,
                                                   uint32_t spot_value_2, uint32_t spot_value_3, uint32_t table_space,
                                                   uint32_t pcs_enable, uint32_t key_bit_depth, uint32_t count,
                                                   const uint16_t* entries);

/* ------------------------------------------------------------------------- */
/* Ticket use and query table.                                               */
/* ------------------------------------------------------------------------- */

/* get_error: the record holding the error to report, the ticket's own or the instance's. */
typedef TER_Instance* (*tav_cticket_get_error_fn)(tav_cticket* ticket);
/* clone: a new ticket with the same settings and one reference in *out; with output_space
 * set its output space is a copy of the render space.  Failures are recorded in `err`. */
typedef bool (*tav_cticket_clone_fn)(tav_cticket* ticket, TER_Instance* err, uint8_t output_space, tav_cticket** out);
/* keep: adds one reference. */
typedef bool (*tav_cticket_keep_fn)(tav_cticket* ticket);
/* release: drops one reference; the last destroys the ticket (its converters must be destroyed
 * first). */
typedef bool (*tav_cticket_release_fn)(tav_cticket* ticket);
/* change_render_space: a copy of render_csd (NULL keeps the held one) with four intents by
 * object type and the render format. */
typedef bool (*tav_cticket_change_render_space_fn)(tav_cticket* ticket, CsdPointer* render_csd,
                                                   const uint32_t* post_render_intents, uint32_t bit_depth,
                                                   uint8_t alpha, uint8_t premul);
/* change_output_space: a copy of output_csd (NULL keeps the held one) with the output format. */
typedef bool (*tav_cticket_change_output_space_fn)(tav_cticket* ticket, CsdPointer* output_csd, uint32_t bit_depth,
                                                   uint8_t alpha, uint8_t premul);
typedef bool (*tav_cticket_get_grayscale_detect_mode_fn)(tav_cticket* ticket, uint8_t* grayscale_detect,
                                                         float* rgb_threshold, float* cmy_threshold);
typedef bool (*tav_cticket_get_override_mode_fn)(tav_cticket* ticket, uint8_t* override);
typedef bool (*tav_cticket_get_pre_conv_mode_fn)(tav_cticket* ticket, uint8_t* pre_conv);
typedef bool (*tav_cticket_get_post_conv_mode_fn)(tav_cticket* ticket, uint8_t* post_conv);
/* get_render_space_info: the render space with the render format, then the four post-render
 * intents. */
typedef bool (*tav_cticket_get_render_space_info_fn)(tav_cticket* ticket, tav_cs_info* info, uint32_t* text,
                                                     uint32_t* line, uint32_t* graphics, uint32_t* image);
/* get_output_space_info: the output space with the output format (the render space and format
 * when the ticket has no output space). */
typedef bool (*tav_cticket_get_output_space_info_fn)(tav_cticket* ticket, tav_cs_info* info);
typedef bool (*tav_cticket_get_default_illum_mode_fn)(tav_cticket* ticket, uint8_t* default_mode);
/* get_process_colorant_names: the render space's colourant names, each ending in a zero byte,
 * into `capacity` bytes; *size receives the byte count, or its negation (buffer untouched)
 * when it exceeds capacity. */
typedef bool (*tav_cticket_get_process_colorant_names_fn)(tav_cticket* ticket, uint64_t capacity, char* buffer,
                                                          int32_t* size);
/* validate_csd: *valid = 1 when the driver's CSD can be used; failures recorded in `err`. */
typedef bool (*tav_validate_csd_fn)(tav_instance* inst, CsdPointer* csd, TER_Instance* err, uint8_t* valid);
/* find_named_color: *found 1 when one of the ticket's named-colour profiles holds the name, 0
 * when none does; false on an engine failure.  `reserved` is not read. */
typedef bool (*tav_cticket_find_named_color_fn)(tav_cticket* ticket, const char* name, uint8_t* found,
                                                uint8_t reserved);
/* get_csd_pointers: each output or NULL. */
typedef bool (*tav_cticket_get_csd_pointers_fn)(tav_cticket* ticket, CsdPointer** render_csd, CsdPointer** post_sim_csd,
                                                CsdPointer** output_csd);
typedef bool (*tav_cticket_get_ignore_colorimetric_data_fn)(tav_cticket* ticket, uint8_t* ignore);
/* get_input_csd_pointers: the families inside the ticket, each NULL when its text entry has no
 * CSD; each output or NULL. */
typedef bool (*tav_cticket_get_input_csd_pointers_fn)(tav_cticket* ticket, input_family_defn** rgb,
                                                      input_family_defn** cmyk, input_family_defn** gray);
typedef bool (*tav_cticket_get_gray_preserve_pre_override_fn)(tav_cticket* ticket, uint8_t* text, uint8_t* line,
                                                              uint8_t* graphics, uint8_t* image);
typedef bool (*tav_cticket_get_gray_preserve_render_csd_fn)(tav_cticket* ticket, CsdPointer** csd);
typedef bool (*tav_cticket_get_input_in_device_rgb_fn)(tav_cticket* ticket, uint8_t* device_rgb);
typedef bool (*tav_cticket_get_named_color_lookup_disable_fn)(tav_cticket* ticket, uint8_t* text, uint8_t* line,
                                                              uint8_t* graphics, uint8_t* image);
/* get_named_color_profiles: the arrays live until the list changes. */
typedef bool (*tav_cticket_get_named_color_profiles_fn)(tav_cticket* ticket, uint32_t* count, char*** paths,
                                                        uint8_t** use_device);
typedef bool (*tav_cticket_get_pcs_profiles_fn)(tav_cticket* ticket, CsdPointer** lab, CsdPointer** xyz);
typedef bool (*tav_cticket_get_pre_rgb_gamma_adjustment_fn)(tav_cticket* ticket, uint8_t* gamma_pre_render,
                                                            uint8_t* gamma_pre_render_override, float* text,
                                                            float* line, float* graphics, float* image);
typedef bool (*tav_cticket_get_pure_black_preserve_fn)(tav_cticket* ticket, uint8_t* text, uint8_t* line,
                                                       uint8_t* graphics, uint8_t* image);
typedef bool (*tav_cticket_get_pure_black_process_fn)(tav_cticket* ticket, uint8_t* rgb_text, uint8_t* rgb_line,
                                                      uint8_t* rgb_graphics, uint8_t* rgb_image, uint8_t* cmyk_text,
                                                      uint8_t* cmyk_line, uint8_t* cmyk_graphics, uint8_t* cmyk_image);
typedef bool (*tav_cticket_get_recombine_separations_fn)(tav_cticket* ticket, uint8_t* recombine);
/* get_render_space_illum: restrict_intent receives the address of the ticket's nine bytes. */
typedef bool (*tav_cticket_get_render_space_illum_fn)(tav_cticket* ticket, uint8_t* illum_set,
                                                      uint8_t** restrict_intent, uint8_t* default_mode,
                                                      int32_t* lamp_group, uint8_t* use_white, float* white_x,
                                                      float* white_y, float* white_z, uint32_t* temp, float* luminance);
/* get_rgb_to_mono_params: each output or NULL. */
typedef bool (*tav_cticket_get_rgb_to_mono_params_fn)(tav_cticket* ticket, CsdPointer** device_rgb, uint32_t* text,
                                                      uint32_t* line, uint32_t* graphics, uint32_t* image);
typedef bool (*tav_cticket_get_allow_complex_render_space_fn)(tav_cticket* ticket, uint8_t* allow);
/* get_id: the ticket id, the CRC-32 (reflected, polynomial 0xEDB88320, started at 0xFFFFFFFF,
 * not inverted at the end) of the bytes cticket_serialise writes with full 1 and embed 0: equal
 * tickets have equal ids.  Cached in the ticket until a setter or space change (not the
 * allow-complex-render-space setter); shared tickets answer too. */
typedef bool (*tav_cticket_get_id_fn)(tav_cticket* ticket, uint32_t* id);

/* ------------------------------------------------------------------------- */
/* Converter table.  An initialiser answers true with a converter in *out,   */
/* or with *identical = 1 and no converter when no conversion is needed (the */
/* driver then copies the data).  Object types 1 text, 2 line, 4 graphics,   */
/* 8 image; depths 1, 2, 4, 8, 16 or 32 (float).  attr_map: NULL, or an      */
/* attribute map (byte 0 the bits of a value, then an entry a value).        */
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
/* convert_named_color: a full colour name (prefix, root and suffix) in the render space, tinted
 * (1.0 full, towards white on gray and RGB, towards no ink otherwise) with a full alpha: a
 * render colourant of that name, else the colour the ticket's named-colour profiles hold (a
 * pre-render converter) or the override profile holds (a pre-render override converter).
 * found = 0 and a cleared colour for a name no profile holds; gray_result as for
 * convert_color. */
typedef bool (*tav_convert_named_color_fn)(tav_converter* converter, const char* name, struct tbc_color* dst,
                                           uint8_t* found, int32_t* gray_result, float tint);
/* convert_bitmap: a pixel-interleaved bitmap (samples of a pixel one after the other, the alpha
 * last; 1, 2 and 4-bit samples packed from the most significant bit; rows start on a byte).
 * dst NULL, or dst equal to src, converts in place (the rows must hold the wider of the two
 * pixels, and each side reads the bitmap with its own stride); any other overlap of the two
 * bitmaps, or of either with the attribute plane, is not supported.  Strides are
 * signed bytes a row and must hold a row of their side; attr is an attribute plane of attr_bits
 * bits a pixel with its own stride, read only by a converter built with an attribute map.  A
 * bitmap of no pixels succeeds; with gray testing on, gray_result is required and receives 1
 * (gray) or 2 (colour). */
typedef bool (*tav_convert_bitmap_fn)(tav_converter* converter, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                      int32_t dst_row_bytes, uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits,
                                      int32_t width, int32_t height, int32_t* gray_result);
/* convert_bitmap_planar: a planar bitmap, eleven plane pointers and eleven pixel steps in bits a
 * side (the colour planes, then the extra planes, then the alpha plane; a DeviceN source's inks
 * and alpha), every plane starting on a byte, one signed row stride a side that holds a row of
 * each plane.  dst_planes NULL, or the source array, converts in place, each plane where it lies
 * (both sides then have as many planes); any other overlap is not supported.  attr, gray_result
 * and the answer as for convert_bitmap. */
typedef bool (*tav_convert_bitmap_planar_fn)(tav_converter* converter, uint8_t* const* src_planes,
                                             uint8_t* const* dst_planes, int32_t src_row_bytes, int32_t dst_row_bytes,
                                             const int32_t* src_steps, const int32_t* dst_steps, uint8_t* attr,
                                             int32_t attr_row_bytes, int32_t attr_bits, int32_t width, int32_t height,
                                             int32_t* gray_result);

/* ------------------------------------------------------------------------- */
/* Data table.  The Tessal LUT extractions (tav/tav_tessal.h) ask `alloc`    */
/* for one block a table and fill it; the blocks are the driver's whatever   */
/* the answer, filled or not.  Failures are recorded in the ticket's record.  */
/* ------------------------------------------------------------------------- */

/* csd_serialise: writes one CSD record to the stream (a profile file by its path, a stream or
 * buffer profile as its bytes, a stream CSD's bytes from the profile's start with the stream
 * put back where it was).  Refuses, before writing anything, a CSD the reader would refuse:
 * DeviceN CSDs, more than 8 named channels, names or paths of 2048 characters or more,
 * profiles outside 128 bytes to 256 MiB, an alternate with an alternate of its own.  Failures
 * are recorded in the instance's error record. */
typedef bool (*tav_csd_serialise_fn)(tav_instance* inst, CsdPointer* csd, TIO_stream* stream);
/* csd_deserialise: reads one CSD record from the stream, every block from `memory`, the CSD
 * unvalidated with TAV_CSD_FORMAT_SET alone in its format word (validate it before use; free
 * it with tav_deserialise_free_csd).  *csd holds NULL (a record is allocated) or the caller's
 * record to fill in.  On failure *csd and the caller's record are as they were, nothing read
 * is left allocated, and the reason is in the instance's error record. */
typedef bool (*tav_csd_deserialise_fn)(tav_instance* inst, CsdPointer** csd, TIO_stream* stream, TMM_context* memory);
/* cticket_serialise: writes the ticket to the stream: a fixed block, the table of its distinct
 * CSDs (each a CSD record as csd_serialise writes it, profile files by their bytes with
 * `embed`), then its settings as tagged records; with `full` also the input families, the
 * pre-render simulations, the spot colour tables and the override simulation.  A stream CSD's
 * bytes are read from the profile's start, the stream put back where it was.  The ticket must
 * not change meanwhile.  Failures are recorded in the ticket's error record and leave what was
 * written so far in the stream. */
typedef bool (*tav_cticket_serialise_fn)(tav_cticket* ticket, TIO_stream* stream, uint8_t full, uint8_t embed);
/* cticket_deserialise: reads a ticket written by cticket_serialise into a new ticket made with
 * `memory` and `err` (as cticket_new makes one), every record applied through the ticket's own
 * setters; tagged records it does not know are skipped.  On success *out holds the ticket,
 * held once; on failure *out is as it was, nothing read is left allocated and the reason is in
 * `err`.  The profile paths a ticket carries are opened: tickets are trusted configuration. */
typedef bool (*tav_cticket_deserialise_fn)(tav_instance* inst, tav_cticket** out, TIO_stream* stream,
                                           TMM_context* memory, TER_Instance* err);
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
