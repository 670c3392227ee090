/* The call-logging wrappers of the caller tables: each bears its operation's name with _log2
 * appended, takes exactly the operation's arguments and returns exactly its result.
 *
 * A wrapper finds the instance before the call (the instance argument of tav_cticket_new,
 * otherwise the ticket's), makes the call with every argument unchanged, then writes its
 * lines on the instance's log stream as it stands after the call (levels 2 and 0): the result
 * as ret=0 or 1 and the caller's arguments (an array as it stands after the call), never the
 * ticket's state.  The lines are the same whether the call succeeded or not; with no log
 * stream nothing is written.
 *
 * A NULL ticket or instance is handed to the operation, which refuses it, and no line is
 * written.  A NULL CSD, or one without its descriptor, gives no CSD line; the values of a NULL
 * array are shown as -1.  Addresses are shown at their full width. */
#ifndef TAV_IF_TAV_CALL_LOG_H
#define TAV_IF_TAV_CALL_LOG_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tav_separation;

TAV_EXPORT bool tav_cticket_new_log2(tav_instance* inst, TMM_context* memory, TER_Instance* err, input_family_defn* rgb,
                                     input_family_defn* cmyk, input_family_defn* gray, input_family_defn* named,
                                     CsdPointer* render_csd, const uint32_t* post_render_intents,
                                     uint8_t gray_preserve_pre, uint8_t gray_preserve_post, uint32_t render_bit_depth,
                                     uint8_t render_alpha, uint8_t render_premul, CsdPointer* output_csd,
                                     uint32_t output_bit_depth, uint8_t output_alpha, uint8_t output_premul,
                                     uint8_t pure_black_text, uint8_t post_conv, uint8_t output_gbd, uint8_t override,
                                     uint8_t pre_conv, uint8_t pre_conv_image, uint32_t xform_quality,
                                     uint32_t xform_performance, tav_cticket** out);
TAV_EXPORT bool tav_cticket_change_input_space_log2(tav_cticket* t, uint32_t family, uint32_t obj_type,
                                                    input_space_defn* entry);
TAV_EXPORT bool tav_cticket_set_grayscale_detect_mode_log2(tav_cticket* t, uint8_t grayscale_detect,
                                                           float rgb_threshold, float cmy_threshold);
TAV_EXPORT bool tav_cticket_set_pre_rgb_gamma_adjustment_log2(tav_cticket* t, uint8_t gamma_pre_render,
                                                              uint8_t gamma_pre_render_override, float text, float line,
                                                              float graphics, float image);
TAV_EXPORT bool tav_cticket_set_std_override_render_intents_log2(tav_cticket* t, uint8_t enable,
                                                                 const uint32_t* intents);
TAV_EXPORT bool tav_cticket_set_render_space_illum_log2(tav_cticket* t, const uint8_t* restrict_intent,
                                                        uint8_t default_mode, kcsLampGroup lamp_group,
                                                        uint8_t use_white, float white_x, float white_y, float white_z,
                                                        uint32_t temp, float luminance);
TAV_EXPORT bool tav_cticket_set_gray_preserve_pre_override_log2(tav_cticket* t, uint8_t text, uint8_t line,
                                                                uint8_t graphics, uint8_t image);
TAV_EXPORT bool tav_cticket_set_gray_preserve_render_csd_log2(tav_cticket* t, CsdPointer* csd);
TAV_EXPORT bool tav_cticket_set_ignore_colorimetric_data_log2(tav_cticket* t, uint8_t ignore);
TAV_EXPORT bool tav_cticket_set_input_device_rgb_log2(tav_cticket* t, uint8_t device_rgb);
TAV_EXPORT bool tav_cticket_set_profile_plugins_log2(tav_cticket* t, uint32_t set, char* dmp, char* gmmp0, char* gmmp1,
                                                     char* gmmp2, char* gmmp3);
TAV_EXPORT bool tav_cticket_set_pure_black_preserve_log2(tav_cticket* t, uint8_t text, uint8_t line, uint8_t graphics,
                                                         uint8_t image);
