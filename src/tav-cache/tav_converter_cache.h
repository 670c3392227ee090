/* The ticket's converter cache (288 slots of pre-render converters) and its CSD
 * identification table (24 entries; entry family * 8 + 2 * object-type index, families 0 to
 * 2).  Identification values: 0 nothing recorded, 2 the input CSD of that family and object
 * type was found identical to the render CSD.
 *
 * "identication" and "identicifation" in two names are misspelt on purpose: callers know the
 * functions by these names. */
#ifndef TAV_CACHE_TAV_CONVERTER_CACHE_H
#define TAV_CACHE_TAV_CONVERTER_CACHE_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-cticket/tav_cticket.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Drops the cache's reference of every cached converter and empties the slots.  Takes no
 * lock: the setters call it holding the ticket semaphore, the ticket's destroy without. */
void tav_converter_cache_clear(tav_cticket* t);

/* Zeroes the identification table; true. */
bool tav_converter_cache_init_csd_identication_info(tav_cticket* t);
/* Stores value for family 0..2 and object type 1, 2, 4 or 8, under the ticket semaphore
 * when lock is set; false for other families or object types, or a semaphore failure. */
bool tav_converter_cache_set_csd_identification(tav_cticket* t, uint32_t family, uint32_t obj_type, int32_t value,
                                                uint8_t lock);
bool tav_converter_cache_get_csd_identicifation(tav_cticket* t, uint32_t family, uint32_t obj_type, int32_t* out);
bool tav_converter_cache_get_csd_id_table_index(uint32_t family, uint32_t obj_type, uint32_t* out);

#ifdef __cplusplus
}
#endif

#endif
