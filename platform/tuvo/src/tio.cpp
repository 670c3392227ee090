// Streams: files, caller buffers, standard output and log accessors.

#include "tuvo/tio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Every stream opened here is one block from its memory context: the public
// record, its private operation table, then the kind's own state. The handle
// is the block itself, so close(handle) can free it.
struct Base {
  TIO_stream pub;
  TIO_ops ops;
  // The context the block came from, which must also take it back; a NULL given by the caller has
  // already become the default context.
  TMM_context* memory;
};

// Fills in the public record and the stream's own copy of its kind's operation table.
void init_base(Base* b, TMM_context* memory, uint64_t flags, const TIO_ops& ops) {
  b->memory = memory;
  b->pub.handle = b;
  b->pub.flags = flags;
  b->ops = ops;
  // The record points into its own block, so a copy of it is usable only until the stream is
  // closed.
  b->pub.ops = &b->ops;
}

// size is that of the whole stream kind, whose Base must be its first member. The block comes back
// zeroed but no constructor has run, so a kind with a member that needs one has to be built
// differently, as the log accessor is.
Base* make_base(TMM_context* memory, size_t size, uint64_t flags, const TIO_ops& ops) {
  if (!memory) memory = TMM_default_context();
  auto* b = static_cast<Base*>(TMM_calloc(memory, size, TMM_CLASS_DEFAULT));
  if (b) init_base(b, memory, flags, ops);
  return b;
}

void free_base(Base* b) { TMM_free(b->memory, b); }

// Bytes of count elements of size, or false when that does not fit size_t.
bool total_bytes(size_t size, size_t count, size_t* out) {
  // Dividing the limit, rather than multiplying first, keeps the test itself from wrapping; the
  // test of size guards the division.
  if (size != 0 && count > SIZE_MAX / size) return false;
  *out = size * count;
  return true;
}

// ---- file streams ----

struct FileStream {
  // Must stay first: the open function casts Base* to this type, and the operations cast the
  // handle back.
  Base base;
  // Owned by the stream together with its descriptor; file_close closes both.
  FILE* file;
};

size_t file_read(void* buffer, size_t size, size_t count, void* h) {
  auto* s = static_cast<FileStream*>(h);
  if (!buffer || size == 0) return 0;
  return std::fread(buffer, size, count, s->file);
}

size_t file_write(const void* buffer, size_t size, size_t count, void* h) {
  auto* s = static_cast<FileStream*>(h);
  if (!buffer || size == 0) return 0;
  return std::fwrite(buffer, size, count, s->file);
}

