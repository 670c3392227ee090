// Error records.

#include "tuvo/ter.h"

#include <cstdio>
#include <cstring>

namespace {

// The prefix length, kept inside the buffer so a record filled by hand with a
// bad length cannot make us write past text[].
size_t prefix_of(const TER_Instance* rec) {
  size_t n = rec->prefix_length;
  return n < TER_TEXT_SIZE - 1 ? n : TER_TEXT_SIZE - 1;
}

}  // namespace

extern "C" {

void TER_init(TER_Instance* rec, TMM_context* memory, TIO_stream* log, uint32_t log_module, uint32_t log_level,
              const char* prefix) {
  if (!rec) return;
  std::memset(rec, 0, sizeof *rec);
  rec->memory = memory;
  rec->log = log;
  rec->log_module = log_module;
  rec->log_level = log_level;
  rec->aux = 255;
  if (prefix) {
    size_t n = std::strlen(prefix);
    if (n > TER_TEXT_SIZE - 1) n = TER_TEXT_SIZE - 1;
    std::memcpy(rec->text, prefix, n);
    rec->prefix_length = static_cast<uint32_t>(n);
  }
}

int TER_error_vset(TER_Instance* rec, int code1, int code2, int line, const char* format, va_list args) {
  if (!rec) return 0;
  rec->result[0] = static_cast<uint32_t>(code1);
  rec->result[1] = static_cast<uint32_t>(code2);
  rec->result[2] = static_cast<uint32_t>(line);
  size_t p = prefix_of(rec);
  char* msg = rec->text + p;
  size_t room = TER_TEXT_SIZE - p;
  if (!format || std::vsnprintf(msg, room, format, args) < 0) msg[0] = '\0';
  rec->text[TER_TEXT_SIZE - 1] = '\0';
  return 1;
}

int TER_error_set(TER_Instance* rec, int code1, int code2, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = TER_error_vset(rec, code1, code2, line, format, args);
  va_end(args);
  return r;
}

void TER_error_clear(TER_Instance* rec) {
  if (!rec) return;
  rec->result[0] = rec->result[1] = rec->result[2] = 0;
  rec->text[prefix_of(rec)] = '\0';
}

uint32_t TER_error_code(const TER_Instance* rec) { return rec ? rec->result[0] : 0; }

const char* TER_error_message(const TER_Instance* rec) {
  if (!rec) return "";
  // The text may have been filled by hand; never read past the buffer.
  if (!std::memchr(rec->text, '\0', TER_TEXT_SIZE)) return "";
  size_t p = prefix_of(rec);
  size_t len = std::strlen(rec->text);
  return p <= len ? rec->text + p : "";
}

}  // extern "C"
