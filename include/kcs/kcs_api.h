/*
 * The engine entry points that the library exports, in both forms, and the
 * engine module selection.
 *
 * Every entry hands its call unchanged to the engine bundle loaded by the
 * library's engine glue and returns the engine's status; it answers
 * kcsErrEngineUnavailable (1250), writing none of its out-parameters, when no
 * engine bundle is held or the bundle lacks the entry's name.
 *
 * The three context-only entries (KCS_MatchDeviceToColorimetricColors,
 * KCS_MatchColorimetricToDeviceColors, KCS_CheckColorimetricToDeviceColors) are
 * exported under their C++ symbols and so are declared for C++ only.
 *
 * An engine module must not include this header: it defines the same names with
 * C linkage (see kcs/kcs_entries.h).
 */
#ifndef KCS_KCS_API_H
#define KCS_KCS_API_H

#include "kcs/kcs_entries.h"
#include "tav/tav_export.h"

#define KCS_API_DECLARE_C_(N, P) TAV_EXPORT kcsStatus N P;
#define KCS_API_DECLARE_CXX_(N, P)
#define KCS_API_DECLARE_(N, P, A, L) KCS_API_DECLARE_##L##_(N, P)

#ifdef __cplusplus
extern "C" {
#endif
KCS_FOR_EACH_ENTRY(KCS_API_DECLARE_)

/* Selects the engine bundle directory to load instead of the default search.
 * 0 when that bundle is now held; 1250 for a NULL path, when a bundle is already
 * held (whatever the path), or when the bundle does not load. */
TAV_EXPORT kcsStatus KCSGSetKLVXSModule(const char* modulePath);
#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#undef KCS_API_DECLARE_C_
#undef KCS_API_DECLARE_CXX_
#define KCS_API_DECLARE_C_(N, P)
#define KCS_API_DECLARE_CXX_(N, P) TAV_EXPORT kcsStatus N P;
KCS_FOR_EACH_CTX_ENTRY(KCS_API_DECLARE_)
#endif

#undef KCS_API_DECLARE_
#undef KCS_API_DECLARE_C_
#undef KCS_API_DECLARE_CXX_

#endif
