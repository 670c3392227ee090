/* Separation transforms: the one named transform of a separation object's tint channel, from
 * the colourant's name through the ticket's named-colour profiles, or from the alternate colour
 * converted once into the render space. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_SEPARATION_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_SEPARATION_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-cticket/tav_cticket.h"
#include "tav/tav_export.h"
#include "tuvo/tbc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A separation object as the driver describes it. */
typedef struct tav_separation {
  char* name;          /* the colourant's full name; null: use the alternate colour */
  int32_t alt_format;  /* non-colorimetric format of the alternate space (TAV_CSD_TNC_*) */
  tbc_color alt_color; /* the full tint in the alternate space */
} tav_separation;

/* A one-entry named transform array for the separation, into the ticket's render space at the
 * target depth and alpha.  False with the reason in the ticket's error record. */
TAV_EXPORT bool tav_transform_create_separation(tav_cticket* ticket, const tav_separation* separation, uint32_t intent,
                                                CsdPointer* sim_csd, int32_t sim_intent, int32_t src_depth,
                                                int32_t dst_depth, uint8_t dst_alpha, tav_converter* converter,
                                                tav_transform*** out);

#ifdef __cplusplus
}
#endif

#endif
