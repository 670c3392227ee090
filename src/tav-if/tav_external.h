/* Internals of start-up: the engine host callbacks handed to the engine in the
 * kcsUserContext and the filling of the caller tables (the stream map's copies and their
 * clean-up: tav-util/tav_profile_stream.h). */
#ifndef TAV_IF_TAV_EXTERNAL_H
#define TAV_IF_TAV_EXTERNAL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kcs/kcs_types.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_profile_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Memory callbacks: the memory guards on the instance's memory context and allocator
 * semaphore, with the instance's error record and log stream. */
TAV_EXPORT void* tav_alloc_wrapper(void* inst, size_t size);
TAV_EXPORT void* tav_realloc_wrapper(void* inst, void* block, uint32_t size);
TAV_EXPORT void tav_free_wrapper(void* inst, void* block);

/* File callbacks; `engine` is the engine's own and not used, `inst` the instance.
 *
 * Open accepts the modes "rb", "wb", "ab", "r+b", "w+b", "a+b".  A path descriptor opens the
 * file (the handle owns it); a stream descriptor borrows the driver's stream, and a
 * forward-only stream is copied into memory once per instance (later opens of the same stream
 * object borrow that copy).  A memory descriptor is refused: the engine opens memory profiles
 * itself.  Close closes an owned stream and rewinds a borrowed one; the handle is freed in
 * both cases. */
TAV_EXPORT void* tav_fopen_wrapper(void* engine, void* inst, kcsProfileDescriptor* desc, const char* mode);
TAV_EXPORT int tav_fclose_wrapper(void* engine, void* inst, void* file);
TAV_EXPORT int tav_fremove_wrapper(void* engine, void* inst, kcsProfileDescriptor* desc);
TAV_EXPORT size_t tav_fread_wrapper(void* engine, void* inst, void* buffer, size_t size, size_t count, void* file);
TAV_EXPORT size_t tav_fwrite_wrapper(void* engine, void* inst, const void* buffer, size_t size, size_t count,
                                     void* file);
TAV_EXPORT int tav_fseek_wrapper(void* engine, void* inst, void* file, long offset, int origin);
TAV_EXPORT long tav_ftell_wrapper(void* engine, void* inst, void* file);

/* The file handle handed to the engine. */
typedef struct tav_file_handle {
  uint32_t close_on_fclose; /* 1: the open made the stream and close closes it; 0: borrowed */
  TIO_stream* stream;
} tav_file_handle;

/* The memory and file callbacks that start-up hands the engine, all on this instance. */
void tav_build_user_context(tav_instance* inst, kcsUserContext* user);

/* Writes the instance into word 0 of each table and the operations into the words after it. */
void tav_fill_caller_tables(tav_instance* inst, tav_ext_fn_table* ext, tav_cticket_set_fn_table* set,
                            tav_cticket_get_fn_table* get, tav_converter_fn_table* conv, tav_data_fn_table* data);

#ifdef __cplusplus
}
#endif

#endif
