// Staging of the serialised forms: every writer and reader of CSD records, CIE LUT data and
// colour tickets moves its bytes through one 2048-byte staging buffer, record by record, and
// moves data of any length (profiles, curves, grids) in chunks of at most that size.  No
// record is assembled in memory and no reader trusts a count before it has checked it.
//
// A writer or a reader is used by one thread and works on one stream, which nobody else may
// use meanwhile.  Reads take up short reads again (a pipe or a driver's stream may deliver
// less than asked without having ended) and fail on a stream that ends early, answers more
// than it was asked for, or tells a position that did not move by what a read answered.
#ifndef TAV_DE_TAV_DE_STAGE_H
#define TAV_DE_TAV_DE_STAGE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tuvo/tio.h"

#define TAV_DE_STAGE_BYTES 2048u

/* Element kinds of the large-object transfer: how a chunk is copied between the data and the
 * staging buffer.  Multi-byte elements are little-endian in the stream. */
#define TAV_DE_KIND_BOOL 0u   /* bytes; a reader stores 1 for a byte equal to 1, else 0 */
#define TAV_DE_KIND_BYTE 1u   /* 1, 2 and 9: bytes as they are */
#define TAV_DE_KIND_WORD16 3u /* 3 and 4: 16-bit values */
#define TAV_DE_KIND_WORD32 5u /* 5 and 6: 32-bit values */
#define TAV_DE_KIND_FLOAT 7u  /* 32-bit floats, as their raw bits */
#define TAV_DE_KIND_WORD64 8u /* 64-bit values */
#define TAV_DE_KIND_MAX 9u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tav_instance tav_instance;
typedef struct tav_allocator tav_allocator;

/* Moves `total` bytes of `data` (whole elements of `kind`) out in consecutive chunks of at
 * most `chunk` bytes through `staging` (at least `chunk` bytes); chunk i starts where chunk
 * i - 1 ended.  False at a short write, for a kind above 9, or for a chunk or total that is
 * not a whole number of elements. */
bool tav_serialise_large_object(TIO_stream* stream, uint64_t total, const void* data, uint8_t* staging, size_t chunk,
                                uint32_t kind);
/* The same inwards: fills `data` chunk by chunk; false at a short read. */
bool tav_deserialise_large_object(TIO_stream* stream, uint64_t total, void* data, uint8_t* staging, size_t chunk,
                                  uint32_t kind);
/* Skips `count` bytes by reading them into `staging` (TAV_DE_STAGE_BYTES) in pieces; answers
 * how many it read, which is short of `count` only when the stream failed. */
uint64_t tav_deserialise_seek_fn(TIO_stream* stream, uint8_t* staging, uint64_t count);

#ifdef __cplusplus
}

namespace tav_de {

// Where a reader's blocks come from: the memory context of a ticket's (or the instance's)
// allocator record under its allocator semaphore, for the library's own CSDs that
// tav_csd_destroy frees; or a caller's context used as it is, for the public reader's CSDs
// that the caller frees.  Every block is zero-filled.
struct Memory {
  tav_instance* inst = nullptr;
  tav_allocator* guarded = nullptr;
  TMM_context* plain = nullptr;

  void* calloc(uint64_t size) const;
  void free(void* block) const;
};

// A writer: fields staged little-endian, one record a write.
class Out {
 public:
  explicit Out(TIO_stream* stream) : s_(stream) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // Staged fields; a record that would pass the staging buffer fails the writer.
  void u8(uint8_t v);
  void u32(uint32_t v);
  void f32(float v);
  void bytes(const void* p, size_t n);
  // Writes what is staged in one write (true when nothing is).
  bool flush();
  // Writes what is staged, then `n` bytes of `p` in one write.
  bool write(const void* p, size_t n);
  // Writes what is staged, then `total` bytes of whole `kind` elements in chunks.
  bool large(const void* data, uint64_t total, uint32_t kind);
  // A string's characters and its 0 byte in one write; false for one that does not fit the
  // staging buffer with its 0 byte (2048 characters or more).
  bool string(const char* s);
  bool ok() const { return !failed_; }

 private:
  uint8_t* room(size_t n);

  TIO_stream* s_;
  uint8_t buf_[TAV_DE_STAGE_BYTES];
  size_t used_ = 0;
  bool failed_ = false;
};

// A reader, with an optional bound on the bytes it may consume (a tagged block's length):
// a read that would pass the bound fails without reading.
class In {
 public:
  explicit In(TIO_stream* stream) : s_(stream) {}
  In(const In&) = delete;
  In& operator=(const In&) = delete;

  // Exactly `n` bytes into `into`.
  bool read(void* into, uint64_t n);
  // Exactly `n` bytes (at most TAV_DE_STAGE_BYTES) into the staging buffer, for at().
  bool fixed(size_t n);
  const uint8_t* at(size_t offset) const { return buf_ + offset; }
  bool u8(uint8_t* v);
  bool u32(uint32_t* v);
  bool f32(float* v);
  bool skip(uint64_t n);
  bool large(void* data, uint64_t total, uint32_t kind);
  // A string up to and including its 0 byte, read a byte at a time (nothing is read past it,
  // so a forward-only stream needs no seek back) into `into` of `capacity` bytes, 0 byte
  // included; false when no 0 byte comes within the capacity.  *length: the characters.
  bool string(char* into, size_t capacity, size_t* length);
  // A string into the staging buffer (at most 2047 characters).
  bool string(size_t* length) { return string(reinterpret_cast<char*>(buf_), sizeof buf_, length); }
  const char* staged_string() const { return reinterpret_cast<const char*>(buf_); }

  // Bytes the stream holds after its position within the bound, or -1 when the stream cannot
  // tell (no size, or no position) and no bound is set.
  int64_t left() const;
  // Bounds the reads that follow to `n` bytes; false when `n` passes an enclosing bound.
  // *outer keeps the enclosing bound for leave(), which skips what is left of the `n` bytes.
  bool enter(uint64_t n, uint64_t* outer);
  bool leave(uint64_t outer);
  // What is left of the bound (UINT64_MAX when none is set).
  uint64_t bound() const { return bound_; }

 private:
  bool take(uint64_t n);

  TIO_stream* s_;
  uint8_t buf_[TAV_DE_STAGE_BYTES];
  uint64_t bound_ = UINT64_MAX;
};

}  // namespace tav_de

#endif

#endif
