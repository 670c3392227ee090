// Log stream that keeps its lines.

#include "tuvo/testing/tio_test.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Captures what is written to a log stream so that tests can read it back. Callers hold a pointer
// to the stream embedded in a Capture, and its handle leads back to the whole. Text arrives as
// complete lines through c_log or as raw bytes through c_write, which splits them at line ends;
// both go into one list, guarded by one lock. Closing the stream deletes the Capture with all its
// lines.
struct Line {
  std::string text;
  int level;
  int module;
};

struct Capture {
  TIO_stream pub;
  TIO_ops ops;
  std::mutex lock;
  // Lines are held by pointer so their text does not move when more arrive.
  std::vector<std::unique_ptr<Line>> lines;
  std::string partial;  // bytes written since the last "\n"
};

int c_log(void* h, int level, int module, const char* text, size_t length) {
  auto* c = static_cast<Capture*>(h);
  try {
    // Built before the lock is taken, so only the append is done under it.
    auto line = std::make_unique<Line>(Line{std::string(text, length), level, module});
    std::lock_guard<std::mutex> g(c->lock);
    c->lines.push_back(std::move(line));
  } catch (...) {
    return TIO_ERR_MEMORY;
  }
  return 0;
}

size_t c_write(const void* buffer, size_t size, size_t count, void* h) {
  auto* c = static_cast<Capture*>(h);
  // The division keeps size * count from wrapping around.
  if (!buffer || size == 0 || (count && size > SIZE_MAX / count)) return 0;
  const char* p = static_cast<const char*>(buffer);
  size_t n = size * count;
  try {
    std::lock_guard<std::mutex> g(c->lock);
    for (size_t i = 0; i < n; ++i) {
      if (p[i] != '\n') {
        c->partial.push_back(p[i]);
        continue;
      }
      // Also works when "\r" and "\n" come in separate writes, since partial carries over between
      // calls.
      if (!c->partial.empty() && c->partial.back() == '\r') c->partial.pop_back();
      // Raw bytes bring no level or module, so both are stored as -1.
      c->lines.push_back(std::make_unique<Line>(Line{std::move(c->partial), -1, -1}));
      // A moved-from string has no specified content, so it is emptied explicitly.
      c->partial.clear();
    }
  } catch (...) {
    return 0;
  }
  return count;
}

size_t c_read(void*, size_t, size_t, void*) { return 0; }
int c_seek(void*, int64_t, int) { return -1; }
int64_t c_tell(void*) { return -1; }
int64_t c_size(void*) { return -1; }
int c_flush(void*) { return 0; }

int c_close(void* h) {
  delete static_cast<Capture*>(h);
  return 0;
}

// Only streams made here are captures; anything else answers as empty.
Capture* of(TIO_stream* s) {
  // c_close is private to this file, so finding it in the table shows that the handle is a
  // Capture.
  if (!s || !s->ops || s->ops->close != c_close) return nullptr;
  return static_cast<Capture*>(s->handle);
}

}  // namespace

extern "C" {

TIO_stream* TIO_test_log_create(void) {
  auto* c = new (std::nothrow) Capture;
  if (!c) return nullptr;
  c->ops = TIO_ops{};
  c->ops.read = c_read;
  c->ops.write = c_write;
  c->ops.seek = c_seek;
  c->ops.tell = c_tell;
  c->ops.log = c_log;
  c->ops.flush = c_flush;
  c->ops.size = c_size;
  c->ops.close = c_close;
  c->pub.handle = c;
  c->pub.flags = TIO_FLAG_FORWARD_ONLY;
  c->pub.ops = &c->ops;
  return &c->pub;
}

size_t TIO_test_log_count(TIO_stream* log) {
  Capture* c = of(log);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  return c->lines.size();
}

// The text belongs to the log and stays valid until the log is cleared or closed.
const char* TIO_test_log_line(TIO_stream* log, size_t i, int* level, int* module) {
  Capture* c = of(log);
  if (!c) return nullptr;
  std::lock_guard<std::mutex> g(c->lock);
  if (i >= c->lines.size()) return nullptr;
  const Line& l = *c->lines[i];
  if (level) *level = l.level;
  if (module) *module = l.module;
  return l.text.c_str();
}

// Matches substrings. Passing the last result plus 1 as from finds the next match.
long TIO_test_log_find(TIO_stream* log, const char* text, size_t from) {
  Capture* c = of(log);
  if (!c || !text) return -1;
  std::lock_guard<std::mutex> g(c->lock);
  for (size_t i = from; i < c->lines.size(); ++i)
    if (c->lines[i]->text.find(text) != std::string::npos) return static_cast<long>(i);
  return -1;
}

void TIO_test_log_clear(TIO_stream* log) {
  Capture* c = of(log);
  if (!c) return;
  std::lock_guard<std::mutex> g(c->lock);
  c->lines.clear();
  // Drops the unfinished line too, so later bytes do not join old ones.
  c->partial.clear();
}

}  // extern "C"
