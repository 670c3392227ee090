/* Named-colour profiles and named transforms: the prefix and suffix that a profile declares
 * for its colour names, read through the engine, and the transforms that turn named channels
 * and named colours into a target space.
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

/* Fills info from the named-colour profile of a file, stream or memory CSD: each field without
 * the white space around it, at most 31 characters, zero-filled.  False, with nothing recorded
 * and info untouched, when no engine descriptor can be built for the CSD (other types, paths of
 * 256 characters or more) or the engine cannot open the profile or read its information. */
bool tav_get_named_profile_info_csd(tav_instance* inst, const CsdPointer* csd, tav_named_profile_info* info);
/* The same for a profile given by its file path. */
bool tav_get_named_profile_info(tav_instance* inst, const char* path, tav_named_profile_info* info);
/* The engine's descriptor of a profile file; false for a missing path or one of 256 characters
 * or more. */
bool tav_named_profile_descriptor(const char* path, kcsProfileDescriptor* out);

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
