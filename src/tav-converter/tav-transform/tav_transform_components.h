/* The component chain builder: fills a new base transform with the components that convert
 * from a source CSD and encoding to a target one, and sizes its intermediate buffer. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_COMPONENTS_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_COMPONENTS_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-cticket/tav_cticket.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The arguments of tav_transform_create_base, with the transform to fill after the ticket.
 * False with the reason in the ticket's error record; the caller then destroys the
 * transform, components already stored included. */
bool tav_transform_create_components(tav_cticket* ticket, tav_transform* transform, CsdPointer* src_csd,
                                     const uint8_t* src_id, uint32_t src_cs_format, int32_t src_depth,
                                     uint8_t src_alpha, uint8_t src_premul, uint32_t intent, CsdPointer* dst_csd,
                                     const uint8_t* dst_id, uint32_t dst_cs_format, int32_t dst_depth,
                                     uint8_t dst_alpha, uint8_t dst_premul, CsdPointer* sim_csd, int32_t sim_intent,
                                     uint8_t extra_hints, uint8_t reserved1, uint8_t reserved2, uint8_t borrow_lut);

#ifdef __cplusplus
}
#endif

#endif
