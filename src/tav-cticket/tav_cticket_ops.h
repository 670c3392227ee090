/* What the driver does with a colour ticket besides its life: the setters, the getters, the
 * named-colour look-up, the render and output space changes and the render space's colourant
 * names.
 *
 * Setters and space changes work on an unshared ticket only (reference count 1): each holds the
 * ticket semaphore for its whole length and refuses a shared ticket.  A change that fails, or
 * is refused, leaves the ticket as it was: every field, every pointer, the converter cache and
 * the cached ticket id.  A change that succeeds invalidates the cached id (all but the
 * allow-complex-render-space setter) and empties the converter cache when a cached pre-render
 * converter may have been built from what it changed.  Failures are recorded in the ticket's
 * own error record.
 *
 * Object-type values come in the order text, line, graphics, image.  Getters take no lock and
 * change nothing; a required output pointer that is NULL is refused (false, codes 1, 3). */
#ifndef TAV_CTICKET_TAV_CTICKET_OPS_H
#define TAV_CTICKET_TAV_CTICKET_OPS_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-csd/tav_csd.h"
#include "tav-cticket/tav_cticket.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------- */
/* Setters.                                                                  */
/* ------------------------------------------------------------------------- */

/* One entry of input family 0 gray, 1 RGB, 2 CMYK or 3 named for object type 1, 2, 4 or 8,
 * replaced by a copy of `entry` (its CSD must have 1, 3 or 4 base channels for families 0 to
 * 2).  Empties the converter cache and the family's CSD identification entry. */
bool tav_cticket_change_input_space(tav_cticket* t, uint32_t family, uint32_t obj_type, input_space_defn* entry);
/* Appends `count` profiles (paths copied, use-device flags, the prefix and suffix of each read
 * through the engine); count 0 empties the list. */
bool tav_cticket_set_named_color_profiles(tav_cticket* t, uint32_t count, char** paths, uint8_t* use_device);
/* Carried for the driver; the ticket id stays valid. */
bool tav_cticket_set_allow_complex_render_space(tav_cticket* t, uint8_t allow);
/* The five plug-in names of set 0 to 3 (each copied; NULL empties its slot). */
bool tav_cticket_set_profile_plugins(tav_cticket* t, uint32_t set, char* dmp, char* gmmp0, char* gmmp1, char* gmmp2,
                                     char* gmmp3);
/* The RGB-to-gray CSD, stored as given (a library-owned one passes into the ticket's care),
 * and the four weight choices. */
bool tav_cticket_set_rgb_to_mono_params(tav_cticket* t, CsdPointer* device_rgb, uint32_t text, uint32_t line,
                                        uint32_t graphics, uint32_t image);
bool tav_cticket_set_recombine_separations(tav_cticket* t, uint8_t recombine);
bool tav_cticket_set_pure_black_process(tav_cticket* t, uint8_t rgb_text, uint8_t rgb_line, uint8_t rgb_graphics,
                                        uint8_t rgb_image, uint8_t cmyk_text, uint8_t cmyk_line, uint8_t cmyk_graphics,
                                        uint8_t cmyk_image);
bool tav_cticket_set_pure_black_preserve(tav_cticket* t, uint8_t text, uint8_t line, uint8_t graphics, uint8_t image);
bool tav_cticket_set_named_color_lookup_disable(tav_cticket* t, uint8_t text, uint8_t line, uint8_t graphics,
                                                uint8_t image);
bool tav_cticket_set_input_device_rgb(tav_cticket* t, uint8_t device_rgb);
bool tav_cticket_set_ignore_colorimetric_data(tav_cticket* t, uint8_t ignore);
/* Stored as given, like the RGB-to-gray CSD. */
bool tav_cticket_set_gray_preserve_render_csd(tav_cticket* t, CsdPointer* csd);
bool tav_cticket_set_gray_preserve_pre_override(tav_cticket* t, uint8_t text, uint8_t line, uint8_t graphics,
                                                uint8_t image);
/* restrict_intent: nine bytes, one per rendering intent 0 to 8, or NULL for nine 1s.  With
 * use_white the white point is stored, otherwise the temperature and luminance; the other
 * group keeps its values. */
bool tav_cticket_set_render_space_illum(tav_cticket* t, const uint8_t* restrict_intent, uint8_t default_mode,
                                        kcsLampGroup lamp_group, uint8_t use_white, float white_x, float white_y,
                                        float white_z, uint32_t temp, float luminance);
