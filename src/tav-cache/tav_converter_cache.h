/* The ticket's converter cache (288 slots of pre-render converters) and its CSD
 * identification table (24 entries; entry family * 8 + 2 * object-type index, families 0 to
 * 2).  Identification values: 0 nothing recorded, 2 the input CSD of that family and object
 * type was found identical to the render CSD.
 *
 * Cacheable requests: source bits 8, 16 or 32; destination bits 8 or 16; no gray test, no
 * separation, no premultiplied alpha, no attribute map; family 0, 1 or 2.  Their slot is
 * ((((t x 3 + f) x 3 + d) x 2 + o) x 2 + a) x 2 + g with t the object-type index, f 2 gray,
 * 0 RGB, 1 CMYK, d 0, 1, 2 for source bits 8, 16, 32, o 1 for 16-bit output, a the alpha and
 * g the gray-preserve byte (the gray flags as the initialiser has cleared them).
 *
 * Locks: search, add and the identification stores take the ticket semaphore; the setters
 * hold it around a clear, which also counts itself in the ticket's cache generation.  Reference counts change
 * atomically (converters are destroyed on any thread).  Identification entries are read and written atomically, so a
 * read without the semaphore never races a store.
 *
 * "identication" and "identicifation" in two names are misspelt on purpose: callers know the
 * functions by these names. */
#ifndef TAV_CACHE_TAV_CONVERTER_CACHE_H
#define TAV_CACHE_TAV_CONVERTER_CACHE_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tav_separation;

/* The converter in the request's slot, with one more reference, or null (not cacheable, slot
 * empty, or the ticket semaphore could not be had). */
TAV_EXPORT void tav_converter_cache_search(tav_cticket* t, uint32_t obj_type, uint32_t obj_family,
                                           const struct tav_separation* separation, int32_t src_bits, uint8_t alpha,
                                           uint8_t premul, int32_t dst_bits, uint8_t gray_test, uint8_t gray_preserve,
                                           const uint8_t* attr_map, tav_converter** out);
/* Stores a new converter in its empty slot, with one more reference for the slot.  True also
 * when the request is not cacheable or the slot is taken (the converter then stays uncached);
 * false when the ticket semaphore could not be had or given back. */
TAV_EXPORT bool tav_converter_cache_add(tav_cticket* t, tav_converter* conv, uint32_t obj_type, uint32_t obj_family,
                                        const struct tav_separation* separation, int32_t src_bits, uint8_t alpha,
                                        uint8_t premul, int32_t dst_bits, uint8_t gray_test, uint8_t gray_preserve,
                                        const uint8_t* attr_map);
/* Drops the cache's reference of every cached converter (marked no longer cached first) and
 * empties the slots.  Takes no lock: the setters call it holding the ticket semaphore, the
 * ticket's destroy without. */
TAV_EXPORT void tav_converter_cache_clear(tav_cticket* t);

/* Pre-render: not cached, one reference (the caller's).  Answers the converter's kind. */
TAV_EXPORT int32_t tav_converter_cache_init_cache_info(tav_converter* conv);
/* Pre-render: one reference less (more), answering the new count; other kinds answer 0 (1). */
TAV_EXPORT int32_t tav_converter_cache_decr_ref_count(tav_converter* conv);
TAV_EXPORT int32_t tav_converter_cache_incr_ref_count(tav_converter* conv);

/* Zeroes the identification table; true. */
TAV_EXPORT bool tav_converter_cache_init_csd_identication_info(tav_cticket* t);
/* Stores value for family 0..2 and object type 1, 2, 4 or 8, under the ticket semaphore
 * when lock is set; false for other families or object types, or a semaphore failure. */
TAV_EXPORT bool tav_converter_cache_set_csd_identification(tav_cticket* t, uint32_t family, uint32_t obj_type,
                                                           int32_t value, uint8_t lock);
TAV_EXPORT bool tav_converter_cache_get_csd_identicifation(tav_cticket* t, uint32_t family, uint32_t obj_type,
                                                           int32_t* out);
TAV_EXPORT bool tav_converter_cache_get_csd_id_table_index(uint32_t family, uint32_t obj_type, uint32_t* out);

/* The slot of a cacheable request; false for a request that is not. */
TAV_EXPORT bool tav_converter_cache_slot(uint32_t obj_type, uint32_t obj_family,
                                         const struct tav_separation* separation, int32_t src_bits, uint8_t alpha,
                                         uint8_t premul, int32_t dst_bits, uint8_t gray_test, uint8_t gray_preserve,
                                         const uint8_t* attr_map, uint32_t* slot);

#ifdef __cplusplus
}

#include <mutex>

/* Serialises the building of one slot's converter: an initialiser that misses the cache takes
 * the slot's build lock, looks again, and builds only when the slot is still empty, so
 * initialisations of one key on several threads at once build one converter and hand it to
 * all.  The locks are striped over tickets and slots.  Lock order: a build lock comes before
 * the ticket semaphore, the transform cache lock and the allocator semaphore, and a thread holds
 * at most one. */
std::unique_lock<std::mutex> tav_converter_cache_build_lock(const tav_cticket* t, uint32_t slot);

/* A clear bumps the ticket's cache generation.  A build takes the generation when it begins
 * (tav-cticket/tav_cticket_build.h) and stores what it learnt only when no clear has come since:
 * the converter as tav_converter_cache_add does (true also when it is not stored), and a value
 * of the identification table as tav_converter_cache_set_csd_identification does with the lock
 * (true also when it is not stored). */
bool tav_converter_cache_add_since(tav_cticket* t, uint32_t generation, tav_converter* conv, uint32_t obj_type,
                                   uint32_t obj_family, const struct tav_separation* separation, int32_t src_bits,
                                   uint8_t alpha, uint8_t premul, int32_t dst_bits, uint8_t gray_test,
                                   uint8_t gray_preserve, const uint8_t* attr_map);
bool tav_converter_cache_set_csd_identification_since(tav_cticket* t, uint32_t generation, uint32_t family,
                                                      uint32_t obj_type, int32_t value);
#endif

#endif
