// The five caller tables that start-up fills for the driver.
#include <type_traits>

#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-cticket/tav_cticket_ops.h"
#include "tav-de/tav_data_extraction_utilities.h"
#include "tav-de/tav_de.h"
#include "tav-de/tav_de_cticket.h"
#include "tav-if/tav_call_log.h"
#include "tav-if/tav_external.h"
#include "tav/tav_fn_types.h"

// Every word start-up writes after word 0: table (ext, set, get, conv or data), word, and
// the operation, through its call-logging wrapper where the word is starred.  A word not
// listed keeps whatever the driver put there: the two words no operation belongs to, and the
// words of operations this build does not provide yet, each of which is installed by adding
// its line here when its operation is built.
// clang-format off
#define TAV_CALLER_WORDS(X)                                                                \
  X(ext, create_link_profile, tav_create_link_profile)                                     \
  X(ext, enable_logging, tav_enable_logging)                                               \
                                                                                           \
  X(set, cticket_new, tav_cticket_new_log2)                                                \
  X(set, set_rgb_spot_processing, tav_cticket_set_rgb_spot_processing)                     \
  X(set, set_cmyk_spot_processing, tav_cticket_set_cmyk_spot_processing)                   \
  X(set, set_named_color_profiles, tav_cticket_set_named_color_profiles)                   \
  X(set, change_input_space, tav_cticket_change_input_space_log2)                          \
  X(set, set_pre_simulation, tav_cticket_set_pre_simulation)                               \
  X(set, set_override_simulation, tav_cticket_set_override_simulation)                     \
  X(set, set_post_simulation, tav_cticket_set_post_simulation)                             \
  X(set, set_grayscale_detect_mode, tav_cticket_set_grayscale_detect_mode_log2)            \
  X(set, set_pre_rgb_gamma_adjustment, tav_cticket_set_pre_rgb_gamma_adjustment_log2)      \
  X(set, set_std_override_render_intents, tav_cticket_set_std_override_render_intents_log2) \
  X(set, set_render_space_illum, tav_cticket_set_render_space_illum_log2)                  \
  X(set, set_gray_preserve_pre_override, tav_cticket_set_gray_preserve_pre_override_log2)  \
  X(set, set_gray_preserve_render_csd, tav_cticket_set_gray_preserve_render_csd_log2)      \
  X(set, set_ignore_colorimetric_data, tav_cticket_set_ignore_colorimetric_data_log2)      \
  X(set, set_input_device_rgb, tav_cticket_set_input_device_rgb_log2)                      \
  X(set, set_named_color_lookup_disable, tav_cticket_set_named_color_lookup_disable)       \
  X(set, set_profile_plugins, tav_cticket_set_profile_plugins_log2)                        \
  X(set, set_pure_black_preserve, tav_cticket_set_pure_black_preserve_log2)                \
  X(set, set_pure_black_process, tav_cticket_set_pure_black_process_log2)                  \
  X(set, set_recombine_separations, tav_cticket_set_recombine_separations)                 \
  X(set, set_rgb_to_mono_params, tav_cticket_set_rgb_to_mono_params_log2)                  \
  X(set, set_allow_complex_render_space, tav_cticket_set_allow_complex_render_space)       \
                                                                                           \
  X(get, get_error, tav_cticket_get_error)                                                 \
  X(get, clone, tav_cticket_clone_log2)                                                    \
  X(get, keep, tav_cticket_keep)                                                           \
  X(get, release, tav_cticket_release)                                                     \
  X(get, change_render_space, tav_cticket_change_render_space_log2)                        \
  X(get, change_output_space, tav_cticket_change_output_space_log2)                        \
  X(get, get_grayscale_detect_mode, tav_cticket_get_grayscale_detect_mode)                 \
  X(get, get_override_mode, tav_cticket_get_override_mode)                                 \
  X(get, get_pre_conv_mode, tav_cticket_get_pre_conv_mode)                                 \
  X(get, get_post_conv_mode, tav_cticket_get_post_conv_mode)                               \
  X(get, get_render_space_info, tav_cticket_get_render_space_info)                         \
  X(get, get_output_space_info, tav_cticket_get_output_space_info)                         \
  X(get, get_default_illum_mode, tav_cticket_get_default_illum_mode)                       \
  X(get, get_process_colorant_names, tav_cticket_get_process_colorant_names)               \
  X(get, validate_csd, tav_validate_csd)                                                   \
  X(get, find_named_color, tav_cticket_find_named_color)                                   \
  X(get, get_csd_pointers, tav_cticket_get_csd_pointers)                                   \
  X(get, get_ignore_colorimetric_data, tav_cticket_get_ignore_colorimetric_data)           \
  X(get, get_input_csd_pointers, tav_cticket_get_input_csd_pointers)                       \
  X(get, get_gray_preserve_pre_override, tav_cticket_get_gray_preserve_pre_override)       \
  X(get, get_gray_preserve_render_csd, tav_cticket_get_gray_preserve_render_csd)           \
  X(get, get_input_in_device_rgb, tav_cticket_get_input_in_device_rgb)                     \
  X(get, get_named_color_lookup_disable, tav_cticket_get_named_color_lookup_disable)       \
  X(get, get_named_color_profiles, tav_cticket_get_named_color_profiles)                   \
  X(get, get_pcs_profiles, tav_cticket_get_pcs_profiles)                                   \
  X(get, get_pre_rgb_gamma_adjustment, tav_cticket_get_pre_rgb_gamma_adjustment)           \
  X(get, get_pure_black_preserve, tav_cticket_get_pure_black_preserve)                     \
  X(get, get_pure_black_process, tav_cticket_get_pure_black_process)                       \
  X(get, get_recombine_separations, tav_cticket_get_recombine_separations)                 \
  X(get, get_render_space_illum, tav_cticket_get_render_space_illum)                       \
  X(get, get_rgb_to_mono_params, tav_cticket_get_rgb_to_mono_params)                       \
  X(get, get_id, tav_cticket_get_id)                                                       \
  X(get, get_allow_complex_render_space, tav_cticket_get_allow_complex_render_space)       \
                                                                                           \
  X(conv, init_pre_render, tav_converter_init_pre_render_log2)                             \
  X(conv, init_pre_render_override, tav_converter_init_pre_render_override_log2)           \
  X(conv, init_in_render, tav_converter_init_in_render_log2)                               \
  X(conv, init_post_render, tav_converter_init_post_render)                                \
  X(conv, init_misc, tav_converter_init_misc_log2)                                         \
  X(conv, destroy, tav_converter_destroy)                                                  \
  X(conv, convert_color, tav_convert_color)                                                \
  X(conv, convert_named_color, tav_convert_named_color)                                    \
  X(conv, convert_bitmap, tav_convert_bitmap)                                              \
  X(conv, convert_bitmap_planar, tav_convert_bitmap_planar)                                \
                                                                                           \
  X(data, csd_get_id, tav_csd_get_id)                                                      \
  X(data, csd_serialise, tav_csd_serialise)                                                \
  X(data, csd_deserialise, tav_csd_deserialise)                                            \
  X(data, cticket_serialise, tav_cticket_serialise)                                        \
  X(data, cticket_deserialise, tav_cticket_deserialise)                                    \
  X(data, get_simulation_space_info, tav_cticket_get_simulation_space_info)                \
  X(data, extract_tessal_luts_pre_render, tav_cticket_extract_tessal_luts_pre_render)      \
  X(data, extract_tessal_luts_in_render, tav_cticket_extract_tessal_luts_in_render)        \
  X(data, extract_tessal_luts_post_render, tav_cticket_extract_tessal_luts_post_render)