/* intents: four, or NULL to keep the held ones. */
bool tav_cticket_set_std_override_render_intents(tav_cticket* t, uint8_t enable, const uint32_t* intents);
/* A gamma of magnitude 1.53e-5 or less removes the object type's two tables; any other gamma
 * must be finite and positive. */
bool tav_cticket_set_pre_rgb_gamma_adjustment(tav_cticket* t, uint8_t gamma_pre_render,
                                              uint8_t gamma_pre_render_override, float text, float line, float graphics,
                                              float image);
bool tav_cticket_set_grayscale_detect_mode(tav_cticket* t, uint8_t grayscale_detect, float rgb_threshold,
                                           float cmy_threshold);
/* A CSD (copied unless driver-owned) with its default intent, or NULL to drop the held CSD. */
bool tav_cticket_set_override_simulation(tav_cticket* t, CsdPointer* csd);
bool tav_cticket_set_post_simulation(tav_cticket* t, CsdPointer* csd);
/* One entry of the pre-render simulation of family 0 to 3 and object type 1, 2, 4 or 8. */
bool tav_cticket_set_pre_simulation(tav_cticket* t, uint32_t family, uint32_t obj_type, CsdPointer* csd);

/* A spot colour table of type 0 (RGB keys, `count` entries of 7 16-bit values) or 1 (CMYK
 * keys, 8 values), copied with its header values and given a transform from its table space
 * (0 RGB, 1 CMYK, 2 Lab, 3 XYZ; Lab and XYZ need pcs_enable 1) into the render space for each
 * object type of the mask (bits 1 text, 2 line, 4 graphics, 8 image; other bits are ignored).
 * It replaces the ticket's table of that type; mask 0 removes it.  At most
 * TAV_SPOT_MAX_ENTRIES entries; entries may be NULL only with count 0.  Empties the converter
 * cache. */
bool tav_cticket_set_spot_processing(tav_cticket* t, uint32_t mask, uint32_t spot_value_1, uint32_t spot_value_2,
                                     uint32_t spot_value_3, uint32_t table_space, uint32_t pcs_enable,
                                     uint32_t key_bit_depth, uint32_t count, const uint16_t* const* entries,
                                     uint32_t type);
/* The two words of the ticket-setter table: the RGB-keyed and the CMYK-keyed table. */
bool tav_cticket_set_rgb_spot_processing(tav_cticket* t, uint32_t mask, uint32_t spot_value_1, uint32_t spot_value_2,
                                         uint32_t spot_value_3, uint32_t table_space, uint32_t pcs_enable,
                                         uint32_t key_bit_depth, uint32_t count, const uint16_t* entries);
bool tav_cticket_set_cmyk_spot_processing(tav_cticket* t, uint32_t mask, uint32_t spot_value_1, uint32_t spot_value_2,
                                          uint32_t spot_value_3, uint32_t table_space, uint32_t pcs_enable,
                                          uint32_t key_bit_depth, uint32_t count, const uint16_t* entries);

/* ------------------------------------------------------------------------- */
/* Getters.  Outputs marked "or NULL" may be NULL and are then skipped.      */
/* ------------------------------------------------------------------------- */

/* The record holding the error to report: the ticket's, unless only the instance's holds one
 * or the instance's first code is the greater. */
TER_Instance* tav_cticket_get_error(tav_cticket* t);
bool tav_cticket_get_grayscale_detect_mode(tav_cticket* t, uint8_t* grayscale_detect, float* rgb_threshold,
                                           float* cmy_threshold);
bool tav_cticket_get_override_mode(tav_cticket* t, uint8_t* override);
bool tav_cticket_get_pre_conv_mode(tav_cticket* t, uint8_t* pre_conv);
bool tav_cticket_get_post_conv_mode(tav_cticket* t, uint8_t* post_conv);
bool tav_cticket_get_default_illum_mode(tav_cticket* t, uint8_t* default_mode);
/* Each or NULL. */
bool tav_cticket_get_csd_pointers(tav_cticket* t, CsdPointer** render_csd, CsdPointer** post_sim_csd,
                                  CsdPointer** output_csd);
/* The families inside the ticket, each NULL when its text entry has no CSD; each or NULL. */
bool tav_cticket_get_input_csd_pointers(tav_cticket* t, input_family_defn** rgb, input_family_defn** cmyk,
                                        input_family_defn** gray);
bool tav_cticket_get_gray_preserve_pre_override(tav_cticket* t, uint8_t* text, uint8_t* line, uint8_t* graphics,
                                                uint8_t* image);
