/* The library's error texts: every error it records is the message, a colon, the source
 * path of the file that records it and " v? L:<line> ", with the two codes and the line as the
 * record's result words.  The transform cache's add keeps a form of its own
 * (tav-cache/tav_tc.cpp). */
#ifndef TAV_UTIL_TAV_ERROR_H
#define TAV_UTIL_TAV_ERROR_H

#include "tuvo/ter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Records `format` (printf style, with its arguments) in that form.  A NULL record records
 * nothing. */
void tav_error_record(TER_Instance* err, int code1, int code2, const char* path, int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 6, 7)))
#endif
    ;

#ifdef __cplusplus
}
#endif

/* The same, with the line of the call. */
#define TAV_ERROR(err, code1, code2, path, ...) tav_error_record((err), (code1), (code2), (path), __LINE__, __VA_ARGS__)

#endif
