/* The library instance, created by TAV_KV_initialise and freed by tav_instance_clean_up.
 *
 * Ownership: the instance owns the transform cache, the engine context, both semaphores and
 * the map of in-memory copies of forward-only profile streams.  The memory context, the
 * error record, the log stream and the operating-system services object are the driver's
 * and must outlive the instance. */
#ifndef TAV_UTIL_TAV_INSTANCE_H
#define TAV_UTIL_TAV_INSTANCE_H

#include <pthread.h>
#include <stdint.h>

#include "engine-bridge/tav_kv_table.h"
#include "tav/tav_if.h"
#include "tuvo/tuvo.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tav_tc;

/* The allocator record: a memory context paired with the allocator semaphore that guards
 * every memory-manager call on it.  The instance holds one (users stays 0); a colour ticket
 * and its clones share one allocated record (users counts them). */
typedef struct tav_allocator {
  TMM_context* memory;
  TOS_sem alloc_sem; /* "TAV_ALLOC_SEM", the instance's */
  int32_t users;
} tav_allocator;

struct tav_instance {
  TOS_sem inst_sem;                     /* "TAV_INST_SEM": start-up, shut-down, the ticket-id accumulator */
  tav_allocator allocator;              /* the driver's memory context and TAV_ALLOC_SEM */
  struct tav_tc* tc;                    /* transform cache, owned */
  TIO_stream* log;                      /* log stream or none (no logging); the driver's or log_accessor */
  TER_Instance* err;                    /* the driver's error record given to start-up */
  TOS_services* os;                     /* the driver's operating-system services object */
  kcsEngineCtx engine_ctx;              /* written by Initialize, passed first to every context entry */
  tav_kv_table kv;                      /* wrapped half of the engine table: call these */
  tav_kv_raw_table kv_raw;              /* raw half: the exported entry points */
  uint8_t per_xform_illuminant;         /* always 1 */
  TUT_map seek_fwd_only_accessor_cache; /* driver's forward-only stream -> in-memory copy */
  /* Serialises search, copy and insert on the map above: first opens of forward-only
   * streams may come from several threads.  Taken before the allocator semaphore. */
  pthread_mutex_t stream_map_lock;
  /* The standard-output log accessor that tav_open_log_accessor opened, or none: the only
   * stream the library itself closes (tav_close_log_accessor, or clean-up when still open). */
  TIO_stream* log_accessor;
};

#ifdef __cplusplus
}
#endif

#endif
