// Staging of the serialised forms: staged fields, exact reads, skips, bounded blocks and the
// chunked transfer of large objects.

#include "tav-de/tav_de_stage.h"

#include <algorithm>
#include <cstring>

#include "tav-de/tav_de_le.h"
#include "tav-if/tav_external.h"
#include "tav-util/tav_memory.h"

namespace {

// Bytes of one element of a large-object kind; 0 for a kind above 9.
size_t element_bytes(uint32_t kind) {
  // The 0 for an unknown kind is what makes transfer_shape refuse it before it divides by the
  // size.
  switch (kind) {
    case 0:
    case 1:
    case 2:
    case 9:
      return 1;
    case 3:
    case 4:
      return 2;
    case 5:
    case 6:
    case 7:
      return 4;
    case 8:
      return 8;
    default:
      return 0;
  }
}

// Both transfer directions pass through this check. The chunk must be a whole number of elements
// so that none straddles two pieces, and the total so that none is cut at the end: for kind 8, a
// total of 20 is refused because 20 % 8 is 4. A total of 0 passes and moves nothing.
bool transfer_shape(uint64_t total, size_t chunk, uint32_t kind, size_t* size) {
  *size = element_bytes(kind);
  return *size != 0 && chunk != 0 && chunk % *size == 0 && total % *size == 0;
}

// Host elements of type T to stream order, and back (one element at a time through the
// little-endian helpers, so the stream's order is the same on every host).
template <typename T, void (*put)(uint8_t*, T)>
void to_stream_as(uint8_t* dst, const uint8_t* src, size_t n) {
  for (size_t i = 0; i < n; i += sizeof(T)) {
    // The copy through a local lets src have any alignment; n must be a multiple of sizeof(T), or
    // the last element would run past the end.
    T v;
    std::memcpy(&v, src + i, sizeof v);
    put(dst + i, v);
  }
}
template <typename T, T (*get)(const uint8_t*)>
void from_stream_as(uint8_t* dst, const uint8_t* src, size_t n) {
  for (size_t i = 0; i < n; i += sizeof(T)) {
    const T v = get(src + i);
    std::memcpy(dst + i, &v, sizeof v);
  }
}

void to_stream(uint8_t* dst, const uint8_t* src, size_t n, size_t size) {
  if (size == 1) std::memcpy(dst, src, n);
  if (size == 2) to_stream_as<uint16_t, tav_de::put_u16>(dst, src, n);
  if (size == 4) to_stream_as<uint32_t, tav_de::put_u32>(dst, src, n);
  if (size == 8) to_stream_as<uint64_t, tav_de::put_u64>(dst, src, n);
}

void from_stream(uint8_t* dst, const uint8_t* src, size_t n, size_t size, uint32_t kind) {
  // Only a stored 1 reads as true; 2 or 255 becomes 0, so the caller never holds a bool byte other
  // than 0 or 1. Writing copies the bytes unchanged.
  if (size == 1 && kind == TAV_DE_KIND_BOOL)
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] == 1 ? 1 : 0;
  else if (size == 1)
    std::memcpy(dst, src, n);
  if (size == 2) from_stream_as<uint16_t, tav_de::get_u16>(dst, src, n);
  if (size == 4) from_stream_as<uint32_t, tav_de::get_u32>(dst, src, n);
  if (size == 8) from_stream_as<uint64_t, tav_de::get_u64>(dst, src, n);
}

bool write_all(TIO_stream* s, const void* p, size_t n) { return n == 0 || TIO_write(s, p, 1, n) == n; }

}  // namespace

