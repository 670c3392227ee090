/* Memory guards: every allocation and release on a memory context that the allocator
 * semaphore protects goes through one of these.
 *
 * Each waits on the record's allocator semaphore (0, 200), makes the memory-manager call and
 * signals.  When the wait fails no memory-manager call is made: the guard records
 * "Could not get memory sempahore to allocate memory" (codes 4, 2) in `err` when one is
 * given, logs its own text on `log` and returns none (the realloc guard leaves the old block
 * valid and owned by the caller; the free guard leaves the block allocated).
 *
 * "sempahore" is misspelt on purpose, here and in every text of the library that carries it:
 * drivers and their logs match these texts as they stand. */
#ifndef TAV_UTIL_TAV_MEMORY_H
#define TAV_UTIL_TAV_MEMORY_H

#include <stddef.h>

#include "tav-util/tav_instance.h"

#ifdef __cplusplus
extern "C" {
#endif

void* tav_memory_alloc(tav_allocator* allocator, TOS_services* os, TER_Instance* err, TIO_stream* log, size_t size);
void* tav_memory_calloc(tav_allocator* allocator, TOS_services* os, TER_Instance* err, TIO_stream* log, size_t size);
void* tav_memory_realloc(tav_allocator* allocator, TOS_services* os, TER_Instance* err, TIO_stream* log, void* block,
                         size_t size);
void tav_memory_free(tav_allocator* allocator, TOS_services* os, TER_Instance* err, TIO_stream* log, void* block);

#ifdef __cplusplus
}
#endif

#endif
