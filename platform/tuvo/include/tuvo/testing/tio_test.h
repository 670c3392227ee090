/* Test double: a log stream that captures its lines.
 *
 * Every TIO_log line is kept with its level and module; bytes written
 * through the write operation are split into lines at "\n" (a trailing
 * "\r" dropped) and kept with level -1 and module -1. Close (TIO_close,
 * TIO_close_log_accessor or its close operation) frees it. Safe to log into
 * from several threads.
 */
#ifndef TUVO_TESTING_TIO_TEST_H
#define TUVO_TESTING_TIO_TEST_H

#include <stddef.h>

#include "tuvo/tio.h"

#ifdef __cplusplus
extern "C" {
#endif

TIO_stream* TIO_test_log_create(void);

/* Lines captured so far. */
size_t TIO_test_log_count(TIO_stream* log);

/* Line i (from 0) without line end, or NULL past the end; level and module
 * may be NULL. The text stays valid until the log is cleared or closed. */
const char* TIO_test_log_line(TIO_stream* log, size_t i, int* level, int* module);

/* Index of the first line containing `text` (from line `from`), or -1. */
long TIO_test_log_find(TIO_stream* log, const char* text, size_t from);

/* Forgets every line. */
void TIO_test_log_clear(TIO_stream* log);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
#include <vector>
/* Every line, as copies. */
inline std::vector<std::string> TIO_test_log_lines(TIO_stream* log) {
  std::vector<std::string> out;
  for (size_t i = 0, n = TIO_test_log_count(log); i < n; ++i)
    out.emplace_back(TIO_test_log_line(log, i, nullptr, nullptr));
  return out;
}
#endif

#endif
