/* The separation record a driver builds for an object painted with one colourant, and hands to
 * the pre-render initialiser (colour family 3).
 *
 * The colourant is given by its full name (prefix, root and suffix, looked up in the ticket's
 * named-colour profiles, or copied into a render channel of the same name), or, when there is
 * no name, by the colour its full tint has in an alternate device space.  The initialiser keeps
 * its own copy of the record; the name is only read while the converter is built.  Usable from
 * C (C11) and C++. */
#ifndef TAV_TAV_SEPARATION_H
#define TAV_TAV_SEPARATION_H

#include <stdint.h>

#include "tuvo/tbc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tav_separation {
  char* name;          /* the colourant's full name; NULL: use the alternate colour */
  int32_t alt_format;  /* device format of the alternate space: TAV_CSD_TNC_RGB .. TAV_CSD_TNC_K */
  tbc_color alt_color; /* the full tint in the alternate space: its channels (and alpha) */
} tav_separation;

#ifdef __cplusplus
}
#endif

#endif
