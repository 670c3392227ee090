/* The instance's engine table: 33 entries held twice.
 *
 * The raw half holds the exported engine entry points (the context form, engine context
 * first; entry 16 takes no context and returns it through its third parameter; entry 32 is
 * the module selection, path alone).  The wrapped half holds functions that take the
 * instance in place of the engine context and call the raw entry.  Every caller in the
 * library goes through the wrapped half:
 *
 *     status = inst->kv.open_profile(inst, &desc, &handle, 1);
 *
 * Both halves are records of 33 typed pointers laid out exactly like arrays of 33 pointers,
 * in the entry order below (TAV_KV_* gives each entry's position).
 *
 * A plain wrapper whose raw entry is still empty (before start-up has filled the raw half,
 * or after a failed module selection) answers 1250 instead of calling through a null
 * pointer. */
#ifndef ENGINE_BRIDGE_TAV_KV_TABLE_H
#define ENGINE_BRIDGE_TAV_KV_TABLE_H

#include <stdint.h>

#include "kcs/kcs_entries.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tav_instance tav_instance;

/* 1250: no engine bundle, no such entry point, module selection refused. */
#define TAV_KV_ENGINE_UNAVAILABLE 1250

/* The 32 entries with an engine context, in table order (entry 16 is listed here with its
 * own parameters and handled apart, see below).  Columns: position, field name of both
 * halves, exported entry point, plain wrapper, parameters after the context, arguments. */
