/* Named transforms: the transforms that turn named channels and named colours into a target
 * space.
 *
 * Building named transforms is not available yet: a converter whose source needs them fails
 * with an error that says so. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_NAMED_H
#define TAV_CONVERTER_TAV_TRANSFORM_TAV_TRANSFORM_NAMED_H

#include <stdbool.h>

#include "tav-converter/tav-transform/tav_transform.h"
#include "tav-cticket/tav_cticket.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One transform per named channel of the source CSD (in their order) into the target, from the
 * ticket's named-colour profiles or as a copy into a target channel of the same name (which
 * sets that channel's byte of channel_map).  False with the reason in the ticket's error
 * record. */
bool tav_named_transforms_create_filenames(tav_cticket* ticket, CsdPointer* src_csd, CsdPointer* dst_csd,
                                           int32_t dst_cs_format, uint32_t intent, int32_t src_depth, int32_t dst_depth,
                                           uint8_t dst_alpha, uint8_t dst_premul, CsdPointer* sim_csd,
                                           int32_t sim_intent, uint8_t option_a, uint8_t option_b, uint8_t* channel_map,
                                           tav_transform*** out);
/* The named transform of an override CSD that is itself a named-colour profile: its colour
 * names answered from that profile, converted into the target.  False with the reason in the
 * ticket's error record. */
bool tav_named_transform_create_override_csd(tav_cticket* ticket, CsdPointer* override_csd, CsdPointer* dst_csd,
                                             int32_t dst_cs_format, uint32_t intent, int32_t dst_depth,
                                             uint8_t dst_alpha, uint8_t dst_premul, CsdPointer* sim_csd,
                                             int32_t sim_intent, uint8_t option_a, uint8_t option_b, uint8_t use_device,
                                             tav_transform** out);
/* Destroys `count` transforms of an array (null entries skipped) and frees the array under the
 * allocator semaphore.  A null array is ignored. */
void tav_named_transforms_destroy(tav_cticket* ticket, tav_transform** array, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
