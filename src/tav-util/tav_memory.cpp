// Memory guards: memory-manager calls under the allocator semaphore.
#include "tav-util/tav_memory.h"

#define TAV_MEMORY_PATH "./tav-util/tav-memory"
#define TAV_MEMORY_SEM_MESSAGE "Could not get memory sempahore to allocate memory"

namespace {

bool take(tav_allocator* allocator, TOS_services* os) {
  return os->ops->sem_wait(os, allocator->alloc_sem, 0, 200) == TOS_SEM_RES_SUCCESS;
}

// The signal's result is not examined: the call has been made and its result stands.
void give(tav_allocator* allocator, TOS_services* os) { (void)os->ops->sem_signal(os, allocator->alloc_sem); }

// The record carries one text for all four guards; the log line names the guard's own call.
void refuse(TER_Instance* err, TIO_stream* log, int line, const char* log_text) {
  if (err != nullptr) TER_error_set(err, 4, 2, line, TAV_MEMORY_SEM_MESSAGE ":" TAV_MEMORY_PATH " v? L:%d ", line);
  TIO_log(log, 2, 106, "%s", log_text);
}

}  // namespace

extern "C" {

void* tav_memory_alloc(tav_allocator* allocator, TOS_services* os, TER_Instance* err, TIO_stream* log, size_t size) {
  if (!take(allocator, os)) {
    refuse(err, log, __LINE__, "Could not get memory sempahore to allocate memory");
    return nullptr;
  }
  void* block = TMM_alloc(allocator->memory, size, 0);
  give(allocator, os);
  return block;
}

void* tav_memory_calloc(tav_allocator* allocator, TOS_services* os, TER_Instance* err, TIO_stream* log, size_t size) {
  if (!take(allocator, os)) {
    refuse(err, log, __LINE__, "Could not get memory sempahore to calloc memory");
    return nullptr;
  }
  void* block = TMM_calloc(allocator->memory, size, 0);
  give(allocator, os);
  return block;
}

void* tav_memory_realloc(tav_allocator* allocator, TOS_services* os, TER_Instance* err, TIO_stream* log, void* block,
                         size_t size) {
  if (!take(allocator, os)) {
    refuse(err, log, __LINE__, "Could not get memory sempahore to allocate memory");
    return nullptr;
  }
  void* moved = TMM_realloc(allocator->memory, block, size);
  give(allocator, os);
  return moved;
}

void tav_memory_free(tav_allocator* allocator, TOS_services* os, TER_Instance* err, TIO_stream* log, void* block) {
  if (!take(allocator, os)) {
    refuse(err, log, __LINE__, "Could not get memory sempahore to free memory");
    return;
  }
  TMM_free(allocator->memory, block);
  give(allocator, os);
}

}  // extern "C"
