/* Start-up and shut-down of a library instance, and the five caller tables that start-up
 * fills for the driver.
 *
 * Each table is owned by the driver.  Start-up writes the instance into `instance` and the
 * operations into the words after it, only once it has succeeded: after a failed start-up
 * the tables are as the driver left them.  A word marked "not set", and a word whose
 * operation this build does not provide yet, keeps whatever the driver put there.
 *
 * Operations marked (*) are installed as their call-logging wrappers, whether or not a log
 * stream is set: the wrapper runs the operation, then writes its result and arguments on the
 * instance's log stream, and writes nothing while none is set.
 *
 * Operations are stored under the generic type tav_fn; each keeps its own parameter list
 * and the driver casts to it before calling. */
#ifndef TAV_TAV_IF_H
#define TAV_TAV_IF_H

#include <stdbool.h>

#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Platform records, defined by the platform's own headers (tuvo/ter.h, tuvo/tmm.h, tuvo/tos.h). */
typedef struct TER_Instance TER_Instance;
typedef struct TMM_context TMM_context;
typedef struct TOS_services TOS_services;
typedef struct TIO_stream TIO_stream;

typedef struct tav_instance tav_instance;
typedef void (*tav_fn)(void);
/* A colour space definition (tav/tav_csd.h). */
struct CsdPointer;

/* Extension table, 4 words. */
typedef struct tav_ext_fn_table {
  tav_instance* instance;
  tav_fn not_set_1;           /* not set by start-up */
  tav_fn create_link_profile; /* tav_create_link_profile */
  tav_fn enable_logging;      /* tav_enable_logging */
} tav_ext_fn_table;

/* Ticket-setter table, 24 words.  (*) marks an operation installed as its call-logging
 * wrapper (name with _log2 appended). */
typedef struct tav_cticket_set_fn_table {
  tav_instance* instance;
  tav_fn cticket_new; /* (*) */
  tav_fn set_named_color_profiles;
  tav_fn set_rgb_spot_processing;
  tav_fn set_cmyk_spot_processing;
  tav_fn change_input_space; /* (*) */
  tav_fn set_pre_simulation;
  tav_fn set_override_simulation;
  tav_fn set_post_simulation;
  tav_fn set_grayscale_detect_mode;       /* (*) */
  tav_fn set_pre_rgb_gamma_adjustment;    /* (*) */
  tav_fn set_std_override_render_intents; /* (*) */
  tav_fn set_render_space_illum;          /* (*) */
  tav_fn set_gray_preserve_pre_override;  /* (*) */
  tav_fn set_gray_preserve_render_csd;    /* (*) */
  tav_fn set_ignore_colorimetric_data;    /* (*) */
  tav_fn set_input_device_rgb;            /* (*) */
  tav_fn set_named_color_lookup_disable;
  tav_fn set_profile_plugins;     /* (*) */
  tav_fn set_pure_black_preserve; /* (*) */
  tav_fn set_pure_black_process;  /* (*) */
  tav_fn set_recombine_separations;
  tav_fn set_rgb_to_mono_params; /* (*) */
  tav_fn set_allow_complex_render_space;
} tav_cticket_set_fn_table;

/* Ticket use and query table, 35 words. */
typedef struct tav_cticket_get_fn_table {
  tav_instance* instance;
  tav_fn get_error;
  tav_fn clone; /* (*) */
  tav_fn keep;
  tav_fn release;
  tav_fn change_render_space; /* (*) */
  tav_fn change_output_space; /* (*) */
  tav_fn get_grayscale_detect_mode;
  tav_fn get_override_mode;
  tav_fn get_pre_conv_mode;
  tav_fn get_post_conv_mode;
  tav_fn get_render_space_info;
  tav_fn get_output_space_info;
  tav_fn get_default_illum_mode;
  tav_fn get_process_colorant_names;
  tav_fn validate_csd;
  tav_fn not_set_16; /* not set by start-up */
  tav_fn find_named_color;
  tav_fn get_csd_pointers;
  tav_fn get_ignore_colorimetric_data;
  tav_fn get_input_csd_pointers;
  tav_fn get_gray_preserve_pre_override;
  tav_fn get_gray_preserve_render_csd;
  tav_fn get_input_in_device_rgb;
  tav_fn get_named_color_lookup_disable;
  tav_fn get_named_color_profiles;
  tav_fn get_pcs_profiles;
  tav_fn get_pre_rgb_gamma_adjustment;
  tav_fn get_pure_black_preserve;
  tav_fn get_pure_black_process;
  tav_fn get_recombine_separations;
  tav_fn get_render_space_illum;
  tav_fn get_rgb_to_mono_params;
  tav_fn get_id;
  tav_fn get_allow_complex_render_space;
} tav_cticket_get_fn_table;