int file_seek(void* h, int64_t offset, int origin) {
  auto* s = static_cast<FileStream*>(h);
  int whence = origin == TIO_SEEK_SET   ? SEEK_SET
               : origin == TIO_SEEK_CUR ? SEEK_CUR
               : origin == TIO_SEEK_END ? SEEK_END
                                        : -1;
  // An unknown origin is refused here instead of reaching fseeko.
  if (whence < 0) return -1;
  return fseeko(s->file, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int64_t file_tell(void* h) { return ftello(static_cast<FileStream*>(h)->file); }

int file_flush(void* h) { return std::fflush(static_cast<FileStream*>(h)->file) == 0 ? 0 : TIO_ERR_IO; }

int64_t file_size(void* h) {
  auto* s = static_cast<FileStream*>(h);
  // Bytes still in the stdio buffer are not in st_size yet, so they are pushed out first. The
  // position does not move.
  if (std::fflush(s->file) != 0) return -1;
  struct stat st;
  if (fstat(fileno(s->file), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int file_close(void* h) {
  auto* s = static_cast<FileStream*>(h);
  // fclose writes out what is still buffered, so a failed write may first show up here. The block
  // is freed either way, and the stream must not be used again even after an error.
  int r = std::fclose(s->file) == 0 ? 0 : TIO_ERR_IO;
  free_base(&s->base);
  return r;
}

const TIO_ops kFileOps = {
    .read = file_read,
    .write = file_write,
    .seek = file_seek,
    .tell = file_tell,
    .log = nullptr,
    .flush = file_flush,
    .reserved = {},
    .size = file_size,
    .close = file_close,
};

// ---- buffer streams ----

struct BufferStream {
  Base base;
  // The caller's memory, neither copied nor freed here; it has to outlive the stream.
  uint8_t* bytes;
  size_t length;
  // Stays within 0..length, so that length - pos cannot wrap in the read and write functions.
  size_t pos;
  bool read_only;
  bool forward_only;
};

// Copies what is left when the request is larger, and moves past a trailing partial element
// although the answer counts whole ones: with 10 bytes left, 3 elements of 4 bytes copy 10 bytes
// and answer 2.
size_t buffer_read(void* buffer, size_t size, size_t count, void* h) {
  auto* s = static_cast<BufferStream*>(h);
  size_t want;
  if (!buffer || size == 0 || !total_bytes(size, count, &want)) return 0;
  size_t left = s->length - s->pos;
  size_t n = want < left ? want : left;
  // An empty stream may have NULL bytes, and memcpy must not be given NULL even for a length of
  // zero.
  if (n) std::memcpy(buffer, s->bytes + s->pos, n);
  s->pos += n;
  return n / size;
}

// Never grows the buffer: bytes beyond length are dropped and show only as a short count. Partial
// elements are treated as in buffer_read.
size_t buffer_write(const void* buffer, size_t size, size_t count, void* h) {
  auto* s = static_cast<BufferStream*>(h);
  size_t want;
  if (!buffer || size == 0 || s->read_only || !total_bytes(size, count, &want)) return 0;
  size_t left = s->length - s->pos;
  size_t n = want < left ? want : left;
  // The source may itself lie inside the stream's buffer, hence memmove.
  if (n) std::memmove(s->bytes + s->pos, buffer, n);
  s->pos += n;
  return n / size;
}

int buffer_seek(void* h, int64_t offset, int origin) {
  auto* s = static_cast<BufferStream*>(h);
  int64_t from;
  switch (origin) {
    case TIO_SEEK_SET:
      from = 0;
      break;
    case TIO_SEEK_CUR:
      from = static_cast<int64_t>(s->pos);
      break;
    case TIO_SEEK_END:
      from = static_cast<int64_t>(s->length);
      break;
    default:
      return -1;
  }
  // Both terms lie in 0..INT64_MAX or offset is checked against the room.
  if (offset < -from || offset > static_cast<int64_t>(s->length) - from) return -1;
  // The range check keeps this sum within 0..length: with length 100 and pos 40, TIO_SEEK_CUR
  // accepts offsets from -40 to 60. The end itself is a valid position.
  auto target = static_cast<size_t>(from + offset);
  // Forward-only still allows skipping ahead or seeking to the current position.
  if (s->forward_only && target < s->pos) return -1;
  s->pos = target;
  return 0;
}

int64_t buffer_tell(void* h) { return static_cast<int64_t>(static_cast<BufferStream*>(h)->pos); }
int64_t buffer_size(void* h) { return static_cast<int64_t>(static_cast<BufferStream*>(h)->length); }
int buffer_flush(void*) { return 0; }

int buffer_close(void* h) {
  free_base(&static_cast<BufferStream*>(h)->base);
  return 0;
}

const TIO_ops kBufferOps = {
    .read = buffer_read,
    .write = buffer_write,
    .seek = buffer_seek,
    .tell = buffer_tell,
    .log = nullptr,
    .flush = buffer_flush,
    .reserved = {},
    .size = buffer_size,
    .close = buffer_close,
};

// ---- sink streams ----

struct SinkStream {
  Base base;
  TIO_sink_fn sink;
  void* user;
  // Bytes the sink has accepted so far; it serves as both position and size of the stream.
  uint64_t taken;
};

size_t sink_write(const void* buffer, size_t size, size_t count, void* h) {
  auto* s = static_cast<SinkStream*>(h);
  size_t want;
  if (!buffer || size == 0 || !total_bytes(size, count, &want)) return 0;
  size_t took = s->sink(s->user, buffer, want);
  // A sink that answers more than it was offered must not inflate the count or the total.
  if (took > want) took = want;
  // Counts bytes, including those of an element taken only in part: 10 of 12 bytes in elements of
  // 4 add 10 here but answer 2.
  s->taken += took;
  return took / size;
}

size_t sink_read(void*, size_t, size_t, void*) { return 0; }
int sink_seek(void*, int64_t, int) { return -1; }
int64_t sink_tell(void* h) { return static_cast<int64_t>(static_cast<SinkStream*>(h)->taken); }
int sink_flush(void*) { return 0; }

int sink_close(void* h) {
  free_base(&static_cast<SinkStream*>(h)->base);
  return 0;
}

const TIO_ops kSinkOps = {
    .read = sink_read,
    .write = sink_write,
    .seek = sink_seek,
    .tell = sink_tell,
    .log = nullptr,
    .flush = sink_flush,
    .reserved = {},
    .size = sink_tell,
    .close = sink_close,
};

// ---- standard output ----

size_t stdout_write(const void* buffer, size_t size, size_t count, void*) {
  if (!buffer || size == 0) return 0;
  return std::fwrite(buffer, size, count, stdout);
}

size_t stdout_read(void*, size_t, size_t, void*) { return 0; }
int stdout_seek(void*, int64_t, int) { return -1; }
int64_t stdout_tell(void*) { return -1; }
int64_t stdout_size(void*) { return -1; }
int stdout_flush(void*) { return std::fflush(stdout) == 0 ? 0 : TIO_ERR_IO; }
// Leaves stdout open, since it belongs to the whole process; writing after a close still works.
int stdout_close(void*) { return 0; }

int stdout_log(void*, int, int, const char* text, size_t length) {
  // One locked stdio call per line keeps lines of several threads whole.
  flockfile(stdout);
  // These calls lock stdout again themselves, which is fine because a stdio lock is counted per
  // thread.
  std::fwrite(text, 1, length, stdout);
  std::fputc('\n', stdout);
  funlockfile(stdout);
  return 0;
}

TIO_ops g_stdout_ops = {
    .read = stdout_read,
    .write = stdout_write,
    .seek = stdout_seek,
    .tell = stdout_tell,
    .log = stdout_log,
    .flush = stdout_flush,
    .reserved = {},
    .size = stdout_size,
    .close = stdout_close,
};
// Static, with no handle: the stdout operations ignore that argument, and closing has nothing to
// free.
TIO_stream g_stdout = {nullptr, TIO_FLAG_FORWARD_ONLY, &g_stdout_ops};

// ---- log accessors ----

struct LogAccessor {
  Base base;
  // Borrowed: closing the accessor does not close the sink, which must stay open for as long as
  // the accessor is used. May be NULL when there is a callback.
  TIO_stream* sink;
  // Highest level let through, 0 meaning no limit: with 2, a line of level 3 is dropped.
  int max_level;
  // The one module let through, or 0 for all of them.
  int module;
  // When set, it receives the lines instead of the sink, which is only passed along to it.
  TIO_log_message_fn callback;
  void* user_data;
  std::mutex lock;  // one line at a time
};

// Filters first, then hands the line to the callback, the sink's log operation or its plain write,
// in that order of preference. A filtered line answers 0, just like a delivered one.
int accessor_log(void* h, int level, int module, const char* text, size_t length) {
  auto* a = static_cast<LogAccessor*>(h);
  if (a->max_level != 0 && level > a->max_level) return 0;
  if (a->module != 0 && module != a->module) return 0;
  std::lock_guard<std::mutex> g(a->lock);
  // Runs with the lock held, and the mutex is not recursive: a callback may write to the sink it
  // is given but must not log to this same accessor.
  if (a->callback) return a->callback(a->user_data, a->sink, level, module, length, text);
  if (!a->sink || !a->sink->ops) return TIO_ERR_ARGUMENT;
  if (a->sink->ops->log) return a->sink->ops->log(a->sink->handle, level, module, text, length);
  if (!a->sink->ops->write) return TIO_ERR_ARGUMENT;
  // A plain write adds no line end, so it is sent separately; the elements are single bytes, which
  // makes length + 1 the count of full success.
  size_t ok = a->sink->ops->write(text, 1, length, a->sink->handle);
  ok += a->sink->ops->write("\n", 1, 1, a->sink->handle);
  return ok == length + 1 ? 0 : TIO_ERR_IO;
}

// Raw bytes bypass the level and module filters and the callback, but take the same lock so that
// they cannot land in the middle of a logged line.
size_t accessor_write(const void* buffer, size_t size, size_t count, void* h) {
  auto* a = static_cast<LogAccessor*>(h);
  if (!a->sink || !a->sink->ops || !a->sink->ops->write) return 0;
  std::lock_guard<std::mutex> g(a->lock);
  return a->sink->ops->write(buffer, size, count, a->sink->handle);
}

size_t accessor_read(void*, size_t, size_t, void*) { return 0; }
int accessor_seek(void*, int64_t, int) { return -1; }
int64_t accessor_tell(void*) { return -1; }
int64_t accessor_size(void*) { return -1; }
int accessor_flush(void* h) {
  auto* a = static_cast<LogAccessor*>(h);
  if (a->sink && a->sink->ops && a->sink->ops->flush) return a->sink->ops->flush(a->sink->handle);
  return 0;
}

int accessor_close(void* h) {
  auto* a = static_cast<LogAccessor*>(h);
  // Fetched before the destructor runs, because the field is part of the object being destroyed.
  TMM_context* memory = a->base.memory;
  // The object was built by placement new, so its mutex has to be destroyed by hand before the
  // block goes back.
  a->~LogAccessor();
  TMM_free(memory, a);
  return 0;
}

const TIO_ops kAccessorOps = {
    .read = accessor_read,
    .write = accessor_write,
    .seek = accessor_seek,
    .tell = accessor_tell,
    .log = accessor_log,
    .flush = accessor_flush,
    .reserved = {},
    .size = accessor_size,
    .close = accessor_close,
};

const char* mode_string(int mode) {
  // Indexed by the same mode that open_flags switches on; a new mode needs an entry in both, and
  // the range test widened.
  static const char* const modes[] = {"rb", "wb", "ab", "r+b", "w+b", "a+b"};
  return mode >= 0 && mode <= 5 ? modes[mode] : nullptr;
}

int open_flags(int mode) {
  switch (mode) {
    case TIO_MODE_READ:
      return O_RDONLY;
    case TIO_MODE_WRITE:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case TIO_MODE_APPEND:
      return O_WRONLY | O_CREAT | O_APPEND;
    case TIO_MODE_READ_UPDATE:
      return O_RDWR;
    case TIO_MODE_WRITE_UPDATE:
      return O_RDWR | O_CREAT | O_TRUNC;
    default:
      // TIO_open_file has already refused a mode without a mode string, so this case needs no
      // error path.
      return O_RDWR | O_CREAT | O_APPEND;
  }
}

}  // namespace

extern "C" {

TIO_stream* const tio_stdout = &g_stdout;

// Opens by descriptor, checks the file's type, and only then wraps the descriptor in a FILE. *out
// is written on success alone; each failure path releases what was acquired up to that point.
int TIO_open_file(const char* path, int mode, unsigned flags, TMM_context* memory, TIO_stream** out) {
  const char* fmode = mode_string(mode);
  if (!path || !out || !fmode || flags != 0) return TIO_ERR_ARGUMENT;
  // O_NONBLOCK so that opening a pipe cannot hang before the type check;
  // O_TRUNC waits until the path is known to be a regular file.
  int oflags = open_flags(mode);
  bool truncate = (oflags & O_TRUNC) != 0;
  // O_CLOEXEC keeps the descriptor out of programs started by exec; the process umask narrows the
  // 0666 of a new file.
  int fd = ::open(path, (oflags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return TIO_ERR_OPEN;
  struct stat st;
  // Asks the open descriptor and not the path, so the answer concerns the very file that was
  // opened even if the path has changed since.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return TIO_ERR_NOT_FILE;
  }
  int fl = fcntl(fd, F_GETFL);
  // Normal blocking mode is restored before stdio uses the descriptor, and the delayed truncation
  // takes place here.
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 || (truncate && ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return TIO_ERR_OPEN;
  }
  auto* s = reinterpret_cast<FileStream*>(make_base(memory, sizeof(FileStream), TIO_FLAG_SEEKABLE, kFileOps));
  if (!s) {
    ::close(fd);
    return TIO_ERR_MEMORY;
  }
  // fdopen does not truncate, even for "wb", which is why ftruncate had to. From here on the FILE
  // owns the descriptor; only if this call fails is it still ours to close.
  s->file = fdopen(fd, fmode);
  if (!s->file) {
    ::close(fd);
    free_base(&s->base);
    return TIO_ERR_OPEN;
  }
  *out = &s->base.pub;
  return TIO_OK;
}

int TIO_open_buffer_ex(void* bytes, size_t length, unsigned options, TMM_context* memory, TIO_stream** out) {
  // NULL is accepted for an empty stream. The upper limit makes every position and size fit the
  // int64_t that tell and size answer.
  if (!out || (!bytes && length != 0) || length > static_cast<size_t>(INT64_MAX)) return TIO_ERR_ARGUMENT;
  // Unknown option bits are refused rather than ignored.
  if (options & ~(TIO_BUFFER_READ_ONLY | TIO_BUFFER_FORWARD_ONLY)) return TIO_ERR_ARGUMENT;
  const bool forward_only = (options & TIO_BUFFER_FORWARD_ONLY) != 0;
  auto* s = reinterpret_cast<BufferStream*>(
      make_base(memory, sizeof(BufferStream), forward_only ? TIO_FLAG_FORWARD_ONLY : TIO_FLAG_SEEKABLE, kBufferOps));
  if (!s) return TIO_ERR_MEMORY;
  s->bytes = static_cast<uint8_t*>(bytes);
  s->length = length;
  s->pos = 0;
  s->read_only = (options & TIO_BUFFER_READ_ONLY) != 0;
  s->forward_only = forward_only;
  *out = &s->base.pub;
  return TIO_OK;
}

int TIO_open_buffer(void* bytes, size_t length, TMM_context* memory, TIO_stream** out) {
  // Without options the stream is writable and seekable, so bytes must be writable memory if
  // anything is going to write.
  return TIO_open_buffer_ex(bytes, length, 0, memory, out);
}

int TIO_open_sink(TIO_sink_fn sink, void* user, TMM_context* memory, TIO_stream** out) {
  if (!sink || !out) return TIO_ERR_ARGUMENT;
  auto* s = reinterpret_cast<SinkStream*>(make_base(memory, sizeof(SinkStream), TIO_FLAG_FORWARD_ONLY, kSinkOps));
  if (!s) return TIO_ERR_MEMORY;
  s->sink = sink;
  s->user = user;
  s->taken = 0;
  *out = &s->base.pub;
  return TIO_OK;
}

int TIO_disk_file_delete(const char* path) {
  if (!path) return TIO_ERR_ARGUMENT;
  // A file that is already absent counts as deleted, so repeating the call succeeds.
  if (::unlink(path) == 0 || errno == ENOENT) return TIO_OK;
  return TIO_ERR_IO;
}

size_t TIO_read(TIO_stream* s, void* buffer, size_t size, size_t count) {
  // A missing operation answers 0, which a caller cannot tell from the end of the data.
  if (!s || !s->ops || !s->ops->read) return 0;
  return s->ops->read(buffer, size, count, s->handle);
}

size_t TIO_write(TIO_stream* s, const void* buffer, size_t size, size_t count) {
  if (!s || !s->ops || !s->ops->write) return 0;
  return s->ops->write(buffer, size, count, s->handle);
}

int TIO_seek(TIO_stream* s, int64_t offset, int origin) {
  if (!s || !s->ops || !s->ops->seek) return TIO_ERR_ARGUMENT;
  return s->ops->seek(s->handle, offset, origin);
}

int64_t TIO_tell(TIO_stream* s) {
  if (!s || !s->ops || !s->ops->tell) return -1;
  return s->ops->tell(s->handle);
}

int64_t TIO_size(TIO_stream* s) {
  if (!s || !s->ops || !s->ops->size) return -1;
  return s->ops->size(s->handle);
}

int TIO_close(TIO_stream* s) {
  if (!s || !s->ops || !s->ops->close) return TIO_ERR_ARGUMENT;
  // For the allocated kinds s lies inside the block that this frees, so the pointer is dead
  // afterwards whatever the answer.
  return s->ops->close(s->handle);
}

// Formats into a local buffer first and goes to the heap only for long lines. Line ends are
// stripped because the log operations, or the fallback below, add their own.
void TIO_vlog(TIO_stream* log, int level, int module, const char* format, va_list args) {
  if (!log || !log->ops || !format || (!log->ops->log && !log->ops->write)) return;
  char local[512];
  char* text = local;
  va_list again;
  // The first vsnprintf uses up args, so a second pass over a long line needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(local, sizeof local, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  size_t length = static_cast<size_t>(n);
  // n is the full length needed, not what was stored: a message of 600 characters leaves 511 in
  // local and is formatted again into 601 bytes, unless TIO_LOG_LINE_MAX cuts it shorter.
  if (length >= sizeof local) {
    size_t want = length < TIO_LOG_LINE_MAX ? length : TIO_LOG_LINE_MAX;
    char* big = static_cast<char*>(std::malloc(want + 1));
    if (big) {
      std::vsnprintf(big, want + 1, format, again);
      text = big;
      length = want;
    } else {
      length = sizeof local - 1;  // out of memory: the line is cut, not lost
    }
  }
  va_end(again);
  // Takes off at most one line end, newline before carriage return, so "abc\r\n" becomes "abc".
  if (length && text[length - 1] == '\n') --length;
  if (length && text[length - 1] == '\r') --length;
  text[length] = '\0';
  if (log->ops->log) {
    log->ops->log(log->handle, level, module, text, length);
  } else {
    log->ops->write(text, 1, length, log->handle);
    log->ops->write("\n", 1, 1, log->handle);
  }
  if (text != local) std::free(text);
}

void TIO_log(TIO_stream* log, int level, int module, const char* format, ...) {
  if (!log) return;
  va_list args;
  va_start(args, format);
  TIO_vlog(log, level, module, format, args);
  va_end(args);
}

int TIO_open_log_accessor(TIO_stream* sink, int max_level, int module, unsigned flags, TIO_log_message_fn callback,
                          void* user_data, TIO_stream** out) {
  // Either a sink or a callback is enough, but with neither the lines would have nowhere to go.
  if (!out || flags != 0 || (!sink && !callback)) return TIO_ERR_ARGUMENT;
  TMM_context* memory = TMM_default_context();
  void* block = TMM_calloc(memory, sizeof(LogAccessor), TMM_CLASS_DEFAULT);
  if (!block) return TIO_ERR_MEMORY;
  // The mutex needs its constructor, which is why make_base is not used. The constructor sets none
  // of the plain fields, so each must be assigned below.
  auto* a = new (block) LogAccessor;
  init_base(&a->base, memory, TIO_FLAG_FORWARD_ONLY, kAccessorOps);
  a->sink = sink;
  a->max_level = max_level;
  a->module = module;
  a->callback = callback;
  a->user_data = user_data;
  *out = &a->base.pub;
  return TIO_OK;
}

int TIO_close_log_accessor(TIO_stream* log) { return TIO_close(log); }

// Answers the number of characters actually stored, unlike the C function, which answers the
// length it would have needed. The buffer ends with a zero byte whenever it has room for one, and
// an error leaves it empty.
int TIO_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  if (!buffer || size == 0) return 0;
  if (!format) {
    buffer[0] = '\0';
    return 0;
  }
  int n = std::vsnprintf(buffer, size, format, args);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // With size 8, "hello world" needs 11 characters, so "hello w" is stored and 7 is answered.
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

int TIO_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = TIO_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

}  // extern "C"
