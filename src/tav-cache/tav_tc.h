/* Transform cache: engine transform records shared by every colorimetric component of a
 * library instance.
 *
 * A record is found by the numeric ids of the CSDs it was built from or by its profile key
 * (profile ids and engine settings); each holder counts one reference.  Unreferenced records
 * stay cached for reuse until the cache is full (at most TAV_TC_MAX_ENTRIES, the oldest
 * unreferenced one is evicted), a ticket's last release or memory pressure frees them, or the
 * cache is deleted.
 *
 * Locking: the cache lock is recursive per task.  Lock order: ticket semaphore, cache lock,
 * allocator semaphore.  The cache holds the allocator semaphore only around single memory
 * manager calls, never while it calls the release callback. */
#ifndef TAV_CACHE_TAV_TC_H
#define TAV_CACHE_TAV_TC_H

#include <stdint.h>

#include "tav/tav_export.h"
#include "tuvo/ter.h"
#include "tuvo/tio.h"
#include "tuvo/tmm.h"
#include "tuvo/tos.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tav_instance;
struct tav_kolvex_settings;
struct tav_kolvex_transform;
struct tav_tc_node;
struct tav_tc_sec_node;

/* At most this many records are cached at once. */
#define TAV_TC_MAX_ENTRIES 100

/* Bucket count and index mask given to caches created from now on (256 and 255 at load). */
TAV_EXPORT extern uint32_t tav_tcc_hash_table_size;
TAV_EXPORT extern uint32_t tav_tcc_hash_table_mask;

/* Destroys a record the cache drops; receives the cache's owner. */
typedef void (*tav_tc_release_fn)(struct tav_instance* owner, struct tav_kolvex_transform* record);

/* Doubly linked list links, and a list with head and tail sentinels (head.next is the
 * first entry, tail.prev the last; an empty list has head.next == &tail). */
typedef struct tav_tc_link {
  struct tav_tc_link* prev;
  struct tav_tc_link* next;
} tav_tc_link;

typedef struct tav_tc_list {
  tav_tc_link head;
  tav_tc_link tail;
} tav_tc_list;

/* Statistics, 13 words.  The last six are filled only by tav_tc_get_stats. */
typedef struct tc_stats {
  uint32_t adds;           /* records inserted */
  uint32_t add_hits;       /* adds that handed back a record already cached */
  uint32_t frees;          /* records evicted or freed */
  uint32_t entries;        /* records in the profile-key table at the last statistics call */
  uint32_t entries_in_use; /* of those, records with a reference count above 0 */
  uint32_t hits;           /* look-ups of either kind that found a record */
  uint32_t misses;         /* profile-key look-ups that found none */
  uint32_t minimise_cache_calls;
  uint32_t minimise_global_calls;
  uint32_t buckets_used;
  uint32_t longest_chain;
  uint32_t shortest_chain;
  float average_chain;
} tc_stats;

struct tav_tc_cookie;

/* The cache.  A ticket's last release reads `os`, `alloc_sem` and `log` to take the
 * allocator semaphore around tav_tc_free_components. */
typedef struct tav_tc {
  struct tav_instance* owner; /* passed back to release_cb */
  TMM_context* pool;          /* memory of the cache's own allocations */
  TIO_stream* log;            /* allocator-semaphore failures are logged here */
  TOS_services* os;           /* every semaphore and task-id call */
  TOS_sem tc_sem;             /* the cache lock */
  TOS_task_id lock_owner;     /* task holding tc_sem, 0 when none; read atomically */
  int32_t lock_depth;         /* entries of the owning task beyond the first */
  TOS_sem alloc_sem;          /* the instance's allocator semaphore */
  tc_stats stats;
  uint32_t size; /* buckets of each table, fixed at creation, at least 1 */
  tav_tc_release_fn release_cb;
  tav_tc_list age_list;            /* every node, oldest insertion first */
  int32_t live;                    /* records cached */
  struct tav_tc_list** sec_table;  /* the id table: `size` buckets */
  struct tav_tc_list** prim_table; /* the profile-key table: `size` buckets; sec_table follows it */
  TMM_context* global_pool;        /* the second memory whose pressure frees records */
  struct tav_tc_cookie* cookie;    /* what the memory-pressure callbacks are registered with */
  /* Memory-pressure calls (cache, global), counted atomically: a callback may arrive on a
   * task that holds the allocator semaphore, which must not then wait for the cache lock.
   * tav_tc_get_stats copies them into stats. */
  uint32_t minimise_counts[2];
} tav_tc;

/* Creates the cache.  `pool` is the memory it allocates from; memory pressure on `pool` or on
 * `global_pool` frees unreferenced records.  Returns NULL after recording the failure in err. */
tav_tc* TAV_TC_new(struct tav_instance* owner, TMM_context* pool, TMM_context* global_pool, TOS_sem alloc_sem,
                   TIO_stream* log, TOS_services* os, TER_Instance* err, tav_tc_release_fn release_cb);

/* Destroys every record through release_cb whatever its count, then the cache. */
void TAV_TC_delete(tav_tc* cache);

/* Look-up by profile key: the three profile ids (sim_id NULL when there is no simulation) and
 * the settings.  Returns 1 when the look-up was done (*out is the record, its reference count
 * raised for the caller, or NULL), 0 on a lock failure (recorded, codes 4,4). */
int TAV_TC_find_xform_comp_colorimetric(tav_tc* cache, const uint8_t src_id[16], const uint8_t dst_id[16],
                                        const uint8_t* sim_id, const struct tav_kolvex_settings* settings,
                                        struct tav_kolvex_transform** out, TER_Instance* err);

/* Look-up by the numeric ids of the CSDs (sim_csd_id 0 when there is no simulation). */
int TAV_TC_find_xform_comp_colorimetric_by_id(tav_tc* cache, uint32_t src_csd_id, uint32_t dst_csd_id,
                                              uint32_t sim_csd_id, const struct tav_kolvex_settings* settings,
                                              struct tav_kolvex_transform** out, TER_Instance* err);

/* Adds a record built by the caller.  1 with *existing NULL: the record is cached and held by
 * the caller.  1 with *existing set: an equal record was cached already and is now held by the
 * caller, who destroys its own.  0: the record is not cached (the cache is full of records in
 * use, or an error was recorded) and stays the caller's; a record that this call had already
 * inserted stays cached under its profile key (in_cache tells which). */
int TAV_TC_add_xform_comp(tav_tc* cache, struct tav_kolvex_transform* record, struct tav_kolvex_transform** existing,
                          TER_Instance* err);

/* Drops one reference; the record stays cached at 0. */
int TAV_TC_release_xform_comp(tav_tc* cache, struct tav_kolvex_transform* record, TER_Instance* err);

/* Frees every record with reference count 0, or every record when force is 1; returns 1 when it
 * freed at least one.  A task that holds the allocator semaphore (taken through the helpers of
 * tav-util/tav_alloc_sem.h, which record the holder) returns holding it; a task that holds none
 * (memory pressure delivered outside the semaphore) frees all the same and returns holding none. */
int tav_tc_free_components(tav_tc* cache, int force);

/* Memory-pressure callbacks registered for `pool` and `global_pool`.  Level 0 frees nothing. */
int tav_tc_mem_minimise_cache(void* cache, TMM_context* context, const int* level);
int tav_tc_mem_minimise_global(void* cache, TMM_context* context, const int* level);

TAV_EXPORT int tav_tc_get_stats(tav_tc* cache, tc_stats* out);
TAV_EXPORT void tav_tc_set_hash_table_size(uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