// clang-format on

// The public type a driver casts each word to (tav/tav_fn_types.h), one check a word: the
// operation installed has exactly that type, and a word whose operation has no check here is
// not installed (TAV_INSTALL_WORD below refuses to compile it).
template <auto operation>
inline constexpr bool tav_word_typed = false;
// Each use makes two declarations. The assertion compares the operation's pointer type with the
// public type by exact identity, so a changed parameter, a dropped const or another return type
// stops the build with a message such as "tav_cticket_keep and tav_cticket_keep_fn differ". The
// specialisation then turns the flag to true for that one function. A use must stand at namespace
// scope, outside any extern "C" block because templates cannot have C linkage, and above the
// installing function, since a specialisation has to be declared before its first use. A second
// use for the same function is a redefinition error.
#define TAV_WORD_TYPE(fn, type)                                                    \
  static_assert(std::is_same_v<decltype(&fn), type>, #fn " and " #type " differ"); \
  template <>                                                                      \
  inline constexpr bool tav_word_typed<&fn> = true;
// clang-format off
TAV_WORD_TYPE(tav_create_link_profile, tav_create_link_profile_fn)
TAV_WORD_TYPE(tav_enable_logging, tav_enable_logging_fn)
TAV_WORD_TYPE(tav_cticket_new_log2, tav_cticket_new_fn)
TAV_WORD_TYPE(tav_cticket_set_named_color_profiles, tav_cticket_set_named_color_profiles_fn)
TAV_WORD_TYPE(tav_cticket_change_input_space_log2, tav_cticket_change_input_space_fn)
TAV_WORD_TYPE(tav_cticket_set_pre_simulation, tav_cticket_set_pre_simulation_fn)
TAV_WORD_TYPE(tav_cticket_set_override_simulation, tav_cticket_set_override_simulation_fn)
TAV_WORD_TYPE(tav_cticket_set_post_simulation, tav_cticket_set_post_simulation_fn)
TAV_WORD_TYPE(tav_cticket_set_grayscale_detect_mode_log2, tav_cticket_set_grayscale_detect_mode_fn)
TAV_WORD_TYPE(tav_cticket_set_pre_rgb_gamma_adjustment_log2, tav_cticket_set_pre_rgb_gamma_adjustment_fn)
TAV_WORD_TYPE(tav_cticket_set_std_override_render_intents_log2, tav_cticket_set_std_override_render_intents_fn)
TAV_WORD_TYPE(tav_cticket_set_render_space_illum_log2, tav_cticket_set_render_space_illum_fn)
TAV_WORD_TYPE(tav_cticket_set_gray_preserve_pre_override_log2, tav_cticket_set_gray_preserve_pre_override_fn)
TAV_WORD_TYPE(tav_cticket_set_gray_preserve_render_csd_log2, tav_cticket_set_gray_preserve_render_csd_fn)
TAV_WORD_TYPE(tav_cticket_set_ignore_colorimetric_data_log2, tav_cticket_set_ignore_colorimetric_data_fn)
TAV_WORD_TYPE(tav_cticket_set_input_device_rgb_log2, tav_cticket_set_input_device_rgb_fn)
TAV_WORD_TYPE(tav_cticket_set_named_color_lookup_disable, tav_cticket_set_named_color_lookup_disable_fn)
TAV_WORD_TYPE(tav_cticket_set_profile_plugins_log2, tav_cticket_set_profile_plugins_fn)
TAV_WORD_TYPE(tav_cticket_set_pure_black_preserve_log2, tav_cticket_set_pure_black_preserve_fn)
TAV_WORD_TYPE(tav_cticket_set_pure_black_process_log2, tav_cticket_set_pure_black_process_fn)
TAV_WORD_TYPE(tav_cticket_set_recombine_separations, tav_cticket_set_recombine_separations_fn)
TAV_WORD_TYPE(tav_cticket_set_rgb_to_mono_params_log2, tav_cticket_set_rgb_to_mono_params_fn)
TAV_WORD_TYPE(tav_cticket_set_allow_complex_render_space, tav_cticket_set_allow_complex_render_space_fn)
TAV_WORD_TYPE(tav_cticket_set_rgb_spot_processing, tav_cticket_set_spot_processing_fn)
TAV_WORD_TYPE(tav_cticket_set_cmyk_spot_processing, tav_cticket_set_spot_processing_fn)
TAV_WORD_TYPE(tav_cticket_get_error, tav_cticket_get_error_fn)
TAV_WORD_TYPE(tav_cticket_clone_log2, tav_cticket_clone_fn)
TAV_WORD_TYPE(tav_cticket_keep, tav_cticket_keep_fn)
TAV_WORD_TYPE(tav_cticket_release, tav_cticket_release_fn)
TAV_WORD_TYPE(tav_cticket_change_render_space_log2, tav_cticket_change_render_space_fn)
TAV_WORD_TYPE(tav_cticket_change_output_space_log2, tav_cticket_change_output_space_fn)
TAV_WORD_TYPE(tav_cticket_get_grayscale_detect_mode, tav_cticket_get_grayscale_detect_mode_fn)
TAV_WORD_TYPE(tav_cticket_get_override_mode, tav_cticket_get_override_mode_fn)
TAV_WORD_TYPE(tav_cticket_get_pre_conv_mode, tav_cticket_get_pre_conv_mode_fn)
TAV_WORD_TYPE(tav_cticket_get_post_conv_mode, tav_cticket_get_post_conv_mode_fn)
TAV_WORD_TYPE(tav_cticket_get_render_space_info, tav_cticket_get_render_space_info_fn)
TAV_WORD_TYPE(tav_cticket_get_output_space_info, tav_cticket_get_output_space_info_fn)
TAV_WORD_TYPE(tav_cticket_get_default_illum_mode, tav_cticket_get_default_illum_mode_fn)
TAV_WORD_TYPE(tav_cticket_get_process_colorant_names, tav_cticket_get_process_colorant_names_fn)
TAV_WORD_TYPE(tav_validate_csd, tav_validate_csd_fn)
TAV_WORD_TYPE(tav_cticket_find_named_color, tav_cticket_find_named_color_fn)
TAV_WORD_TYPE(tav_cticket_get_csd_pointers, tav_cticket_get_csd_pointers_fn)
TAV_WORD_TYPE(tav_cticket_get_ignore_colorimetric_data, tav_cticket_get_ignore_colorimetric_data_fn)
TAV_WORD_TYPE(tav_cticket_get_input_csd_pointers, tav_cticket_get_input_csd_pointers_fn)
TAV_WORD_TYPE(tav_cticket_get_gray_preserve_pre_override, tav_cticket_get_gray_preserve_pre_override_fn)
TAV_WORD_TYPE(tav_cticket_get_gray_preserve_render_csd, tav_cticket_get_gray_preserve_render_csd_fn)
TAV_WORD_TYPE(tav_cticket_get_input_in_device_rgb, tav_cticket_get_input_in_device_rgb_fn)
TAV_WORD_TYPE(tav_cticket_get_named_color_lookup_disable, tav_cticket_get_named_color_lookup_disable_fn)
TAV_WORD_TYPE(tav_cticket_get_named_color_profiles, tav_cticket_get_named_color_profiles_fn)
TAV_WORD_TYPE(tav_cticket_get_pcs_profiles, tav_cticket_get_pcs_profiles_fn)
TAV_WORD_TYPE(tav_cticket_get_pre_rgb_gamma_adjustment, tav_cticket_get_pre_rgb_gamma_adjustment_fn)
TAV_WORD_TYPE(tav_cticket_get_pure_black_preserve, tav_cticket_get_pure_black_preserve_fn)
TAV_WORD_TYPE(tav_cticket_get_pure_black_process, tav_cticket_get_pure_black_process_fn)
TAV_WORD_TYPE(tav_cticket_get_recombine_separations, tav_cticket_get_recombine_separations_fn)
TAV_WORD_TYPE(tav_cticket_get_render_space_illum, tav_cticket_get_render_space_illum_fn)
TAV_WORD_TYPE(tav_cticket_get_rgb_to_mono_params, tav_cticket_get_rgb_to_mono_params_fn)
TAV_WORD_TYPE(tav_cticket_get_allow_complex_render_space, tav_cticket_get_allow_complex_render_space_fn)
TAV_WORD_TYPE(tav_cticket_get_id, tav_cticket_get_id_fn)
TAV_WORD_TYPE(tav_converter_init_pre_render_log2, tav_converter_init_pre_render_fn)
TAV_WORD_TYPE(tav_converter_init_pre_render_override_log2, tav_converter_init_pre_render_override_fn)
TAV_WORD_TYPE(tav_converter_init_in_render_log2, tav_converter_init_in_render_fn)
TAV_WORD_TYPE(tav_converter_init_post_render, tav_converter_init_post_render_fn)
TAV_WORD_TYPE(tav_converter_init_misc_log2, tav_converter_init_misc_fn)
TAV_WORD_TYPE(tav_converter_destroy, tav_converter_destroy_fn)
TAV_WORD_TYPE(tav_convert_color, tav_convert_color_fn)
TAV_WORD_TYPE(tav_convert_named_color, tav_convert_named_color_fn)
TAV_WORD_TYPE(tav_convert_named_color_log2, tav_convert_named_color_fn)
TAV_WORD_TYPE(tav_convert_bitmap, tav_convert_bitmap_fn)
TAV_WORD_TYPE(tav_convert_bitmap_planar, tav_convert_bitmap_planar_fn)
TAV_WORD_TYPE(tav_convert_bitmap_planar_log2, tav_convert_bitmap_planar_fn)
TAV_WORD_TYPE(tav_csd_get_id, tav_csd_get_id_fn)
TAV_WORD_TYPE(tav_csd_serialise, tav_csd_serialise_fn)
TAV_WORD_TYPE(tav_csd_deserialise, tav_csd_deserialise_fn)
TAV_WORD_TYPE(tav_cticket_serialise, tav_cticket_serialise_fn)
TAV_WORD_TYPE(tav_cticket_deserialise, tav_cticket_deserialise_fn)
TAV_WORD_TYPE(tav_cticket_get_simulation_space_info, tav_cticket_get_simulation_space_info_fn)
TAV_WORD_TYPE(tav_cticket_extract_tessal_luts_pre_render, tav_cticket_extract_tessal_luts_pre_render_fn)
TAV_WORD_TYPE(tav_cticket_extract_tessal_luts_in_render, tav_cticket_extract_tessal_luts_in_render_fn)
TAV_WORD_TYPE(tav_cticket_extract_tessal_luts_post_render, tav_cticket_extract_tessal_luts_post_render_fn)
// clang-format on
#undef TAV_WORD_TYPE

extern "C" void tav_fill_caller_tables(tav_instance* inst, tav_ext_fn_table* ext, tav_cticket_set_fn_table* set,
                                       tav_cticket_get_fn_table* get, tav_converter_fn_table* conv,
                                       tav_data_fn_table* data) {
  // Each table pointer is tested on its own, here and again in every installed word, so a null
  // table is skipped without affecting the other four. With ext null and the rest given, the two
  // ext operations are dropped and set, get, conv and data are still filled completely. The
  // function has no result: start-up calls it after its last failure exit, and a skipped table is
  // not reported anywhere. A step added here that can fail would need a way back to the clean-up
  // in TAV_KV_initialise, which this position after the final semaphore signal does not offer.
  if (ext != nullptr) ext->instance = inst;
  // The five instance words are written by hand because the word list carries operations only: its
  // rows are cast to the generic function pointer type, while this member takes the object pointer
  // itself. A sixth table would therefore need three things: a parameter, a line like this one,
  // and rows in the list under the parameter's name. Leaving out the line would still compile and
  // would fill the operations, but the table's word 0 would keep whatever the driver had there.
  if (set != nullptr) set->instance = inst;
  // The table gets a plain copy of the pointer and no ownership. All five tables share the same
  // instance, the one TAV_KV_initialise also returns. Tear-down ends by giving that block back
  // with TMM_free and does not visit the tables, so after TAV_terminate word 0 still holds the old
  // address and must not be used. The operation words are different: they point at functions of
  // the library and do not depend on the instance's lifetime.
  if (get != nullptr) get->instance = inst;
  // The storage of the table stays with the caller: this function allocates nothing and only
  // assigns members in place. It does not clear the table first, and must not start to, because
  // words missing from the list are meant to keep the driver's own values. A memset added here for
  // tidiness would wipe them. Calling the function again with another instance would replace word
  // 0 and write the same operation addresses over themselves.
  if (conv != nullptr) conv->instance = inst;
  // The parameter names ext, set, get, conv and data are part of the contract with the word list.
  // Its first column holds these very names as tokens, and the macro below pastes them in as
  // expressions that are resolved in this function's scope. Renaming a parameter means renaming it
  // in every row of that table, otherwise the expansion does not compile.
  if (data != nullptr) data->instance = inst;
// One row becomes an assertion and a guarded store. X(set, cticket_new, tav_cticket_new_log2)
// turns into a check of tav_word_typed for that function, then "if (set != nullptr)
// set->cticket_new = ..." with the address cast to tav_fn. The cast would accept a function of any
// signature, so the assertion is what keeps a wrongly typed operation out; it runs at compile
// time, whether or not a table is null. It vouches for the operation's type, not for the choice of
// word: the RGB and CMYK spot processing setters share one type, so swapping them would still
// compile. A caller must cast a word back to its public type before calling it.
#define TAV_INSTALL_WORD(table, word, operation)                                                            \
  static_assert(tav_word_typed<&operation>, #operation " has no TAV_WORD_TYPE check (tav/tav_fn_types.h)"); \
  if (table != nullptr) table->word = reinterpret_cast<tav_fn>(operation);
  // The list unrolls here into one store for each row: 2 for ext, 23 for set, 33 for get, 10 for
  // conv and 9 for data, 77 in all. With data null, for example, its 9 stores are skipped and 68
  // words are written. The rows name different members, so their order does not matter; if two
  // rows named the same word, the later one would win without a diagnostic. The macro supplies its
  // own semicolons, which is why none follows. A new row needs a member of that name in the table,
  // a declared operation and a TAV_WORD_TYPE line above this function.
  TAV_CALLER_WORDS(TAV_INSTALL_WORD)
#undef TAV_INSTALL_WORD
}
