// The engine's memory and file services: the callbacks of the kcsUserContext.
#include <cstring>

#include "tav-if/tav_external.h"
#include "tav-util/tav_alloc_sem.h"
#include "tav-util/tav_memory.h"
#include "tav-util/tav_profile_stream.h"

namespace {

tav_instance* instance_of(void* inst) { return static_cast<tav_instance*>(inst); }

void* alloc_guarded(tav_instance* inst, size_t size) {
  return tav_memory_alloc(&inst->allocator, inst->os, inst->err, inst->log, size);
}

void free_guarded(tav_instance* inst, void* block) {
  tav_memory_free(&inst->allocator, inst->os, inst->err, inst->log, block);
}

// A stream call that allocates from the instance's memory context, under its allocator
// semaphore.
template <typename Call>
tav_sem_call under_alloc_sem(tav_instance* inst, Call&& call) {
  return tav_under_alloc_sem(inst->os, inst->allocator.alloc_sem, call);
}

// Mode code of TIO_open_file, or -1.
int mode_code(const char* mode) {
  static const char* const kModes[] = {"rb", "wb", "ab", "r+b", "w+b", "a+b"};
  if (mode == nullptr) return -1;
  for (int i = 0; i < 6; ++i)
    if (std::strcmp(mode, kModes[i]) == 0) return i;
  return -1;
}

// A path descriptor's path, or none when it is not terminated inside its field.
const char* descriptor_path(const kcsProfileDescriptor* desc) {
  const char* path = desc->location.path;
  return memchr(path, 0, KCS_PROFILE_PATH_SIZE) != nullptr ? path : nullptr;
}

// The stream a stream descriptor's open works on: the driver's own, or the in-memory copy of
// a forward-only one.
TIO_stream* borrowed_stream(tav_instance* inst, TIO_stream* stream) {
  if (!TIO_is_forward_only(stream)) return stream;
  const tav_stream_copy* copy = tav_forward_only_copy(inst, stream);
  return copy != nullptr ? copy->memory_stream : nullptr;
}

TIO_stream* open_path(tav_instance* inst, const kcsProfileDescriptor* desc, int mode) {
  const char* path = descriptor_path(desc);
  if (path == nullptr) return nullptr;
  TIO_stream* stream = nullptr;
  bool opened = false;
  const tav_sem_call sem =
      under_alloc_sem(inst, [&] { opened = TIO_open_file(path, mode, 0, inst->allocator.memory, &stream) == TIO_OK; });
  if (!opened) return nullptr;
  if (sem == tav_sem_call::not_given) {
    (void)stream->ops->close(stream->handle);
    return nullptr;
  }
  return stream;
}

}  // namespace

extern "C" {

TAV_EXPORT void* tav_alloc_wrapper(void* inst, size_t size) { return alloc_guarded(instance_of(inst), size); }

TAV_EXPORT void* tav_realloc_wrapper(void* user, void* block, uint32_t size) {
  tav_instance* inst = instance_of(user);
  return tav_memory_realloc(&inst->allocator, inst->os, inst->err, inst->log, block, size);
}

TAV_EXPORT void tav_free_wrapper(void* inst, void* block) { free_guarded(instance_of(inst), block); }

TAV_EXPORT void* tav_fopen_wrapper(void* /*engine*/, void* user, kcsProfileDescriptor* desc, const char* mode) {
  tav_instance* inst = instance_of(user);
  const int code = mode_code(mode);
  if (code < 0 || desc == nullptr) return nullptr;

  TIO_stream* stream = nullptr;
  uint32_t owned = 0;
  switch (desc->kind) {
    case kcsProfileLocationPath:
      stream = open_path(inst, desc, code);
      owned = 1;
      break;
    case kcsProfileLocationStream:
      if (desc->location.ptr == nullptr) return nullptr;
      stream = borrowed_stream(inst, static_cast<TIO_stream*>(desc->location.ptr));
      break;
    default:
      // Memory profiles carry bytes, not a stream: the engine reads them itself.
      return nullptr;
  }
  if (stream == nullptr) return nullptr;

  auto* handle = static_cast<tav_file_handle*>(alloc_guarded(inst, sizeof(tav_file_handle)));
  if (handle == nullptr) {
    if (owned) (void)stream->ops->close(stream->handle);
    return nullptr;
  }
  handle->close_on_fclose = owned;
  handle->stream = stream;
  return handle;
}

TAV_EXPORT int tav_fclose_wrapper(void* /*engine*/, void* user, void* file) {
  tav_instance* inst = instance_of(user);
  auto* handle = static_cast<tav_file_handle*>(file);
  if (handle == nullptr) return -1;
  TIO_stream* stream = handle->stream;
  if (handle->close_on_fclose == 1) {
    int closed = 0;
    const tav_sem_call sem = under_alloc_sem(inst, [&] { closed = stream->ops->close(stream->handle); });
    if (sem == tav_sem_call::not_taken) return -1;
    free_guarded(inst, handle);
    if (closed != 0) return -1;
    return sem == tav_sem_call::done ? 0 : -1;
  }
  // A borrowed stream goes back to position 0, ready for the next open of the same profile.
  // The handle is the library's own either way, so it is freed also when the rewind fails.
  const int rewound = stream->ops->seek(stream->handle, 0, TIO_SEEK_SET);
  free_guarded(inst, handle);
  if (rewound != 0) {
    TIO_log(inst->log, 2, 106, "Could not seek to start of profile.");
    return -1;
  }
  return 0;
}

TAV_EXPORT int tav_fremove_wrapper(void* /*engine*/, void* /*inst*/, kcsProfileDescriptor* desc) {
  if (desc == nullptr || desc->kind != kcsProfileLocationPath) return 1;
  const char* path = descriptor_path(desc);
  if (path == nullptr) return 1;
  return TIO_disk_file_delete(path) == 0 ? 0 : 1;
}

TAV_EXPORT size_t tav_fread_wrapper(void* /*engine*/, void* /*inst*/, void* buffer, size_t size, size_t count,
                                    void* file) {
  TIO_stream* stream = static_cast<tav_file_handle*>(file)->stream;
  return stream->ops->read(buffer, size, count, stream->handle);
}

TAV_EXPORT size_t tav_fwrite_wrapper(void* /*engine*/, void* /*inst*/, const void* buffer, size_t size, size_t count,
                                     void* file) {
  TIO_stream* stream = static_cast<tav_file_handle*>(file)->stream;
  return stream->ops->write(buffer, size, count, stream->handle);
}

TAV_EXPORT int tav_fseek_wrapper(void* /*engine*/, void* /*inst*/, void* file, long offset, int origin) {
  TIO_stream* stream = static_cast<tav_file_handle*>(file)->stream;
  return stream->ops->seek(stream->handle, offset, origin);
}

TAV_EXPORT long tav_ftell_wrapper(void* /*engine*/, void* /*inst*/, void* file) {
  TIO_stream* stream = static_cast<tav_file_handle*>(file)->stream;
  return static_cast<long>(stream->ops->tell(stream->handle));
}

}  // extern "C"