// clang-format off
#define TAV_KV_CONTEXT_ENTRIES(X)                                                                              \
  X(0, match_pixmap, KCS_MatchPixmap, tav_kcs_match_pixmap_log1,                                               \
    (unsigned char* xf, kcsPixmap* src, kcsPixmap* dst, kcsProgressProcPtr proc, unsigned int ref),               \
    (xf, src, dst, proc, ref))                                                                                 \
  X(1, match_pixmap_ext, KCS_MatchPixmapExt, tav_kcs_match_pixmap_ext_log1,                                    \
    (unsigned char* xf, kcsExPixmap* src, kcsExPixmap* dst, kcsProgressProcPtr proc, unsigned int ref),           \
    (xf, src, dst, proc, ref))                                                                                 \
  X(2, open_profile, KCS_OpenProfile, tav_kcs_open_profile_log1,                                               \
    (kcsProfileDescriptor* desc, void** handle, unsigned int mode), (desc, handle, mode))                     \
  X(3, get_profile_info, KCS_GetProfileInfo, tav_kcs_get_profile_info_log1,                                    \
    (void* handle, kcsProfileInfo* info), (handle, info))                                                      \
  X(4, close_profile, KCS_CloseProfile, tav_kcs_close_profile_log1, (void* handle), (handle))                  \
  X(5, get_named_color_value, KCS_GetNamedColorValue, tav_kcs_get_named_color_value_log1,                      \
    (void* handle, kcsColorName* name, kcsColor16* pcs, kcsColor16* dev, unsigned int n),                      \
    (handle, name, pcs, dev, n))                                                                               \
  X(6, get_named_color_value_ext, KCS_GetNamedColorValueExt, tav_kcs_get_named_color_value_ex_log1,            \
    (void* handle, kcsColorName* name, kcsExColor16* pcs, kcsExColor16* dev, unsigned int n),                  \
    (handle, name, pcs, dev, n))                                                                               \
  X(7, create_color_matching_xform, KCS_CreateColorMatchingXform, tav_kcs_create_color_matching_xform_log1,    \
    (kcsProfileDescriptor* src, kcsProfileDescriptor* dst, kcsProfileDescriptor* sim, unsigned char** xf,      \
     kcsProgressProcPtr proc, unsigned int ref, unsigned int hints, unsigned short rendering),                    \
    (src, dst, sim, xf, proc, ref, hints, rendering))                                                          \
  X(8, dispose_xform, KCS_DisposeXform, tav_kcs_dispose_xform_log1, (unsigned char* xf), (xf))                 \
  X(9, match_colors, KCS_MatchColors, tav_kcs_match_colors_log1,                                               \
    (unsigned char* xf, kcsColor16* src, kcsColor16* dst, unsigned int n), (xf, src, dst, n))                  \
  X(10, match_colors_ext, KCS_MatchColorsExt, tav_kcs_match_colors_ext_log1,                                   \
    (unsigned char* xf, kcsExColor16* src, kcsExColor16* dst, unsigned int n), (xf, src, dst, n))              \
  X(11, validate_profile, KCS_ValidateProfile, tav_kcs_validate_profile_log1, (void* handle), (handle))        \
  X(13, create_link_profile, KCS_CreateLinkProfile, tav_kcs_create_link_profile_log1,                          \
    (void** handles, unsigned int count, unsigned int intent, unsigned int flags, kcsProfileDescriptor* out),  \
    (handles, count, intent, flags, out))                                                                      \
  X(14, enable_cache, KCS_EnableCache, tav_kcs_enable_cache_log1, (unsigned char* xf, unsigned int mode),      \
    (xf, mode))                                                                                                \
  X(15, disable_cache, KCS_DisableCache, tav_kcs_disable_cache_log1, (unsigned char* xf), (xf))                \
  X(17, create_gamut_checking_xform, KCS_CreateGamutCheckingXform, tav_kcs_create_gamut_checking_xform_log1,   \
    (kcsProfileDescriptor* src, kcsProfileDescriptor* dst, unsigned char** xf, kcsProgressProcPtr proc,           \
     unsigned int ref, unsigned int hints, unsigned short rendering),                                          \
    (src, dst, xf, proc, ref, hints, rendering))                                                               \
  X(18, check_colors, KCS_CheckColors, tav_kcs_check_colors_log1,                                              \
    (unsigned char* xf, kcsColor16* src, unsigned char* result, unsigned int n), (xf, src, result, n))         \
  X(19, get_named_profile_info, KCS_GetNamedProfileInfo, tav_kcs_get_named_profile_info_log1,                  \
    (void* handle, kcsNamedProfileInfo* info), (handle, info))                                                 \
  X(20, get_private_info, KCS_GetPrivateInfo, tav_kcs_get_private_info_log1,                                   \
    (void* handle, unsigned int* buffer, unsigned int* size), (handle, buffer, size))                          \
  X(21, set_private_info, KCS_SetPrivateInfo, tav_kcs_set_private_info_log1,                                   \
    (void* handle, unsigned int* buffer, unsigned int size), (handle, buffer, size))                           \
  X(22, get_xform_info, KCS_GetXformInfo, tav_kcs_get_xform_info_log1, (unsigned char* xf, kcsXformInfo* info), \
    (xf, info))                                                                                                \
  X(23, get_profile_tag, KCS_GetProfileTag, tav_kcs_get_profile_tag_log1,                                      \
    (void* handle, void* buffer, unsigned int sig, unsigned int* size), (handle, buffer, sig, size))           \
  X(24, match_ex_colors, KCS_MatchExColors, tav_kcs_match_ex_colors_log1,                                      \
    (unsigned char* xf, kcsColorDataType src_type, kcsExColor16* src, kcsColorDataType dst_type,               \
     kcsExColor16* dst, unsigned int n),                                                                       \
    (xf, src_type, src, dst_type, dst, n))                                                                     \
  X(25, activate_partial_adapted_viewing_conditions, KCS_ActivatePartialAdaptedViewingConditions,              \
    tav_kcs_activate_partial_adapted_viewing_conditions_log1,                                                  \
    (void* src, void* dst, unsigned int flags, float* a, float* b), (src, dst, flags, a, b))                   \
  X(26, set_private_illuminant_info_with_color_temp, KCS_SetPrivateIlluminantInfoWithColorTemp,                \
    tav_kcs_set_private_illuminant_info_with_color_temp_log1,                                                  \
    (void* handle, unsigned int temp, float luminance, kcsLampGroup lamp, int enable),                         \
    (handle, temp, luminance, lamp, enable))                                                                   \
  X(27, set_private_illuminant_info, KCS_SetPrivateIlluminantInfo, tav_kcs_set_private_illuminant_info_log1,   \
    (void* handle, kcsXYZfColor white, kcsLampGroup lamp, int enable), (handle, white, lamp, enable))          \
  X(28, activate_predicted_measurements, KCS_ActivatePredictedMeasurements,                                    \
    tav_kcs_activate_predicted_measurements_log1, (void* handle), (handle))                                    \
  X(29, adjust_black_point, KCS_AdjustBlackPoint, tav_kcs_adjust_black_point_log1, (void* src, void* dst),     \
    (src, dst))                                                                                                \
  X(30, create_color_matching_xform_from_profile_handles, KCS_CreateColorMatchingXformFromProfileHandles,      \
    tav_kcs_create_color_matching_xform_from_profile_handles_log1,                                             \
    (void* src, void* dst, void* sim, unsigned char** xf, kcsProgressProcPtr proc, unsigned int ref,              \
     unsigned int hints, unsigned short rendering),                                                            \
    (src, dst, sim, xf, proc, ref, hints, rendering))                                                          \
  X(31, override_plug_ins, KCS_OverridePlugIns, tav_kcs_override_plug_ins_log1,                               \
    (void* handle, char* dmp, char* gmmp0, char* gmmp1, char* gmmp2, char* gmmp3),                             \
    (handle, dmp, gmmp0, gmmp1, gmmp2, gmmp3))
