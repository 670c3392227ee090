/* Attribute-mapping transform sets: one base transform per object type, picked pixel by pixel
 * through the caller's attribute plane and map, with the set's own copy of the map.
 *
 * An attribute map is byte 0, n (its low 6 bits, at most TAV_ATTR_MAP_MAX_BITS), then 2^n
 * entry bytes indexed by an attribute value: bits 0-3 an object type (1 text, 2 line, 4
 * graphics, 8 image), bits 6-7 flags for gray preservation and pure black. */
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
 * holds n in its low 6 bits; the map is 2^n + 1 bytes).  The set owns all five.  same_as[i] is
 * the first object type index whose source record equals that of index i (i itself when none
 * before it does): their transforms convert alike, so pixels of the two types may share a
 * run. */
typedef struct tav_attr_mapping_set {
  tav_transform* transforms[4];
  uint8_t* map;
  uint8_t same_as[4];
} tav_attr_mapping_set;

/* The source settings of one object type's transform. */
typedef struct tav_attr_source_record {
  CsdPointer* csd;
  uint32_t intent;
  CsdPointer* sim_csd; /* null: no simulation */
  uint32_t sim_intent;
  uint8_t extra_hints;
} tav_attr_source_record;

/* Significant bits an attribute value may have. */
#define TAV_ATTR_MAP_MAX_BITS 16

/* A set of four transforms from the four source records (text, line, graphics, image; each
 * source's cs format is the low bits of its format word) to the common target, and a copy of
 * the map.  The three reserved flags are not read.  False with *status 1 (memory), 3 (a map
 * that is NULL or has more than TAV_ATTR_MAP_MAX_BITS bits, recorded 1, 3) or 4 (a transform
 * that failed to build, recorded by the chain builder); nothing of a failed creation stays
 * allocated.  *status is 0 on success. */
TAV_EXPORT bool tav_transform_attr_mapping_create(tav_cticket* ticket, const uint8_t* attr_map,
                                                  const tav_attr_source_record sources[4], int32_t src_depth,
                                                  uint8_t src_alpha, uint8_t src_premul, CsdPointer* dst_csd,
                                                  int32_t dst_cs_format, int32_t dst_depth, uint8_t dst_alpha,
                                                  uint8_t dst_premul, uint8_t reserved1, uint8_t reserved2,
                                                  uint8_t reserved3, tav_attr_mapping_set** out, int32_t* status);
/* A copy of the 2^n + 1 bytes of an attribute map in a block of the ticket's; false with
 * nothing made for a map that is NULL or has more than TAV_ATTR_MAP_MAX_BITS bits (recorded,
 * 1, 3) or a failed allocation (the memory guard records a semaphore failure). */
TAV_EXPORT bool tav_attr_mapping_copy(tav_cticket* ticket, const uint8_t* attr_map, uint8_t** out);
/* Frees the map copy, destroys the four transforms and frees the set, each block under the
 * allocator semaphore (one that cannot be freed for want of it stays, recorded and logged).
 * Null is ignored. */
TAV_EXPORT void tav_transform_attr_mapping_destroy(tav_cticket* ticket, tav_attr_mapping_set* set);

#ifdef __cplusplus
}
#endif

#endif
