/* Attribute-mapping transform sets: one base transform per object type, picked pixel by pixel
 * through the caller's attribute plane and map, with the set's own copy of the map.
 *
 * The set's record and its destruction stand; building a set is not available yet. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_ATTR_MAPPING_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_ATTR_MAPPING_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Transforms for text, line, graphics and image, then the copy of the attribute map (byte 0
 * holds n in its low 6 bits; the map is 2^n + 1 bytes).  The set owns all five. */
typedef struct tav_attr_mapping_set {
  tav_transform* transforms[4];
  uint8_t* map;
} tav_attr_mapping_set;

/* The source settings of one object type's transform. */
typedef struct tav_attr_source_record {
  CsdPointer* csd;
  uint32_t intent;
  CsdPointer* sim_csd; /* null: no simulation */
  uint32_t sim_intent;
  uint8_t extra_hints;
} tav_attr_source_record;

/* A set of four transforms from the four source records to the common target.  False with
 * *status 1 (memory) or 4 (a transform that failed to build) and the reason in the ticket's
 * error record; nothing of a failed creation stays allocated. */
TAV_EXPORT bool tav_transform_attr_mapping_create(tav_cticket* ticket, const uint8_t* attr_map,
                                                  const tav_attr_source_record sources[4], int32_t src_depth,
                                                  uint8_t src_alpha, uint8_t src_premul, CsdPointer* dst_csd,
                                                  int32_t dst_cs_format, int32_t dst_depth, uint8_t dst_alpha,
                                                  uint8_t dst_premul, uint8_t reserved1, uint8_t reserved2,
                                                  uint8_t reserved3, tav_attr_mapping_set** out, int32_t* status);
/* Frees the map copy, destroys the four transforms and frees the set, each block under the
 * allocator semaphore (one that cannot be freed for want of it stays, recorded and logged).
 * Null is ignored. */
TAV_EXPORT void tav_transform_attr_mapping_destroy(tav_cticket* ticket, tav_attr_mapping_set* set);

#ifdef __cplusplus
}
#endif

#endif
