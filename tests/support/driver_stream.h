// A driver's profile stream for the tests: bytes behind a TIO stream whose reads can run
// short or lie, for the readers that must cope with what forward-only sources deliver.
#ifndef DRIVER_STREAM_H
#define DRIVER_STREAM_H

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "tuvo/tio.h"

namespace tav_test {

// A driver's stream over bytes.  Forward-only by default; it can cap the bytes a read
// delivers, answer a size of its own choosing, fail seeks, or lie about what a read moved
// (answering more elements than it delivered).
class DriverStream {
 public:
  explicit DriverStream(std::vector<unsigned char> bytes, bool forward_only = true) : bytes_(std::move(bytes)) {
    ops_.read = &DriverStream::read;
    ops_.seek = &DriverStream::seek;
    ops_.tell = &DriverStream::tell;
    ops_.size = &DriverStream::size;
    stream_.handle = this;
    stream_.flags = forward_only ? TIO_FLAG_FORWARD_ONLY : TIO_FLAG_SEEKABLE;
    stream_.ops = &ops_;
    reported_size_ = static_cast<int64_t>(bytes_.size());
  }
  TIO_stream* stream() { return &stream_; }
  size_t reads() const { return reads_.load(); }
  size_t position() const { return pos_; }
  void set_chunk(size_t chunk) { chunk_ = chunk; }
  void set_reported_size(int64_t size) { reported_size_ = size; }
  void fail_seeks() { fail_seeks_ = true; }
  // Every read after the first `honest` ones answers `extra` elements more than it moved (a
  // read at the end too).
  void over_report(size_t extra, size_t honest = 0) {
    over_report_ = extra;
    honest_reads_ = honest;
  }

 private:
  static size_t read(void* buffer, size_t size, size_t count, void* handle) {
    auto* self = static_cast<DriverStream*>(handle);
    const size_t n = ++self->reads_;
    const size_t extra = n > self->honest_reads_ ? self->over_report_ : 0;
    if (size == 0) return 0;
    size_t want = size * count;
    if (self->chunk_ != 0 && want > self->chunk_) want = self->chunk_ - self->chunk_ % size;
    const size_t avail = self->bytes_.size() - self->pos_;
    if (want > avail) want = avail - avail % size;
    if (want != 0) std::memcpy(buffer, self->bytes_.data() + self->pos_, want);
    self->pos_ += want;
    return want / size + extra;
  }
  static int seek(void* handle, int64_t offset, int origin) {
    auto* self = static_cast<DriverStream*>(handle);
    if (self->fail_seeks_) return 1;
    if (origin != TIO_SEEK_SET || offset < 0 || static_cast<size_t>(offset) > self->bytes_.size()) return 1;
    // A forward-only stream can still go back to its start.
    self->pos_ = static_cast<size_t>(offset);
    return 0;
  }
  static int64_t tell(void* handle) { return static_cast<int64_t>(static_cast<DriverStream*>(handle)->pos_); }
  static int64_t size(void* handle) { return static_cast<DriverStream*>(handle)->reported_size_; }

  std::vector<unsigned char> bytes_;
  size_t pos_ = 0;
  size_t chunk_ = 0;
  int64_t reported_size_ = 0;
  bool fail_seeks_ = false;
  size_t over_report_ = 0;
  size_t honest_reads_ = 0;
  std::atomic<size_t> reads_{0};
  TIO_stream stream_{};
  TIO_ops ops_{};
};

}  // namespace tav_test

#endif
