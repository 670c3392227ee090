/* The colour ticket: the settings object every conversion reads, and its lifecycle.
 *
 * Sharing: a ticket is shared by reference count; one whose ref_count is above 1 is
 * read-only and every setter refuses it.  Clones are independent tickets that share one
 * allocator record (memory context, the instance's allocator semaphore, users).
 *
 * Locks: the ticket semaphore guards ref_count, the setters, the ticket id cache, the
 * stores into the converter cache and the CSD identification table, and the snapshot of the
 * settings each converter build reads (tav-cticket/tav_cticket_build.h).  Clone, getters and
 * destroy take no ticket lock (a shared ticket is read-only).  Order: ticket semaphore, then
 * transform cache lock, then allocator semaphore.
 *
 * Converters hold no ticket reference: the driver destroys its converters before the last
 * release of their ticket. */
#ifndef TAV_CTICKET_TAV_CTICKET_H
#define TAV_CTICKET_TAV_CTICKET_H

#include <stdbool.h>
#include <stdint.h>

#include "kcs/kcs_types.h"
#include "tav-csd/tav_csd.h"
#include "tav-csd/tav_named_profile.h"
#include "tav/tav_cticket.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TOS_sem_rec* TOS_sem;
typedef struct TMM_context TMM_context;
typedef struct spot_color_defn spot_color_defn;
typedef struct gamma_table gamma_table;
typedef struct tav_converter tav_converter;

#define TAV_CONVERTER_CACHE_SLOTS 288
#define TAV_CSD_IDENTIFICATION_ENTRIES 24
#define TAV_RENDER_INTENT_COUNT 9
#define TAV_PLUGIN_SETS 4
#define TAV_PLUGIN_NAMES 5 /* dmp, gmmp0, gmmp1, gmmp2, gmmp3 */

/* The plain settings: values that hold no resource of their own, so a clone copies them all
 * in one assignment.  Everything a clone must copy as it is belongs here, and nothing that it
 * must not (the illuminant switch, caches, the id). */
typedef struct tav_cticket_settings {
  uint32_t post_render_intents[4];
  uint32_t render_bit_depth; /* render format; the output format lives beside output_csd */
  uint8_t render_alpha;
  uint8_t render_premul;
  uint8_t post_conv;
  uint8_t pure_black_preserve[4];
  uint8_t override;
  uint8_t pre_conv;
  uint8_t pre_conv_image;
  uint32_t xform_quality; /* 3 and 4 select the 31-point Tessal grid */
  uint32_t xform_performance;
  uint8_t grayscale_detect;
  uint8_t gray_preserve_pre[4];
  uint8_t gray_preserve_post;
  float rgb_threshold;
  float cmy_threshold;
  uint32_t post_sim_intent;
  uint32_t override_sim_intent;
  uint8_t override_intents_enable;
  uint32_t override_intents[4];
  uint8_t default_mode; /* the illuminant values: kept by a clone, applied only with illum_set */
  uint8_t restrict_intent[TAV_RENDER_INTENT_COUNT];
  kcsLampGroup lamp_group;
  uint8_t use_white;
  float white[3];
  uint32_t temp;
  float luminance;
  uint8_t ignore_colorimetric_data;
  uint8_t recombine_separations;
  uint8_t input_in_device_rgb;
  uint8_t named_color_lookup_disable[4];
  CsdPointer* pcs_lab_csd; /* the in-built CSDs, never freed */
  CsdPointer* pcs_xyz_csd;
  uint32_t rgb_to_mono[4];
  float rgb_gamma[4];
  uint8_t gamma_pre_render;
  uint8_t gamma_pre_render_override;
  uint8_t pure_black_process_rgb[4];
  uint8_t pure_black_process_cmyk[4];
} tav_cticket_settings;

/* Zero at creation unless the constructor sets them.  Besides the settings, every member is
 * owned (copied by a clone in a step of its own), shared bookkeeping, or a cache a clone
 * starts without. */
struct tav_cticket {
  tav_allocator* allocator; /* shared with clones */
  TER_Instance* err;        /* the ticket's own error record */
  input_family_defn gray_family;
  input_family_defn rgb_family;
  input_family_defn cmyk_family;
  input_family_defn named_family;
  CsdPointer* render_csd;           /* always present */
  CsdPointer* gray_preserve_render; /* stored as given */
  tav_cticket_settings settings;
  CsdPointer* output_csd;
  uint32_t output_bit_depth; /* stored also without an output space */
  uint8_t output_alpha;
  uint8_t output_premul;
  uint32_t named_profile_count;
  char** named_profile_paths;
  uint8_t* named_profile_use_device;
  tav_named_profile_info* named_profile_info;
  spot_color_defn* spot_color_defn[2]; /* 0 RGB table, 1 CMYK table */
  simulation_family_defn* simulation_families[4];
  CsdPointer* post_sim_csd;
  CsdPointer* override_sim_csd;
  int32_t ref_count;
  TOS_sem sem;
  gamma_table* srgb_gamma_tables[4];
  gamma_table* power_gamma_tables[4];
  uint8_t illum_set;      /* a clone starts with it clear */
  void* illum_profile;    /* engine profile handle slot of the engine transform creation */
  CsdPointer* device_rgb; /* stored as given */
  char* profile_plugins[TAV_PLUGIN_SETS][TAV_PLUGIN_NAMES];
  tav_converter* converter_cache[TAV_CONVERTER_CACHE_SLOTS];
  uint32_t cache_generation; /* counts the cache's clears; under the ticket semaphore */
  int32_t csd_identification[TAV_CSD_IDENTIFICATION_ENTRIES];
  uint8_t allow_complex_render_space; /* neither cloned nor serialised */
  tav_instance* instance;
  uint32_t id;      /* the cached ticket id, valid while id_valid is set */
  uint8_t id_valid; /* read without the ticket semaphore, atomically */
  uint32_t changes; /* bumped by every change that clears id_valid: an id computed before a
                     * change is never cached after it */
};