extern "C" {

// The total is in bytes, not elements, and staging must hold chunk bytes. A failed write leaves
// the earlier pieces in the stream.
bool tav_serialise_large_object(TIO_stream* stream, uint64_t total, const void* data, uint8_t* staging, size_t chunk,
                                uint32_t kind) {
  size_t size = 0;
  if (!transfer_shape(total, chunk, kind, &size)) return false;
  const auto* src = static_cast<const uint8_t*>(data);
  for (uint64_t done = 0; done < total;) {
    // The minimum is taken in 64 bits before narrowing: a total of 10000 with a chunk of 4096 goes
    // as 4096, 4096 and 1808.
    const size_t n = size_t(std::min<uint64_t>(total - done, chunk));
    to_stream(staging, src + done, n, size);
    if (!write_all(stream, staging, n)) return false;
    done += n;
  }
  return true;
}

bool tav_deserialise_large_object(TIO_stream* stream, uint64_t total, void* data, uint8_t* staging, size_t chunk,
                                  uint32_t kind) {
  size_t size = 0;
  if (!transfer_shape(total, chunk, kind, &size)) return false;
  auto* dst = static_cast<uint8_t*>(data);
  for (uint64_t done = 0; done < total;) {
    const size_t n = size_t(std::min<uint64_t>(total - done, chunk));
    // Each piece is converted only once it has been read whole, so after a failure data holds the
    // earlier pieces and the rest is untouched.
    if (!tav_stream_read_fully(stream, staging, n)) return false;
    from_stream(dst + done, staging, n, size, kind);
    done += n;
  }
  return true;
}

// Skips by reading into staging, which must hold TAV_DE_STAGE_BYTES. A piece that fails is not
// counted, so a result below count means failure.
uint64_t tav_deserialise_seek_fn(TIO_stream* stream, uint8_t* staging, uint64_t count) {
  uint64_t done = 0;
  while (done < count) {
    const size_t n = size_t(std::min<uint64_t>(count - done, TAV_DE_STAGE_BYTES));
    if (!tav_stream_read_fully(stream, staging, n)) break;
    done += n;
  }
  return done;
}

}  // extern "C"

