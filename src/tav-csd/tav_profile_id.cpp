// Profile ids: the ICC profile id (MD5 of the profile with the flags, rendering intent and id
// fields taken as zero), computed once per CSD and cached in cp_ProfileId.

#include <atomic>
#include <cstddef>
#include <cstring>

#include "tav-csd/tav_csd.h"
#include "tav-csd/tav_csd_priv.h"
#include "tav-if/tav_external.h"
#include "tav-util/tav_alloc_sem.h"

using namespace tav_csd_priv;

namespace {

constexpr size_t kHeader = 128;

bool id_present(const uint8_t* id) {
  for (int i = 0; i < 16; ++i)
    if (id[i]) return true;
  return false;
}

void zero_hashed_fields(unsigned char* header) {
  std::memset(header + 44, 0, 4);  // profile flags
  std::memset(header + 64, 0, 4);  // rendering intent
}

// The id of a profile in memory.  The bytes are never written (they may be read-only or read
// by another thread): the header is hashed from a copy with its fields zeroed.  The digest
// stays within both the size the header declares and the `have` bytes that are there.
bool id_of_bytes(tav_instance* inst, const unsigned char* p, uint32_t have, uint8_t id[16]) {
  if (have < kHeader || be32(p) <= kHeader || be32(p) > have) {
    TAV_LOG(inst, "Corrupted ICC profile.");
    return false;
  }
  if (id_present(p + 84)) {
    std::memcpy(id, p + 84, 16);
    return true;
  }
  unsigned char header[kHeader];
  std::memcpy(header, p, kHeader);
  zero_hashed_fields(header);
  TUT_md5_state st;
  TUT_md5_init(&st);
  TUT_md5_update(&st, header, kHeader);
  TUT_md5_update(&st, p + kHeader, be32(p) - kHeader);
  TUT_md5_final(&st, id);
  return true;
}

void cache_id(CsdPointer* csd, const uint8_t id[16], uint32_t out[4]) {
  tav_profile_id_to_words(id, out);
  tav_profile_id_publish(csd, id);
}

// The cache as four words in memory order (the id's bytes as they lie, not its big-endian
// words): the record keeps its byte array, which lies on a word boundary.
static_assert(offsetof(CsdPointer, cp_ProfileId) % alignof(uint32_t) == 0 &&
                  alignof(CsdPointer) >= std::atomic_ref<uint32_t>::required_alignment,
              "the cached id is four aligned words");
std::atomic_ref<uint32_t> cache_word(const CsdPointer* csd, int i) {
  auto* words = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(csd->cp_ProfileId));
  return std::atomic_ref<uint32_t>(words[i]);
}

}  // namespace