bool tav_cticket_get_gray_preserve_render_csd(tav_cticket* t, CsdPointer** csd);
bool tav_cticket_get_ignore_colorimetric_data(tav_cticket* t, uint8_t* ignore);
bool tav_cticket_get_input_in_device_rgb(tav_cticket* t, uint8_t* device_rgb);
bool tav_cticket_get_named_color_lookup_disable(tav_cticket* t, uint8_t* text, uint8_t* line, uint8_t* graphics,
                                                uint8_t* image);
/* The arrays stay the ticket's and live until the list changes. */
bool tav_cticket_get_named_color_profiles(tav_cticket* t, uint32_t* count, char*** paths, uint8_t** use_device);
bool tav_cticket_get_pcs_profiles(tav_cticket* t, CsdPointer** lab, CsdPointer** xyz);
bool tav_cticket_get_pre_rgb_gamma_adjustment(tav_cticket* t, uint8_t* gamma_pre_render,
                                              uint8_t* gamma_pre_render_override, float* text, float* line,
                                              float* graphics, float* image);
bool tav_cticket_get_pure_black_preserve(tav_cticket* t, uint8_t* text, uint8_t* line, uint8_t* graphics,
                                         uint8_t* image);
bool tav_cticket_get_pure_black_process(tav_cticket* t, uint8_t* rgb_text, uint8_t* rgb_line, uint8_t* rgb_graphics,
                                        uint8_t* rgb_image, uint8_t* cmyk_text, uint8_t* cmyk_line,
                                        uint8_t* cmyk_graphics, uint8_t* cmyk_image);
bool tav_cticket_get_recombine_separations(tav_cticket* t, uint8_t* recombine);
/* restrict_intent receives the address of the ticket's nine bytes. */
bool tav_cticket_get_render_space_illum(tav_cticket* t, uint8_t* illum_set, uint8_t** restrict_intent,
                                        uint8_t* default_mode, kcsLampGroup* lamp_group, uint8_t* use_white,
                                        float* white_x, float* white_y, float* white_z, uint32_t* temp,
                                        float* luminance);
/* Each or NULL. */
bool tav_cticket_get_rgb_to_mono_params(tav_cticket* t, CsdPointer** device_rgb, uint32_t* text, uint32_t* line,
                                        uint32_t* graphics, uint32_t* image);
bool tav_cticket_get_allow_complex_render_space(tav_cticket* t, uint8_t* allow);
/* The render space (its alternate when it says so) with the render format, then the four
 * post-render intents. */
bool tav_cticket_get_render_space_info(tav_cticket* t, tav_cs_info* info, uint32_t* text, uint32_t* line,
                                       uint32_t* graphics, uint32_t* image);
/* The output space with the output format; the render space with the render format when the
 * ticket has no output space. */
bool tav_cticket_get_output_space_info(tav_cticket* t, tav_cs_info* info);

/* ------------------------------------------------------------------------- */
/* Named colours, space changes, colourant names.                            */
/* ------------------------------------------------------------------------- */

/* found 1 when one of the named-colour profiles holds the name (the first in list order
 * answers), 0 when none does; false on an engine failure.  A name that cannot fit the engine's
 * 32-byte name field is in no profile.  `reserved` is accepted and not read.  No lock. */
bool tav_cticket_find_named_color(tav_cticket* t, const char* name, uint8_t* found, uint8_t reserved);
/* A deep copy of render_csd replaces the render space (NULL keeps it); the four intents and the
 * render format are stored.  Empties the converter cache and the CSD identification table.  The
 * spot colour tables get transforms built anew for the new render space and format: when one
 * cannot be built the change is refused and the ticket keeps its space and tables. */
bool tav_cticket_change_render_space(tav_cticket* t, CsdPointer* render_csd, const uint32_t* post_render_intents,
                                     uint32_t bit_depth, uint8_t alpha, uint8_t premul);
/* A deep copy of output_csd replaces the output space (NULL keeps it); the format is stored. */
bool tav_cticket_change_output_space(tav_cticket* t, CsdPointer* output_csd, uint32_t bit_depth, uint8_t alpha,
                                     uint8_t premul);
/* The render space's process colourant names, then its named channels, each ending in a zero
 * byte.  *size receives the byte count, or its negation (buffer untouched) when it exceeds
 * capacity; true either way. */
bool tav_cticket_get_process_colorant_names(tav_cticket* t, uint64_t capacity, char* buffer, int32_t* size);

#ifdef __cplusplus
}
#endif

#endif
