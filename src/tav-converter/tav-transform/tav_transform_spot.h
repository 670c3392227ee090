/* Spot colour definitions: the ticket's RGB and CMYK spot colour tables with their spot
 * transforms into the render space. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_SPOT_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_SPOT_H

#include <stdbool.h>

#include "tav-cticket/tav_cticket.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies a definition for `ticket`, its spot transforms rebuilt for the ticket's render
 * format; false (out untouched) with the failure recorded in err. */
bool tav_copy_spot_definition(tav_instance* inst, tav_allocator* alloc, TER_Instance* err, spot_color_defn* src,
                              spot_color_defn** out, tav_cticket* ticket);
/* Destroys a definition's spot transforms, then the definition. */
void tav_spot_color_defn_destroy(tav_cticket* ticket, spot_color_defn* defn);

#ifdef __cplusplus
}
#endif

#endif