namespace tav_de {

void* Memory::calloc(uint64_t size) const {
  // Where size_t is narrower than 64 bits, the cast below would otherwise truncate the size and
  // return too small a block.
  if (size > SIZE_MAX) return nullptr;
  if (guarded)
    return tav_memory_calloc(guarded, inst ? inst->os : nullptr, inst ? inst->err : nullptr, inst ? inst->log : nullptr,
                             size_t(size));
  return TMM_calloc(plain, size_t(size), TMM_CLASS_DEFAULT);
}

// Picks the allocator by the same test as calloc, so guarded must not change while a block is
// live.
void Memory::free(void* block) const {
  if (!block) return;
  if (guarded)
    tav_memory_free(guarded, inst ? inst->os : nullptr, inst ? inst->err : nullptr, inst ? inst->log : nullptr, block);
  else
    TMM_free(plain, block);
}

// ---------------------------------------------------------------------------------------
// Out.

uint8_t* Out::room(size_t n) {
  // Comparing with the space left, rather than adding n to used_, cannot overflow. The failure
  // sticks: later fields are dropped and the next flush reports it, so callers may stage many
  // fields and check once.
  if (failed_ || n > sizeof buf_ - used_) {
    failed_ = true;
    return nullptr;
  }
  uint8_t* p = buf_ + used_;
  used_ += n;
  return p;
}

void Out::u8(uint8_t v) {
  if (uint8_t* p = room(1)) *p = v;
}
void Out::u32(uint32_t v) {
  if (uint8_t* p = room(4)) put_u32(p, v);
}
void Out::f32(float v) {
  if (uint8_t* p = room(4)) put_f32(p, v);
}
void Out::bytes(const void* src, size_t n) {
  if (uint8_t* p = room(n)) std::memcpy(p, src, n);
}

bool Out::flush() {
  if (!failed_ && !write_all(s_, buf_, used_)) failed_ = true;
  used_ = 0;
  return !failed_;
}

// Staged fields go out first to keep stream order; the block itself bypasses the buffer and may be
// of any size.
bool Out::write(const void* p, size_t n) {
  if (flush() && !write_all(s_, p, n)) failed_ = true;
  return !failed_;
}

// The flush also frees buf_, which then serves as the transfer's staging.
bool Out::large(const void* data, uint64_t total, uint32_t kind) {
  if (flush() && !tav_serialise_large_object(s_, total, data, buf_, sizeof buf_, kind)) failed_ = true;
  return !failed_;
}

bool Out::string(const char* s) {
  if (!flush()) return false;
  const size_t n = strnlen(s, sizeof buf_);
  // No terminator within the buffer's size means the string and its zero cannot fit; the longest
  // accepted is one byte shorter than the buffer.
  if (n == sizeof buf_) return failed_ = true, false;
  bytes(s, n + 1);
  return flush();
}

// ---------------------------------------------------------------------------------------
// In.

bool In::take(uint64_t n) {
  // A bound of UINT64_MAX means no limit and is never reduced. The bytes are charged before the
  // read, so a failed read has still used them up.
  if (n > bound_) return false;
  if (bound_ != UINT64_MAX) bound_ -= n;
  return true;
}

bool In::read(void* into, uint64_t n) {
  if (!take(n)) return false;
  auto* p = static_cast<unsigned char*>(into);
  // In pieces, so that a count beyond what a size_t read can ask for is still read exactly.
  for (uint64_t done = 0; done < n;) {
    const size_t piece = size_t(std::min<uint64_t>(n - done, uint64_t(1) << 30));
    if (!tav_stream_read_fully(s_, p + done, piece)) return false;
    done += piece;
  }
  return true;
}

// The bytes stay in buf_ only until the next fixed, skip or large call, so decode them at once.
bool In::fixed(size_t n) { return n <= sizeof buf_ && read(buf_, n); }

bool In::u8(uint8_t* v) { return read(v, 1); }

bool In::u32(uint32_t* v) {
  if (!fixed(4)) return false;
  *v = get_u32(buf_);
  return true;
}

bool In::f32(float* v) {
  if (!fixed(4)) return false;
  *v = get_f32(buf_);
  return true;
}

bool In::skip(uint64_t n) { return take(n) && tav_deserialise_seek_fn(s_, buf_, n) == n; }

bool In::large(void* data, uint64_t total, uint32_t kind) {
  return take(total) && tav_deserialise_large_object(s_, total, data, buf_, sizeof buf_, kind);
}

bool In::string(char* into, size_t capacity, size_t* length) {
  // Reading single bytes leaves the stream just after the terminator. The capacity includes that
  // zero; when it runs out, the bytes are consumed, into is unterminated and *length is not set.
  for (size_t i = 0; i < capacity; ++i) {
    if (!read(into + i, 1)) return false;
    if (into[i] == 0) {
      *length = i;
      return true;
    }
  }
  return false;
}

// Gives the smaller of what the stream and the current block still hold, or -1 when the stream's
// size or position is unusable and no bound is set.
int64_t In::left() const {
  const int64_t size = TIO_size(s_);
  const int64_t at = TIO_tell(s_);
  const int64_t stream = size >= 0 && at >= 0 && size >= at ? size - at : -1;
  if (bound_ == UINT64_MAX) return stream;
  // A bound above INT64_MAX would turn negative in the cast and look like an unknown size.
  const int64_t bound = bound_ > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(bound_);
  return stream < 0 ? bound : std::min(stream, bound);
}

// Charges the whole block to the enclosing bound at once: with 100 left, entering 30 stores 70 in
// *outer and limits reads to 30. Pass that value to leave; nested blocks must be left innermost
// first.
bool In::enter(uint64_t n, uint64_t* outer) {
  if (n > bound_) return false;
  *outer = bound_ == UINT64_MAX ? UINT64_MAX : bound_ - n;
  bound_ = n;
  return true;
}

bool In::leave(uint64_t outer) {
  // Skips what the block's reader did not use, so the stream stands at the block's end; the outer
  // bound is restored even if the skip fails.
  const bool ok = skip(bound_);
  bound_ = outer;
  return ok;
}

}  // namespace tav_de
