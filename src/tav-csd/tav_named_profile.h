/* The named-colour profiles of a ticket: the prefix and suffix that a profile declares for its
 * colour names, read through the engine, and the engine's descriptor of a profile file. */
#ifndef TAV_CSD_TAV_NAMED_PROFILE_H
#define TAV_CSD_TAV_NAMED_PROFILE_H

#include <stdbool.h>

#include "kcs/kcs_types.h"
#include "tav/tav_csd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tav_instance tav_instance;

typedef struct tav_named_profile_info {
  char prefix[32];
  char suffix[32];
} tav_named_profile_info;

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

#ifdef __cplusplus
}
#endif

#endif
