/* Converters: the converter record and the public converter operations. */
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_H

#include <stdbool.h>

#include "tav-cticket/tav_cticket.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Drops one reference of a converter of `ticket`; the last destroys it. */
bool tav_converter_destroy(tav_cticket* ticket, tav_converter* converter);

#ifdef __cplusplus
}
#endif

#endif
