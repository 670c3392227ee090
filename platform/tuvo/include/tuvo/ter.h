/* TER: error records.
 *
 * An error record keeps the last error recorded in it: two codes, the source
 * line and a text made of the record's prefix followed by the formatted
 * message. Recording replaces what was there. A record never writes to a log
 * stream (its log field is kept for its owner only: a copy of a log pointer
 * can outlive the stream), and never allocates.
 *
 * A record is used by one thread at a time.
 */
#ifndef TUVO_TER_H
#define TUVO_TER_H

#include <stdarg.h>
#include <stdint.h>

#include "tuvo/tio.h"
#include "tuvo/tmm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TER_TEXT_SIZE 270

/* Field order and widths are fixed; owners may fill the record field by
 * field (or with TER_init). */
typedef struct TER_Instance {
  TMM_context* memory;      /* the owner's memory context (not used by TER) */
  TIO_stream* log;          /* the owner's log stream (never written by TER) */
  uint32_t log_module;      /* the owner's log module, e.g. 106 */
  uint32_t log_level;       /* the owner's log level, e.g. 2 */
  uint64_t aux;             /* the owner's word (255 by convention); TER leaves it alone */
  uint32_t prefix_length;   /* bytes of text[] that form the prefix */
  uint32_t result[3];       /* first code, second code, source line; 0, 0, 0 when clear */
  char text[TER_TEXT_SIZE]; /* prefix, then the message; always NUL-terminated */
} TER_Instance;

/* Fills a record: the given fields, aux 255, no error and `prefix` (cut to
 * fit; NULL for none) as the text. */
void TER_init(TER_Instance* rec, TMM_context* memory, TIO_stream* log, uint32_t log_module, uint32_t log_level,
              const char* prefix);

/* Records one error: result words (code1, code2, line) and the text prefix +
 * message, the message cut to the room left. The format's own arguments
 * come after it (by convention the line again, last, for a " L:%d " in the
 * format). Answers 1, or 0 for a NULL record. */
int TER_error_set(TER_Instance* rec, int code1, int code2, int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;
int TER_error_vset(TER_Instance* rec, int code1, int code2, int line, const char* format, va_list args);

/* Clears the three result words and cuts the text back to its prefix. */
void TER_error_clear(TER_Instance* rec);

/* The first code (0 when clear or for NULL) and the message after the
 * prefix ("" for NULL). */
uint32_t TER_error_code(const TER_Instance* rec);
const char* TER_error_message(const TER_Instance* rec);

#ifdef __cplusplus
}
#endif

#endif
