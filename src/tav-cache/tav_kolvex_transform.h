/* Engine transforms: one colour-matching transform of the engine with the key it was built
 * from and the transform cache's bookkeeping. */
#ifndef TAV_CACHE_TAV_KOLVEX_TRANSFORM_H
#define TAV_CACHE_TAV_KOLVEX_TRANSFORM_H

#include <stdint.h>

#include "kcs/kcs_types.h"
#include "tav/tav_csd.h"
#include "tuvo/ter.h"
#include "tuvo/tos.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tav_instance;

/* Profile ids are 16 bytes in ICC byte order (tav_profile_id_to_bytes of the words that
 * tav_get_profile_id gives); the cache compares them byte by byte. */

/* An engine transform's settings: everything besides the profiles that it is built with and
 * found by.  The colorimetric component fills one record; the transform cache's look-ups,
 * tav_kolvex_transform_create and the transform record take it whole. */
typedef struct tav_kolvex_settings {
  uint32_t intent;    /* rendering intent 0..7 */
  int32_t sim_intent; /* meaningful only with a simulation */
  uint32_t xform_quality;
  uint32_t xform_performance;
  uint8_t use_illum; /* the source profile takes the ticket's render-space illuminant */
  uint8_t extra_hints;
  int32_t lamp_group;
  uint8_t use_white; /* illuminant given as a white point, else as colour temperature */
  float white[3];
  uint32_t temp;
  float luminance;
  uint32_t hints; /* engine hints the transform is built with */
} tav_kolvex_settings;

/* The fields from src_id to settings are the cache key. */
typedef struct tav_kolvex_transform {
  unsigned char** xform; /* separately allocated cell holding the engine's transform handle */
  uint8_t in_cache;      /* the transform cache holds this record */
  uint8_t src_id[16];    /* ICC profile id of the source profile */
  uint8_t dst_id[16];    /* ICC profile id of the destination profile */
  uint8_t* sim_id;       /* 16-byte copy of the simulation profile's id, or NULL */
  uint32_t src_csd_id;   /* numeric CSD ids, 0 = none */
  uint32_t dst_csd_id;
  uint32_t sim_csd_id;          /* set only with a simulation */
  tav_kolvex_settings settings; /* sim_intent 0 without a simulation */
  int32_t ref_count;            /* holders; 1 at creation; changed under the cache lock once cached */
  int32_t in_use;               /* match calls in flight; informational, changed atomically */
  TOS_sem sem;                  /* never created: stays NULL */
} tav_kolvex_transform;

/* Brackets one engine match call on the record (the count is read by nobody). */
static inline void tav_kolvex_transform_use_begin(tav_kolvex_transform* t) {
  __atomic_fetch_add(&t->in_use, 1, __ATOMIC_RELAXED);
}
static inline void tav_kolvex_transform_use_end(tav_kolvex_transform* t) {
  __atomic_fetch_sub(&t->in_use, 1, __ATOMIC_RELAXED);
}

/* Engine hints from quality, performance, the extra-hints flag and the source depth. */
uint32_t tav_determine_kolvex_hints(uint32_t quality, uint32_t performance, uint8_t extra_hints, uint32_t src_depth);

/* Rendering value handed to the engine for an intent: intents 4 to 7 keep their own values
 * only for a source that takes the ticket's illuminant and has no secondary profile. */
uint16_t tav_kolvex_rendering_value(uint32_t intent, uint8_t src_use_illum, uint8_t src_has_secondary);

/* Mode of KCS_EnableCache for a transform performance. */
uint32_t tav_kolvex_cache_mode(uint32_t performance);

/* Builds an engine transform from profile CSDs.  `sim`, `sim_id` may be NULL (together).
 * `illum_slot` (the ticket's illuminant profile slot, or NULL) says that the ticket's
 * illuminant applies; the slot itself is never written: each creation keeps the destination
 * profile it opens to itself, so creations for one ticket may run at once.  `plugins` is the
 * ticket's four sets of five plug-in names (NULL: none); sets 0 and 1 are used.  Returns 1 with
 * *out (reference count 1, not cached), or 0 with the failure recorded in err. */
int tav_kolvex_transform_create(struct tav_instance* instance, CsdPointer* src, CsdPointer* dst, CsdPointer* sim,
                                const uint8_t src_id[16], const uint8_t dst_id[16], const uint8_t* sim_id,
                                const tav_kolvex_settings* settings, void** illum_slot, char* (*plugins)[5],
                                tav_kolvex_transform** out, TER_Instance* err);

/* Ends a holder's use: an uncached record is destroyed, a cached one handed back to the
 * instance's transform cache.  0, or 4 when the cache could not take it back. */
int tav_kolvex_transform_release(struct tav_instance* instance, tav_kolvex_transform* record);

/* Destroys the record: disables the engine cache, disposes the engine transform, frees the
 * simulation id copy, the handle cell and the record.  The release callback of the cache. */
void tav_kolvex_transform_destroy(struct tav_instance* instance, tav_kolvex_transform* record);

#ifdef __cplusplus
}
#endif

#endif
