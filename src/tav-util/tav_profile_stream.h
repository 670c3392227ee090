/* Profile streams as the library reads them: exact reads, and the instance's in-memory copies
 * of the driver's forward-only streams (the map and its lock are the instance's). */
#ifndef TAV_UTIL_TAV_PROFILE_STREAM_H
#define TAV_UTIL_TAV_PROFILE_STREAM_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tav-util/tav_instance.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Value of a stream-map entry: the memory stream over the copy, then the copy. */
typedef struct tav_stream_copy {
  TIO_stream* memory_stream;
  void* buffer;
} tav_stream_copy;

/* Reads exactly `length` bytes through the stream's read operation, taking up short reads
 * again; false when the stream ends first, answers more than it was asked for, or (when it
 * tells its position) did not move by what a read answered. */
bool tav_stream_read_fully(TIO_stream* stream, unsigned char* into, size_t length);

/* The in-memory copy of a forward-only stream: found in the instance's map, or made now (the
 * driver's stream is read once per instance).  The copy holds exactly the size its first four
 * bytes declare, at least an ICC header; it stays until the instance ends.  None when no copy
 * can be made. */
const tav_stream_copy* tav_forward_only_copy(tav_instance* inst, TIO_stream* stream);

/* The bytes of a forward-only profile stream as the engine sees them: the copy above.  False
 * when the stream is not forward-only or no copy can be made. */
bool tav_forward_only_profile(tav_instance* inst, TIO_stream* stream, const unsigned char** bytes, uint32_t* size);

/* Frees one entry of the stream map at clean-up; answers non-zero when freed. */
int tav_free_node_for_seek_fwd_only_accessor_cache(void* inst, TUT_map_node* node);

#ifdef __cplusplus
}
#endif

#endif