/* Converter table, 11 words. */
typedef struct tav_converter_fn_table {
  tav_instance* instance;
  tav_fn init_pre_render;          /* (*) */
  tav_fn init_pre_render_override; /* (*) */
  tav_fn init_in_render;           /* (*) */
  tav_fn init_post_render;
  tav_fn init_misc; /* (*) */
  tav_fn destroy;
  tav_fn convert_color;
  tav_fn convert_named_color;
  tav_fn convert_bitmap;
  tav_fn convert_bitmap_planar;
} tav_converter_fn_table;

/* Data table, 10 words. */
typedef struct tav_data_fn_table {
  tav_instance* instance;
  tav_fn csd_get_id;
  tav_fn csd_serialise;
  tav_fn csd_deserialise;
  tav_fn cticket_serialise;
  tav_fn cticket_deserialise;
  tav_fn get_simulation_space_info;
  tav_fn extract_tessal_luts_pre_render;
  tav_fn extract_tessal_luts_in_render;
  tav_fn extract_tessal_luts_post_render;
} tav_data_fn_table;

/* Starts an instance: semaphores from `os`, every block from `mem`, failures recorded in
 * `err`.  With a module path the engine bundle at that path is selected before the engine
 * starts; the first bundle loaded in a process stays for the life of the process, so a later
 * start-up that names a path fails with "Could not load CMM" while one that names none uses
 * the bundle already held.  Returns the instance, or none after recording the failure. */
TAV_EXPORT tav_instance* TAV_KV_initialise(TER_Instance* err, TMM_context* mem, TOS_services* os,
                                           const char* module_path, tav_ext_fn_table* ext,
                                           tav_cticket_set_fn_table* set, tav_cticket_get_fn_table* get,
                                           tav_converter_fn_table* conv, tav_data_fn_table* data);

/* Shuts the instance down and frees it.  Every ticket, converter and table entry bound to
 * it is invalid afterwards; no other thread may still use it. */
TAV_EXPORT void TAV_terminate(tav_instance* inst);

/* The common tear-down of shut-down and of start-up's failure exits. */
TAV_EXPORT void tav_instance_clean_up(tav_instance* inst);

/* Call logging.  None of these may run while another thread calls into the instance.
 *
 * tav_enable_logging gives the instance the driver's log stream (NULL: no logging) and
 * selects the engine table's logging variants accordingly.  The driver keeps the stream
 * alive while it is set.  True; false only for a NULL instance.
 *
 * tav_open_log_accessor opens a log stream that writes each line to standard output as
 * "[TAV] ", the line, "\r\n", passing the two settings (maximum level, module; 0 lets every
 * line through) to the platform; the instance logs to it from then on.  It does not select
 * the engine logging variants: tav_enable_logging does.  An accessor opened before is closed.
 * Answers the platform's result (0 on success).
 *
 * tav_close_log_accessor closes that accessor.  When it is the instance's log stream the
 * instance stops logging (and the engine logging variants go), so nothing writes through the
 * closed stream.  Answers the platform's result, non-zero when no accessor is open. */
TAV_EXPORT bool tav_enable_logging(tav_instance* inst, TIO_stream* log);
TAV_EXPORT int tav_open_log_accessor(tav_instance* inst, int max_level, int module);
TAV_EXPORT int tav_close_log_accessor(tav_instance* inst);

/* Device link profiles (extension table word 2).  The engine links the source CSD's profile
 * to the destination CSD's (each replaced by its alternate when marked so) and writes a device
 * link profile to `out_name`, a path of at most 255 characters.  The rendering intent comes
 * from the source CSD's default intent as given: 0 and 4 perceptual, 1 and 5 relative
 * colorimetric, 2 and 6 saturation, 3 and 7 absolute colorimetric, 8 and above perceptual;
 * black point compensation is on.  With a source intent of 4 to 7 a destination that names a
 * secondary profile is linked through that profile instead.  Both CSDs must be ICC profiles.
 * True once the file is written and both profiles are closed.  Failures are recorded in the
 * instance's error record (a missing CSD or name, codes 1,3, before the engine is called),
 * except that of building the secondary profile's CSD, which goes to `err`; whatever the
 * engine wrote before a failure stays at the path. */
TAV_EXPORT bool tav_create_link_profile(tav_instance* inst, struct CsdPointer* src, struct CsdPointer* dst,
                                        const char* out_name, TER_Instance* err);

#ifdef __cplusplus
}
#endif

#endif