extern "C" {

void tav_profile_id_to_words(const uint8_t bytes[16], uint32_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = be32(bytes + 4 * i);
}

void tav_profile_id_to_bytes(const uint32_t words[4], uint8_t out[16]) {
  for (int i = 0; i < 4; ++i) {
    out[4 * i] = uint8_t(words[i] >> 24);
    out[4 * i + 1] = uint8_t(words[i] >> 16);
    out[4 * i + 2] = uint8_t(words[i] >> 8);
    out[4 * i + 3] = uint8_t(words[i]);
  }
}

// Fills the buffer behind the bytes waiting, up to its end or the profile's: a short read is
// taken up again, so a chunk ends early only at the profile's end.  A read that answers more
// than it was asked for is a lying stream: believing it would digest bytes past the buffer
// and wrap the remaining count, so the digest fails instead, as it does when the stream ends
// before the profile.  Once nothing waits and nothing remains, the empty chunk ends the digest.
int tav_profile_md5_fn(void* ctx_, const void** chunk, size_t* length) {
  auto* ctx = static_cast<tav_profile_md5_ctx*>(ctx_);
  if (ctx->waiting > TAV_PROFILE_MD5_CHUNK) return 0;
  uint64_t want = TAV_PROFILE_MD5_CHUNK - ctx->waiting;
  if (want > ctx->remaining) want = ctx->remaining;
  if (want > 0 && !tav_stream_read_fully(ctx->stream, ctx->buffer + ctx->waiting, size_t(want))) return 0;
  *chunk = ctx->buffer;
  *length = size_t(ctx->waiting + want);
  ctx->waiting = 0;
  ctx->remaining -= want;
  return 1;
}

bool tav_profile_id_cached(const CsdPointer* csd, uint8_t out[16]) {
  uint32_t w[4];
  w[0] = cache_word(csd, 0).load(std::memory_order_acquire);
  if (w[0] == 0) return false;
  for (int i = 1; i < 4; ++i) w[i] = cache_word(csd, i).load(std::memory_order_relaxed);
  std::memcpy(out, w, sizeof w);
  return true;
}

void tav_profile_id_publish(CsdPointer* csd, const uint8_t id[16]) {
  uint32_t w[4];
  std::memcpy(w, id, sizeof w);
  for (int i = 3; i > 0; --i) cache_word(csd, i).store(w[i], std::memory_order_relaxed);
  cache_word(csd, 0).store(w[0], std::memory_order_release);
}

void tav_profile_id_clear(CsdPointer* csd) {
  for (int i = 0; i < 4; ++i) cache_word(csd, i).store(0, std::memory_order_relaxed);
}

bool tav_get_profile_id(tav_instance* inst, CsdPointer* csd, uint32_t out[4]) {
  if (!csd || !csd->cp_Csd) return false;
  uint8_t cached[16];
  if (tav_profile_id_cached(csd, cached)) {
    tav_profile_id_to_words(cached, out);
    return true;
  }
  const uint32_t type = csd->cp_Csd->csd_Type;
  if (type != TAV_CSD_TYPE_PROFILE_FILE && type != TAV_CSD_TYPE_PROFILE_STREAM && type != TAV_CSD_TYPE_PROFILE_BUFFER)
    return false;
  if (!inst) return false;

  uint8_t id[16] = {};
  bool ok = false;

  if (type == TAV_CSD_TYPE_PROFILE_BUFFER) {
    if (!csd->cp_ProfileBuffer || !id_of_bytes(inst, csd->cp_ProfileBuffer, csd->cp_Csd->csd_ProfileSize, id))
      return false;
    cache_id(csd, id, out);
    return true;
  }

  // A forward-only stream cannot be read twice: the id is taken from the in-memory copy that the
  // engine's opens read too (made now if validation has not made it yet), and the driver's
  // stream is left where that copy left it.
  if (type == TAV_CSD_TYPE_PROFILE_STREAM && csd->cp_Stream && TIO_is_forward_only(csd->cp_Stream)) {
    const unsigned char* bytes = nullptr;
    uint32_t size = 0;
    if (!tav_forward_only_profile(inst, csd->cp_Stream, &bytes, &size)) {
      TAV_LOG(inst, "Could not read entire ICC profile.");
      return false;
    }
    if (!id_of_bytes(inst, bytes, size, id)) return false;
    cache_id(csd, id, out);
    return true;
  }

  TIO_stream* s = nullptr;
  tav_allocator* alloc = &inst->allocator;
  if (type == TAV_CSD_TYPE_PROFILE_FILE) {
    if (!csd->cp_ProfileName) return false;
    int opened = TIO_OK;
    const tav_sem_call sem = tav_under_alloc_sem(inst->os, alloc->alloc_sem, [&] {
      opened = TIO_open_file(csd->cp_ProfileName, TIO_MODE_READ, 0, alloc->memory, &s);
    });
    if (sem == tav_sem_call::not_taken) return false;
    if (opened != TIO_OK) {
      TAV_LOG(inst, "Failed to open ICC profile file.");
      return false;
    }
    ok = sem == tav_sem_call::done;  // a failed release still closes the stream below, then answers false
  } else {
    s = csd->cp_Stream;
    if (!s) return false;
    ok = true;
  }

  unsigned char buffer[TAV_PROFILE_MD5_CHUNK] = {};
  bool done = false;
  if (!tav_stream_read_fully(s, buffer, kHeader)) {
    TAV_LOG(inst, "Could not read ICC profile header.");
  } else if (be32(buffer) <= kHeader) {
    TAV_LOG(inst, "Corrupted ICC profile.");
  } else if (id_present(buffer + 84)) {
    std::memcpy(id, buffer + 84, 16);
    done = true;
  } else {
    zero_hashed_fields(buffer);
    tav_profile_md5_ctx ctx{s, buffer, kHeader, uint64_t(be32(buffer)) - kHeader};
    if (TUT_md5_streamed(tav_profile_md5_fn, &ctx, 0, id))
      done = true;
    else
      TAV_LOG(inst, "Could not read entire ICC profile.");
  }
  if (done) cache_id(csd, id, out);
  ok = ok && done;

  if (type == TAV_CSD_TYPE_PROFILE_FILE) {
    // The stream is closed also when the semaphore cannot be had; it is given back only when
    // the wait took it.
    tav_alloc_sem_scope scope(inst->os, alloc->alloc_sem);
    TIO_close(s);
  } else if (TIO_seek(s, 0, TIO_SEEK_SET) != 0) {
    TAV_LOG(inst, "Could not seek to start of profile.");
    ok = false;
  }
  return ok;
}

}  // extern "C"
