/* TIO: streams, log streams and formatting.
 *
 * A stream is the record TIO_stream: the handle its operations take, a flags
 * word and its operation table. Every stream opened here owns a private,
 * writable table, so replacing one entry (for example the write operation)
 * changes that stream alone. A stream is used by one thread at a time; log
 * streams serialise their own lines.
 */
#ifndef TUVO_TIO_H
#define TUVO_TIO_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "tuvo/tmm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Origins of the seek operation. */
#define TIO_SEEK_SET 0
#define TIO_SEEK_CUR 1
#define TIO_SEEK_END 2

/* Values of the first byte of the flags word. */
#define TIO_FLAG_SEEKABLE 0u
#define TIO_FLAG_FORWARD_ONLY 2u /* the stream can only be read forward */

/* Results of the open functions (0 is success). */
#define TIO_OK 0
#define TIO_ERR_ARGUMENT 1 /* NULL or out-of-range argument */
#define TIO_ERR_MEMORY 2   /* the stream record could not be allocated */
#define TIO_ERR_OPEN 3     /* the file could not be opened */
#define TIO_ERR_NOT_FILE 4 /* the path names no regular file */
#define TIO_ERR_IO 5       /* a read, write or close failed */

/* Modes of TIO_open_file. */
#define TIO_MODE_READ 0          /* "rb"  */
#define TIO_MODE_WRITE 1         /* "wb"  */
#define TIO_MODE_APPEND 2        /* "ab"  */
#define TIO_MODE_READ_UPDATE 3   /* "r+b" */
#define TIO_MODE_WRITE_UPDATE 4  /* "w+b" */
#define TIO_MODE_APPEND_UPDATE 5 /* "a+b" */

/* Options of TIO_open_buffer_ex. */
#define TIO_BUFFER_READ_ONLY 1u    /* writes move nothing */
#define TIO_BUFFER_FORWARD_ONLY 2u /* forward-only flag; backward seeks fail */

/* Read and write move up to `count` elements of `size` bytes and answer the
 * number of whole elements moved (as fread and fwrite do: the bytes of a
 * trailing partial element may have moved too). Seek answers 0 on success,
 * non-zero otherwise; tell answers the position or -1; size answers the
 * total bytes or -1; close answers 0 on success and frees the stream record
 * whatever it answers. log receives one formatted line, without its line
 * end, and answers 0 on success. flush answers 0 on success. */
typedef size_t (*TIO_read_fn)(void* buffer, size_t size, size_t count, void* handle);
typedef size_t (*TIO_write_fn)(const void* buffer, size_t size, size_t count, void* handle);
typedef int (*TIO_seek_fn)(void* handle, int64_t offset, int origin);
typedef int64_t (*TIO_tell_fn)(void* handle);
typedef int (*TIO_log_fn)(void* handle, int level, int module, const char* text, size_t length);
typedef int (*TIO_flush_fn)(void* handle);
typedef int64_t (*TIO_size_fn)(void* handle);
typedef int (*TIO_close_fn)(void* handle);

/* The operation table: 20 entries, at the positions given. */
typedef struct TIO_ops {
  TIO_read_fn read;   /* 0 */
  TIO_write_fn write; /* 1 */
  TIO_seek_fn seek;   /* 2 */
  TIO_tell_fn tell;   /* 3 */
  TIO_log_fn log;     /* 4: log streams only, else NULL */
  TIO_flush_fn flush; /* 5 */
  void* reserved[12]; /* 6 to 17, NULL */
  TIO_size_fn size;   /* 18 */
  TIO_close_fn close; /* 19 */
} TIO_ops;

typedef struct TIO_stream {
  void* handle;   /* word 0: what the operations take */
  uint64_t flags; /* word 1: first byte TIO_FLAG_*; other bytes 0 */
  TIO_ops* ops;   /* word 2 */
} TIO_stream;

static inline int TIO_is_forward_only(const TIO_stream* s) { return (s->flags & 0xFFu) == TIO_FLAG_FORWARD_ONLY; }

/* Opens a regular file in mode 0..5. `flags` must be 0. The stream record
 * comes from `memory` (the default context when NULL). Only regular files are
 * opened: a directory, device or pipe answers TIO_ERR_NOT_FILE, so reading a
 * path given from outside cannot block on a pipe. On success *out holds the
 * stream and the result is 0; otherwise *out is untouched. */