// clang-format on

/* Positions of the entries in both halves. */
enum {
  TAV_KV_MATCH_PIXMAP = 0,
  TAV_KV_MATCH_PIXMAP_EXT = 1,
  TAV_KV_OPEN_PROFILE = 2,
  TAV_KV_GET_PROFILE_INFO = 3,
  TAV_KV_CLOSE_PROFILE = 4,
  TAV_KV_GET_NAMED_COLOR_VALUE = 5,
  TAV_KV_GET_NAMED_COLOR_VALUE_EXT = 6,
  TAV_KV_CREATE_COLOR_MATCHING_XFORM = 7,
  TAV_KV_DISPOSE_XFORM = 8,
  TAV_KV_MATCH_COLORS = 9,
  TAV_KV_MATCH_COLORS_EXT = 10,
  TAV_KV_VALIDATE_PROFILE = 11,
  TAV_KV_TERMINATE = 12,
  TAV_KV_CREATE_LINK_PROFILE = 13,
  TAV_KV_ENABLE_CACHE = 14,
  TAV_KV_DISABLE_CACHE = 15,
  TAV_KV_INITIALIZE = 16,
  TAV_KV_CREATE_GAMUT_CHECKING_XFORM = 17,
  TAV_KV_CHECK_COLORS = 18,
  TAV_KV_GET_NAMED_PROFILE_INFO = 19,
  TAV_KV_GET_PRIVATE_INFO = 20,
  TAV_KV_SET_PRIVATE_INFO = 21,
  TAV_KV_GET_XFORM_INFO = 22,
  TAV_KV_GET_PROFILE_TAG = 23,
  TAV_KV_MATCH_EX_COLORS = 24,
  TAV_KV_ACTIVATE_PARTIAL_ADAPTED_VIEWING_CONDITIONS = 25,
  TAV_KV_SET_PRIVATE_ILLUMINANT_INFO_WITH_COLOR_TEMP = 26,
  TAV_KV_SET_PRIVATE_ILLUMINANT_INFO = 27,
  TAV_KV_ACTIVATE_PREDICTED_MEASUREMENTS = 28,
  TAV_KV_ADJUST_BLACK_POINT = 29,
  TAV_KV_CREATE_COLOR_MATCHING_XFORM_FROM_PROFILE_HANDLES = 30,
  TAV_KV_OVERRIDE_PLUG_INS = 31,
  TAV_KV_SET_KLVXS_MODULE = 32,
  TAV_KV_ENTRY_COUNT = 33
};

/* Function types of both halves.  tav_kv_raw_<field> is the exported entry point's own
 * type, tav_kv_fn_<field> the wrapped one. */