TAV_EXPORT bool tav_cticket_set_pure_black_process_log2(tav_cticket* t, uint8_t rgb_text, uint8_t rgb_line,
                                                        uint8_t rgb_graphics, uint8_t rgb_image, uint8_t cmyk_text,
                                                        uint8_t cmyk_line, uint8_t cmyk_graphics, uint8_t cmyk_image);
TAV_EXPORT bool tav_cticket_set_rgb_to_mono_params_log2(tav_cticket* t, CsdPointer* device_rgb, uint32_t text,
                                                        uint32_t line, uint32_t graphics, uint32_t image);
TAV_EXPORT bool tav_cticket_clone_log2(tav_cticket* t, TER_Instance* err, uint8_t output_space, tav_cticket** out);
TAV_EXPORT bool tav_cticket_change_render_space_log2(tav_cticket* t, CsdPointer* render_csd,
                                                     const uint32_t* post_render_intents, uint32_t bit_depth,
                                                     uint8_t alpha, uint8_t premul);
TAV_EXPORT bool tav_cticket_change_output_space_log2(tav_cticket* t, CsdPointer* output_csd, uint32_t bit_depth,
                                                     uint8_t alpha, uint8_t premul);

/* The converter initialisers' wrappers log to the instance of the ticket, for in-render that of
 * ticket B. */
TAV_EXPORT bool tav_converter_init_pre_render_log2(tav_cticket* ticket, uint32_t obj_type, uint32_t obj_family,
                                                   struct tav_separation* separation, int32_t src_bits, uint8_t alpha,
                                                   uint8_t premul, int32_t dst_bits, uint8_t gray_test,
                                                   uint8_t* attr_map, uint8_t* identical, tav_converter** out);
TAV_EXPORT bool tav_converter_init_pre_render_override_log2(tav_cticket* ticket, CsdPointer* override_csd,
                                                            uint32_t obj_type, int32_t src_bits, uint8_t alpha,
                                                            uint8_t premul, int32_t dst_bits, uint8_t gray_test,
                                                            uint8_t named, uint8_t device, uint8_t* attr_map,
                                                            uint8_t* identical, tav_converter** out);
TAV_EXPORT bool tav_converter_init_in_render_log2(tav_cticket* ticket_a, tav_cticket* ticket_b, uint8_t gray_test,
                                                  uint8_t* attr_map, uint8_t* identical, tav_converter** out);
TAV_EXPORT bool tav_converter_init_misc_log2(tav_cticket* ticket, uint32_t obj_type, CsdPointer* src_csd,
                                             int32_t src_bits, uint8_t src_alpha, uint8_t src_premul,
                                             CsdPointer* dst_csd, int32_t dst_bits, uint8_t dst_alpha,
                                             uint8_t dst_premul, uint8_t gray_test, uint8_t* attr_map,
                                             uint8_t* identical, tav_converter** out);

/* The convert operations' wrappers log to the instance of the converter's ticket.  Exported,
 * installed in no table. */
TAV_EXPORT bool tav_convert_color_log2(tav_converter* converter, struct tbc_color* src, struct tbc_color* dst,
                                       int32_t* gray_result);
TAV_EXPORT bool tav_convert_named_color_log2(tav_converter* converter, const char* name, struct tbc_color* dst,
                                             uint8_t* found, int32_t* gray_result, float tint);
TAV_EXPORT bool tav_convert_bitmap_log2(tav_converter* converter, uint8_t* src, uint8_t* dst, int32_t src_row_bytes,
                                        int32_t dst_row_bytes, uint8_t* attr, int32_t attr_row_bytes, int32_t attr_bits,
                                        int32_t width, int32_t height, int32_t* gray_result);
TAV_EXPORT bool tav_convert_bitmap_planar_log2(tav_converter* converter, uint8_t* const* src_planes,
                                               uint8_t* const* dst_planes, int32_t src_row_bytes, int32_t dst_row_bytes,
                                               const int32_t* src_steps, const int32_t* dst_steps, uint8_t* attr,
                                               int32_t attr_row_bytes, int32_t attr_bits, int32_t width, int32_t height,
                                               int32_t* gray_result);

#ifdef __cplusplus
}
#endif

#endif