int TIO_open_file(const char* path, int mode, unsigned flags, TMM_context* memory, TIO_stream** out);

/* A seekable stream over `length` caller bytes, which it reads and writes in
 * place and never owns, frees or grows: reads stop at the end, writes past
 * the end are short, seeks outside 0..length fail. Answers 0 with *out. */
int TIO_open_buffer(void* bytes, size_t length, TMM_context* memory, TIO_stream** out);
int TIO_open_buffer_ex(void* bytes, size_t length, unsigned options, TMM_context* memory, TIO_stream** out);

/* A forward-only stream that hands every write to `sink` with the caller's
 * `user` pointer (for digests, checksums and counters: the bytes go nowhere
 * else). sink answers the bytes it took; the write operation answers the
 * whole elements among them. Reads answer 0, seeks fail, tell and size answer
 * the bytes taken so far. Answers 0 with *out. */
typedef size_t (*TIO_sink_fn)(void* user, const void* bytes, size_t length);
int TIO_open_sink(TIO_sink_fn sink, void* user, TMM_context* memory, TIO_stream** out);

/* Removes a file. Answers 0 when the path names no file afterwards (also
 * when there was none), non-zero when it could not be removed. */
int TIO_disk_file_delete(const char* path);

/* Calls through the operation table; a NULL stream or empty entry answers
 * 0 elements, -1 or TIO_ERR_ARGUMENT. TIO_close frees the stream. */
size_t TIO_read(TIO_stream* s, void* buffer, size_t size, size_t count);
size_t TIO_write(TIO_stream* s, const void* buffer, size_t size, size_t count);
int TIO_seek(TIO_stream* s, int64_t offset, int origin);
int64_t TIO_tell(TIO_stream* s);
int64_t TIO_size(TIO_stream* s);
int TIO_close(TIO_stream* s);

/* ---- Logging ----
 *
 * TIO_log formats one line (printf conventions) and hands it to the stream:
 * through its log operation when it has one, otherwise through its write
 * operation followed by "\n". One trailing "\n" (or "\r\n") of the formatted
 * text is the line's end and is not part of the line. Lines are cut at
 * TIO_LOG_LINE_MAX bytes. With a NULL stream nothing is formatted or written.
 * `level` and `module` travel with the line; the library passes 2 and 106 for
 * status messages, 2 and 0 for call traces. */
#define TIO_LOG_LINE_MAX 65535

void TIO_log(TIO_stream* log, int level, int module, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
void TIO_vlog(TIO_stream* log, int level, int module, const char* format, va_list args);

/* The process's standard output as a stream: write goes to stdout, log
 * writes the line and "\n", close does nothing and answers 0. */
extern TIO_stream* const tio_stdout;

/* Message callback of a log accessor: user data (the accessor's), the sink
 * stream, the line's level and module, its length, then the line's text
 * (NUL-terminated, without line end). Answers 0 on success. */
typedef int (*TIO_log_message_fn)(void* user_data, TIO_stream* sink, int level, int module, size_t length,
                                  const char* text);

/* Opens a log stream (a log accessor) over `sink`. Each line passes the two
 * settings: `max_level` 0 lets every level through, otherwise lines whose
 * level is above it are dropped; `module` 0 lets every module through,
 * otherwise only lines of that module pass. A line that passes goes to
 * `callback` when one is given, otherwise to the sink as the text and "\n".
 * `flags` must be 0. Lines are delivered one at a time, in order, also when
 * several threads log at once. Answers 0 with the new log stream in *out; the
 * sink is not owned. */
int TIO_open_log_accessor(TIO_stream* sink, int max_level, int module, unsigned flags, TIO_log_message_fn callback,
                          void* user_data, TIO_stream** out);

/* Closes a log accessor (its close operation) and frees it. Answers 0. */
int TIO_close_log_accessor(TIO_stream* log);

/* snprintf that answers the number of characters actually stored (never
 * more than size - 1), not the length the text would have had. The buffer is
 * always NUL-terminated when size > 0. A format error stores "" and answers
 * 0. */
int TIO_snprintf(char* buffer, size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
int TIO_vsnprintf(char* buffer, size_t size, const char* format, va_list args);

#ifdef __cplusplus
}
#endif

#endif
