// The library's error texts.
#include "tav-util/tav_error.h"

#include <cstdarg>
#include <cstdio>

extern "C" void tav_error_record(TER_Instance* err, int code1, int code2, const char* path, int line,
                                 const char* format, ...) {
  if (err == nullptr) return;
  // The record holds no more than its text buffer, so neither does the message.
  char message[TER_TEXT_SIZE];
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
  va_end(args);
  TER_error_set(err, code1, code2, line, "%s:%s v? L:%d ", message, path, line);
}