#define TAV_KV_DECLARE_TYPES(i, field, name, wrapper, params, args) \
  typedef kcsPfn_##name tav_kv_raw_##field;                         \
  typedef kcsStatus(*tav_kv_fn_##field) TAV_KV_PREPEND_INST params;
#define TAV_KV_PREPEND_INST(...) (tav_instance * inst, __VA_ARGS__)
TAV_KV_CONTEXT_ENTRIES(TAV_KV_DECLARE_TYPES)
#undef TAV_KV_DECLARE_TYPES

typedef kcsPfn_KCS_Terminate tav_kv_raw_terminate;
typedef kcsStatus (*tav_kv_fn_terminate)(tav_instance* inst);
typedef kcsPfn_KCS_Initialize tav_kv_raw_initialize;
typedef kcsStatus (*tav_kv_fn_initialize)(tav_instance* inst, kcsInitInfo* info, kcsUserContext* user);
typedef kcsPfn_KCSGSetKLVXSModule tav_kv_raw_set_klvxs_module;
typedef kcsStatus (*tav_kv_fn_set_klvxs_module)(tav_instance* inst, const char* module_path);

/* One half of the table; `prefix` is tav_kv_fn_ (wrapped) or tav_kv_raw_ (raw). */
#define TAV_KV_HALF_FIELDS(prefix)                                                                           \
  prefix##match_pixmap match_pixmap;                                                                         \
  prefix##match_pixmap_ext match_pixmap_ext;                                                                 \
  prefix##open_profile open_profile;                                                                         \
  prefix##get_profile_info get_profile_info;                                                                 \
  prefix##close_profile close_profile;                                                                       \
  prefix##get_named_color_value get_named_color_value;                                                       \
  prefix##get_named_color_value_ext get_named_color_value_ext;                                               \
  prefix##create_color_matching_xform create_color_matching_xform;                                           \
  prefix##dispose_xform dispose_xform;                                                                       \
  prefix##match_colors match_colors;                                                                         \
  prefix##match_colors_ext match_colors_ext;                                                                 \
  prefix##validate_profile validate_profile;                                                                 \
  prefix##terminate terminate;                                                                               \
  prefix##create_link_profile create_link_profile;                                                           \
  prefix##enable_cache enable_cache;                                                                         \
  prefix##disable_cache disable_cache;                                                                       \
  prefix##initialize initialize;                                                                             \
  prefix##create_gamut_checking_xform create_gamut_checking_xform;                                           \
  prefix##check_colors check_colors;                                                                         \
  prefix##get_named_profile_info get_named_profile_info;                                                     \
  prefix##get_private_info get_private_info;                                                                 \
  prefix##set_private_info set_private_info;                                                                 \
  prefix##get_xform_info get_xform_info;                                                                     \
  prefix##get_profile_tag get_profile_tag;                                                                   \
  prefix##match_ex_colors match_ex_colors;                                                                   \
  prefix##activate_partial_adapted_viewing_conditions activate_partial_adapted_viewing_conditions;           \
  prefix##set_private_illuminant_info_with_color_temp set_private_illuminant_info_with_color_temp;           \
  prefix##set_private_illuminant_info set_private_illuminant_info;                                           \
  prefix##activate_predicted_measurements activate_predicted_measurements;                                   \
  prefix##adjust_black_point adjust_black_point;                                                             \
  prefix##create_color_matching_xform_from_profile_handles create_color_matching_xform_from_profile_handles; \
  prefix##override_plug_ins override_plug_ins;                                                               \
  prefix##set_klvxs_module set_klvxs_module;

/* The wrapped half: what the library calls, the instance first. */
typedef struct tav_kv_table {
  TAV_KV_HALF_FIELDS(tav_kv_fn_)
} tav_kv_table;

/* The raw half: the exported entry points. */
typedef struct tav_kv_raw_table {
  TAV_KV_HALF_FIELDS(tav_kv_raw_)
} tav_kv_raw_table;

/* Fills the whole wrapped half of the instance's table from its log stream: plain wrappers
 * when no log stream is set; with one, the logging variants of entries 2, 4, 7, 8, 12, 13,
 * 16, 26, 27, 30 and 32.  Never touches the raw half.  Must not run while another thread
 * calls through the table. */
TAV_EXPORT void tav_set_kv_log_functions(tav_instance* inst);

/* Fills the raw entries 0 to 31 with the exported context-form entry points, in table
 * order (start-up does this once the module selection, if any, has succeeded). */
void tav_kv_fill_raw_entries(tav_kv_raw_table* raw);

/* The plain wrappers, exposed so that the logging layer can fall back on them. */
#define TAV_KV_DECLARE_WRAPPER(i, field, name, wrapper, params, args) kcsStatus wrapper TAV_KV_PREPEND_INST params;
TAV_KV_CONTEXT_ENTRIES(TAV_KV_DECLARE_WRAPPER)
#undef TAV_KV_DECLARE_WRAPPER
kcsStatus tav_kcs_terminate_log1(tav_instance* inst);
kcsStatus tav_kcs_initialise_log1(tav_instance* inst, kcsInitInfo* info, kcsUserContext* user);
kcsStatus tav_kcsg_set_klvxs_module_log1(tav_instance* inst, const char* module_path);

/* The logging variants: each makes its plain wrapper's call, then writes one line with the
 * call's arguments and status on the instance's log stream (levels 2 and 0), and returns the
 * status unchanged.  A returned handle or transform is read from the caller's out-argument
 * after the call (0 when the out-argument itself is NULL); handles are shown in hexadecimal
 * at their full width. */
kcsStatus tav_kcs_open_profile_log2(tav_instance* inst, kcsProfileDescriptor* desc, void** handle, unsigned int mode);
kcsStatus tav_kcs_close_profile_log2(tav_instance* inst, void* handle);
kcsStatus tav_kcs_create_color_matching_xform_log2(tav_instance* inst, kcsProfileDescriptor* src,
                                                   kcsProfileDescriptor* dst, kcsProfileDescriptor* sim,
                                                   unsigned char** xf, kcsProgressProcPtr proc, unsigned int ref,
                                                   unsigned int hints, unsigned short rendering);
kcsStatus tav_kcs_dispose_xform_log2(tav_instance* inst, unsigned char* xf);
kcsStatus tav_kcs_terminate_log2(tav_instance* inst);
kcsStatus tav_kcs_create_link_profile_log2(tav_instance* inst, void** handles, unsigned int count, unsigned int intent,
                                           unsigned int flags, kcsProfileDescriptor* out);
kcsStatus tav_kcs_initialise_log2(tav_instance* inst, kcsInitInfo* info, kcsUserContext* user);
kcsStatus tav_kcs_set_private_illuminant_info_with_color_temp_log2(tav_instance* inst, void* handle, unsigned int temp,
                                                                   float luminance, kcsLampGroup lamp, int enable);
kcsStatus tav_kcs_set_private_illuminant_info_log2(tav_instance* inst, void* handle, kcsXYZfColor white,
                                                   kcsLampGroup lamp, int enable);
kcsStatus tav_kcs_create_color_matching_xform_from_profile_handles_log2(tav_instance* inst, void* src, void* dst,
                                                                        void* sim, unsigned char** xf,
                                                                        kcsProgressProcPtr proc, unsigned int ref,
                                                                        unsigned int hints, unsigned short rendering);
kcsStatus tav_kcsg_set_klvxs_module_log2(tav_instance* inst, const char* module_path);

/* The short name of a profile for the log lines: for a path descriptor its path (at most 255
 * characters, also when the descriptor's path field holds no terminator), for a memory
 * descriptor the ASCII text of the profile's first 'desc' tag (at most 255 characters, read
 * only inside the profile's bytes), otherwise and for no descriptor the empty string.  The
 * text is either a pointer into `buffer`, which the call fills, or a constant. */
#define TAV_PROFILE_NAME_SIZE 256
const char* tav_get_profile_name(const kcsProfileDescriptor* desc, char buffer[TAV_PROFILE_NAME_SIZE]);

#ifdef __cplusplus
}
#endif

#endif
