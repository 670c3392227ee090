// The engine's memory and file services: the callbacks of the kcsUserContext.
#include <cstring>

#include "tav-if/tav_external.h"
#include "tav-util/tav_alloc_sem.h"
#include "tav-util/tav_memory.h"

namespace {

// The ICC header: no profile is shorter.
constexpr uint32_t kIccHeaderSize = 128;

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

// Closes a memory stream made by the copy under the allocator semaphore; without the
// semaphore nothing is closed.
void close_memory_stream(tav_instance* inst, TIO_stream* stream) {
  (void)under_alloc_sem(inst, [&] { (void)stream->ops->close(stream->handle); });
}

// Copies a forward-only stream into memory and enters the copy in the instance's map.
// Called with the stream-map lock held; answers the map entry's value.  Every read is checked
// and the profile must be at least an ICC header and no longer than the stream says it is, so
// a short or lying stream fails cleanly instead of handing the engine unread bytes.
tav_stream_copy* copy_forward_only_stream(tav_instance* inst, TIO_stream* stream) {
  unsigned char size_bytes[4];
  for (unsigned char& b : size_bytes)
    if (stream->ops->read(&b, 1, 1, stream->handle) != 1) return nullptr;
  const uint32_t size = (uint32_t{size_bytes[0]} << 24) | (uint32_t{size_bytes[1]} << 16) |
                        (uint32_t{size_bytes[2]} << 8) | uint32_t{size_bytes[3]};
  if (size < kIccHeaderSize) return nullptr;
  if (stream->ops->size != nullptr) {
    const int64_t total = stream->ops->size(stream->handle);
    if (total >= 0 && int64_t{size} > total) return nullptr;
  }

  auto* buffer = static_cast<unsigned char*>(alloc_guarded(inst, size));
  if (buffer == nullptr) return nullptr;
  TIO_stream* memory_stream = nullptr;
  TUT_map_node* node = nullptr;
  tav_stream_copy* copy = nullptr;

  std::memcpy(buffer, size_bytes, 4);
  bool ok = tav_stream_read_fully(stream, buffer + 4, size - 4);
  if (ok) {
    bool opened = false;
    const tav_sem_call sem = under_alloc_sem(
        inst, [&] { opened = TIO_open_buffer(buffer, size, inst->allocator.memory, &memory_stream) == TIO_OK; });
    ok = sem == tav_sem_call::done && opened;
  }
  if (ok) {
    node = static_cast<TUT_map_node*>(alloc_guarded(inst, sizeof *node));
    copy = node != nullptr ? static_cast<tav_stream_copy*>(alloc_guarded(inst, sizeof *copy)) : nullptr;
    ok = copy != nullptr;
  }
  if (ok) {
    std::memset(node, 0, sizeof *node);
    node->key = stream;
    node->value = copy;
    copy->memory_stream = memory_stream;
    copy->buffer = buffer;
    ok = TUT_map_insert(&inst->seek_fwd_only_accessor_cache, node, nullptr) != 0;
  }
  if (ok) return copy;

  if (memory_stream != nullptr) close_memory_stream(inst, memory_stream);
  free_guarded(inst, buffer);
  if (copy != nullptr) free_guarded(inst, copy);
  if (node != nullptr) free_guarded(inst, node);
  return nullptr;
}

// The in-memory copy of a forward-only stream: found in the instance's map, or made now.
const tav_stream_copy* forward_only_copy(tav_instance* inst, TIO_stream* stream) {
  // Search, copy and insert form one step: two first uses of the same stream on two threads
  // must not both read it.
  pthread_mutex_lock(&inst->stream_map_lock);
  const tav_stream_copy* copy = nullptr;
  if (TUT_map_node* node = TUT_map_search(&inst->seek_fwd_only_accessor_cache, stream, nullptr))
    copy = static_cast<tav_stream_copy*>(node->value);
  else
    copy = copy_forward_only_stream(inst, stream);
  pthread_mutex_unlock(&inst->stream_map_lock);
  return copy;
}

// The stream a stream descriptor's open works on: the driver's own, or the in-memory copy of
// a forward-only one.
TIO_stream* borrowed_stream(tav_instance* inst, TIO_stream* stream) {
  if (!TIO_is_forward_only(stream)) return stream;
  const tav_stream_copy* copy = forward_only_copy(inst, stream);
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

bool tav_stream_read_fully(TIO_stream* stream, unsigned char* into, size_t length) {
  // A stream that tells its position must move by what each read answers: one that answers
  // bytes it never delivered (at its end, say) would otherwise be read again and again, up to
  // the size a header claims.
  int64_t at = TIO_tell(stream);
  size_t done = 0;
  while (done < length) {
    const size_t got = TIO_read(stream, into + done, 1, length - done);
    if (got == 0 || got > length - done) return false;
    if (at >= 0) {
      const int64_t now = TIO_tell(stream);
      if (now != at + static_cast<int64_t>(got)) return false;
      at = now;
    }
    done += got;
  }
  return true;
}

bool tav_forward_only_profile(tav_instance* inst, TIO_stream* stream, const unsigned char** bytes, uint32_t* size) {
  if (inst == nullptr || stream == nullptr || !TIO_is_forward_only(stream)) return false;
  const tav_stream_copy* copy = forward_only_copy(inst, stream);
  if (copy == nullptr) return false;
  const auto* buffer = static_cast<const unsigned char*>(copy->buffer);
  *bytes = buffer;
  // The copy holds exactly the size its first four bytes declare.
  *size = (uint32_t{buffer[0]} << 24) | (uint32_t{buffer[1]} << 16) | (uint32_t{buffer[2]} << 8) | uint32_t{buffer[3]};
  return true;
}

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

// At clean-up nobody else uses the instance.  When the allocator semaphore cannot be had the
// entry is still freed, so that shut-down never leaves a copy behind; the answer then says so.
int tav_free_node_for_seek_fwd_only_accessor_cache(void* user, TUT_map_node* node) {
  tav_instance* inst = instance_of(user);
  auto* copy = static_cast<tav_stream_copy*>(node->value);
  TMM_context* mem = inst->allocator.memory;
  tav_alloc_sem_scope scope(inst->os, inst->allocator.alloc_sem);
  const bool locked = scope.held();
  (void)copy->memory_stream->ops->close(copy->memory_stream->handle);
  TMM_free(mem, copy->buffer);
  TMM_free(mem, copy);
  TMM_free(mem, node);
  if (!locked) return 0;
  return scope.give() ? 1 : 0;
}

}  // extern "C"
