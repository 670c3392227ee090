/* A converter's stage lists and the creation of its transforms. */
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_CREATE_TRANSFORMS_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_CREATE_TRANSFORMS_H

#include <stdbool.h>

#include "tav-csd/tav_csd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends a CSD (with its per-stage data) to one of a converter's lists, which owns the CSD
 * from then on; false when nothing was appended (the caller keeps the CSD). */
bool tav_add_csd(tav_cticket* ticket, tav_csd_list* list, CsdPointer* csd, void* data);

#ifdef __cplusplus
}
#endif

#endif
