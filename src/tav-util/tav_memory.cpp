// Memory guards: memory-manager calls under the allocator semaphore.
#include "tav-util/tav_memory.h"

#include "tav-util/tav_alloc_sem.h"
#include "tav-util/tav_error.h"

#define TAV_MEMORY_PATH "./tav-util/tav-memory"
#define TAV_MEMORY_SEM_MESSAGE "Could not get memory sempahore to allocate memory"

namespace {

// Runs one memory-manager call under the allocator semaphore; the signal's result is not
// examined (the call has been made and its result stands).  When the semaphore cannot be
// taken the call is not made: the record carries one text for all four guards, the log line
// names the guard's own call.
template <typename Call>
bool guarded(tav_allocator* allocator, TOS_services* os, TER_Instance* err, TIO_stream* log, int line,
             const char* log_text, Call&& call) {
  if (tav_under_alloc_sem(os, allocator->alloc_sem, call) != tav_sem_call::not_taken) return true;
  tav_error_record(err, 4, 2, TAV_MEMORY_PATH, line, TAV_MEMORY_SEM_MESSAGE);
  TIO_log(log, 2, 106, "%s", log_text);
  return false;
}

}  // namespace

extern "C" {

void* tav_memory_alloc(tav_allocator* allocator, TOS_services* os, TER_Instance* err, TIO_stream* log, size_t size) {
  void* block = nullptr;
  guarded(allocator, os, err, log, __LINE__, "Could not get memory sempahore to allocate memory",
          [&] { block = TMM_alloc(allocator->memory, size, 0); });
  return block;
}

void* tav_memory_calloc(tav_allocator* allocator, TOS_services* os, TER_Instance* err, TIO_stream* log, size_t size) {
  void* block = nullptr;
  guarded(allocator, os, err, log, __LINE__, "Could not get memory sempahore to calloc memory",
          [&] { block = TMM_calloc(allocator->memory, size, 0); });
  return block;
}

void* tav_memory_realloc(tav_allocator* allocator, TOS_services* os, TER_Instance* err, TIO_stream* log, void* block,
                         size_t size) {
  void* moved = nullptr;
  guarded(allocator, os, err, log, __LINE__, "Could not get memory sempahore to allocate memory",
          [&] { moved = TMM_realloc(allocator->memory, block, size); });
  return moved;
}

void tav_memory_free(tav_allocator* allocator, TOS_services* os, TER_Instance* err, TIO_stream* log, void* block) {
  guarded(allocator, os, err, log, __LINE__, "Could not get memory sempahore to free memory",
          [&] { TMM_free(allocator->memory, block); });
}

}  // extern "C"
