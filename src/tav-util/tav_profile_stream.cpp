// The instance's profile streams: exact reads and the in-memory copies of forward-only streams.
#include "tav-util/tav_profile_stream.h"

#include <cstring>

#include "tav-util/tav_alloc_sem.h"
#include "tav-util/tav_memory.h"

namespace {

// The ICC header: no profile is shorter.
constexpr uint32_t kIccHeaderSize = 128;

// The instance's memory guards.
void* alloc_on(tav_instance* inst, size_t size) {
  return tav_memory_alloc(&inst->allocator, inst->os, inst->err, inst->log, size);
}
void free_on(tav_instance* inst, void* block) {
  tav_memory_free(&inst->allocator, inst->os, inst->err, inst->log, block);
}

// Closes a memory stream made by the copy under the allocator semaphore; without the
// semaphore nothing is closed.
void close_memory_stream(tav_instance* inst, TIO_stream* stream) {
  (void)tav_under_alloc_sem(inst->os, inst->allocator.alloc_sem, [&] { (void)stream->ops->close(stream->handle); });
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

  auto* buffer = static_cast<unsigned char*>(alloc_on(inst, size));
  if (buffer == nullptr) return nullptr;
  TIO_stream* memory_stream = nullptr;
  TUT_map_node* node = nullptr;
  tav_stream_copy* copy = nullptr;

  std::memcpy(buffer, size_bytes, 4);
  bool ok = tav_stream_read_fully(stream, buffer + 4, size - 4);
  if (ok) {
    bool opened = false;
    const tav_sem_call sem = tav_under_alloc_sem(inst->os, inst->allocator.alloc_sem, [&] {
      opened = TIO_open_buffer(buffer, size, inst->allocator.memory, &memory_stream) == TIO_OK;
    });
    ok = sem == tav_sem_call::done && opened;
  }
  if (ok) {
    node = static_cast<TUT_map_node*>(alloc_on(inst, sizeof *node));
    copy = node != nullptr ? static_cast<tav_stream_copy*>(alloc_on(inst, sizeof *copy)) : nullptr;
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
  free_on(inst, buffer);
  if (copy != nullptr) free_on(inst, copy);
  if (node != nullptr) free_on(inst, node);
  return nullptr;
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
  const tav_stream_copy* copy = tav_forward_only_copy(inst, stream);
  if (copy == nullptr) return false;
  const auto* buffer = static_cast<const unsigned char*>(copy->buffer);
  *bytes = buffer;
  // The copy holds exactly the size its first four bytes declare.
  *size = (uint32_t{buffer[0]} << 24) | (uint32_t{buffer[1]} << 16) | (uint32_t{buffer[2]} << 8) | uint32_t{buffer[3]};
  return true;
}

const tav_stream_copy* tav_forward_only_copy(tav_instance* inst, TIO_stream* stream) {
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

// At clean-up nobody else uses the instance.  When the allocator semaphore cannot be had the
// entry is still freed, so that shut-down never leaves a copy behind; the answer then says so.
int tav_free_node_for_seek_fwd_only_accessor_cache(void* user, TUT_map_node* node) {
  tav_instance* inst = static_cast<tav_instance*>(user);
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
