/* Engine transforms: one colour-matching transform of the engine with the key it was built
 * from and the transform cache's bookkeeping. */
#ifndef TAV_KOLVEX_TRANSFORM_H
#define TAV_KOLVEX_TRANSFORM_H

#include <stdint.h>

#include "kcs/kcs_types.h"
#include "tav/tav_export.h"
#include "tuvo/tos.h"

TAV_EXTERN_C_BEGIN

struct tav_instance;

/* The fields from src_id to hints are the cache key. */
typedef struct tav_kolvex_transform {
  unsigned char **xform;      /* separately allocated cell holding the engine's transform handle */
  uint8_t in_cache;           /* the transform cache holds this record */
  uint8_t src_id[16];         /* ICC profile id of the source profile */
  uint8_t dst_id[16];         /* ICC profile id of the destination profile */
  uint32_t intent;            /* rendering intent 0..7 */
  uint8_t *sim_id;            /* 16-byte copy of the simulation profile's id, or NULL */
  int32_t sim_intent;         /* meaningful only with sim_id */
  uint32_t src_csd_id;        /* numeric CSD ids, 0 = none */
  uint32_t dst_csd_id;
  uint32_t sim_csd_id;        /* set only with a simulation */
  uint32_t xform_quality;
  uint32_t xform_performance;
  uint8_t use_illum;          /* the source profile takes the ticket's render-space illuminant */
  uint8_t extra_hints;
  int32_t lamp_group;
  uint8_t use_white;          /* illuminant given as a white point, else as colour temperature */
  float white[3];
  uint32_t temp;
  float luminance;
  uint32_t hints;             /* engine hints the transform was built with */
  int32_t ref_count;          /* holders; 1 at creation; changed under the cache lock once cached */
  int32_t in_use;             /* match calls in flight; informational, changed atomically */
  TOS_sem sem;                /* never created: stays NULL */
} tav_kolvex_transform;

/* Brackets one engine match call on the record (the count is read by nobody). */
static inline void tav_kolvex_transform_use_begin(tav_kolvex_transform *t) {
  __atomic_fetch_add(&t->in_use, 1, __ATOMIC_RELAXED);
}
static inline void tav_kolvex_transform_use_end(tav_kolvex_transform *t) {
  __atomic_fetch_sub(&t->in_use, 1, __ATOMIC_RELAXED);
}

/* Destroys the record: disables the engine cache, disposes the engine transform, frees the
 * simulation id copy, the handle cell and the record.  The release callback of the cache. */
void tav_kolvex_transform_destroy(struct tav_instance *instance, tav_kolvex_transform *record);

TAV_EXTERN_C_END

#endif
