/* Separation transforms: the one named transform of a separation object's tint channel, from
 * the colourant's name (through the ticket's named-colour profiles, or copied into a render
 * channel of that name) or from the alternate colour converted once into the render space.  The
 * result is a named transform array of one entry, which the converter's roads run as they run
 * any named transform. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_SEPARATION_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_SEPARATION_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"
#include "tav/tav_separation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A one-entry named transform array for the separation, into the ticket's render space (its
 * alternate when its format word says so) at the target depth and alpha, reading its tints at
 * the working depth `src_depth`.  The converter's named_channel_map receives a copy's channel.
 * An alternate colour whose value count does not match its format's channels, or whose format
 * is not a device format with channels, is refused (1, 3).  False with the reason in the
 * ticket's error record and nothing left allocated. */
TAV_EXPORT bool tav_transform_create_separation(tav_cticket* ticket, const tav_separation* separation, uint32_t intent,
                                                CsdPointer* sim_csd, int32_t sim_intent, int32_t src_depth,
                                                int32_t dst_depth, uint8_t dst_alpha, tav_converter* converter,
                                                tav_transform*** out);

#ifdef __cplusplus
}
#endif

#endif