/* The input family record of family 0 gray, 1 RGB, 2 CMYK, 3 named; NULL for others. */
input_family_defn* tav_cticket_family(tav_cticket* t, uint32_t family);
/* 1, 2, 4, 8 to 0..3; false for any other value. */
bool tav_object_type_to_index(uint32_t obj_type, uint32_t* index);

/* ------------------------------------------------------------------------- */
/* Lifecycle.  Failures of new and initialise are recorded in the caller's   */
/* err; of keep and release in the ticket's own record; of clone in the       */
/* caller's err.                                                             */
/* ------------------------------------------------------------------------- */

bool tav_cticket_new(tav_instance* inst, TMM_context* memory, TER_Instance* err, input_family_defn* rgb,
                     input_family_defn* cmyk, input_family_defn* gray, input_family_defn* named, CsdPointer* render_csd,
                     const uint32_t* post_render_intents, uint8_t gray_preserve_pre, uint8_t gray_preserve_post,
                     uint32_t render_bit_depth, uint8_t render_alpha, uint8_t render_premul, CsdPointer* output_csd,
                     uint32_t output_bit_depth, uint8_t output_alpha, uint8_t output_premul, uint8_t pure_black_text,
                     uint8_t post_conv, uint8_t output_gbd, uint8_t override, uint8_t pre_conv, uint8_t pre_conv_image,
                     uint32_t xform_quality, uint32_t xform_performance, tav_cticket** out);

bool tav_cticket_initialise(tav_instance* inst, TMM_context* memory, TER_Instance* err, uint8_t gray_preserve_pre,
                            uint8_t gray_preserve_post, uint8_t pure_black_text, uint8_t post_conv, uint8_t output_gbd,
                            uint8_t override, uint8_t pre_conv, uint8_t pre_conv_image, uint32_t xform_quality,
                            uint32_t xform_performance, tav_cticket** out);

bool tav_cticket_keep(tav_cticket* t);
/* The last release destroys the ticket and trims the transform cache. */
bool tav_cticket_release(tav_cticket* t);
bool tav_cticket_clone(tav_cticket* t, TER_Instance* err, uint8_t output_space, tav_cticket** out);
/* The ticket id: the CRC-32 (reflected, polynomial 0xEDB88320, started at 0xFFFFFFFF, without
 * the final inversion) of the ticket's serialisation with the full flag and without embedded
 * profiles, so equal for tickets whose serialisations are equal.  Computed per call through a
 * stream of its own and cached in the ticket until a change clears it; shared tickets are
 * answered too.  False when the id cannot be computed; a failure to cache it still answers
 * true. */
bool tav_cticket_get_id(tav_cticket* t, uint32_t* id);
void tav_cticket_destroy(tav_instance* inst, tav_cticket* t);

bool tav_create_new_sem(tav_instance* inst, TOS_sem* out);
/* One ticket stops using its allocator record, under the allocator semaphore; the last user
 * frees the record.  False when the semaphore cannot be taken: the count cannot be changed
 * safely then, and the record stays. */
bool tav_cticket_drop_allocator_user(tav_instance* inst, tav_allocator* alloc);
/* A ticket's own error record (memory, the instance's log, 106, 2, 255, "TAV - "), allocated
 * under the allocator semaphore; sem_failed tells a semaphore failure from a failed
 * allocation. */
TER_Instance* tav_cticket_new_error_record(tav_instance* inst, tav_allocator* alloc, bool* sem_failed);

/* ------------------------------------------------------------------------- */
/* Copy and clean-up helpers (the ticket's allocator, error record and       */
/* instance are used).                                                       */
/* ------------------------------------------------------------------------- */

bool tav_input_family_defn_contents_copy(tav_cticket* t, const input_family_defn* src, input_family_defn* dst);
void tav_input_family_defn_clean_up(tav_cticket* t, input_family_defn* family);
bool tav_input_space_defn_contents_copy(tav_cticket* t, const input_space_defn* src, input_space_defn* dst);
bool tav_simulation_family_defn_copy(tav_cticket* t, const simulation_family_defn* src, simulation_family_defn** out);
void tav_simulation_family_defn_destroy(tav_cticket* t, simulation_family_defn* family);
bool tav_file_name_array_copy(tav_cticket* t, char** strings, uint32_t count, char*** out);
void tav_file_name_array_destroy(tav_cticket* t, char** strings, uint32_t count);

/* Ticket semaphore with the ticket's failure reporting in its own error record (path and
 * line name the caller): wait (0, 200) and signal. */
bool tav_cticket_lock(tav_cticket* t, const char* path, int line);
bool tav_cticket_unlock(tav_cticket* t, const char* path, int line);

#ifdef __cplusplus
}
#endif

#endif
