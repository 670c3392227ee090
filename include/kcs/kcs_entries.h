/*
 * The exported engine entry points, as one list.
 *
 * Each line names an entry and its parameter list, with names, after the engine
 * context; the context form `KCS_Name` takes the engine context (kcsEngineCtx,
 * named ctx) first, the global form `KCSName` takes the listed parameters alone.
 * Line kinds:
 *   BOTH         both forms;
 *   ENGINE       both forms, and the entry is in the library's engine table
 *                (KCS_ENGINE_TABLE below): what an engine module implements;
 *   CTX_ONLY     context form only; the library exports it under its C++ (mangled)
 *                symbol, an engine under its plain name;
 *   GLOBAL_ONLY  global form only, no parameters;
 *   INITIALIZE   KCS_Initialize(info, user, ctxOut) takes no context and returns
 *                one through ctxOut; KCSInitialize(info); in the engine table;
 *   TERMINATE    KCS_Terminate(ctx); KCSTerminate(void); in the engine table.
 * Every entry returns a 32-bit status (kcsStatus).
 *
 * Use it through the per-function iterators, which hand each function to F as
 *     F(Name, (parameters), (arguments), Linkage)
 * with Name the full identifier (KCS_OpenProfile, KCSOpenProfile), the complete
 * parenthesised parameter list with names (ctx, profile, profileOut, mode), the
 * matching argument list, and Linkage `C` (plain symbol) or `CXX` (mangled symbol):
 *     KCS_FOR_EACH_CTX_ENTRY(F)     111 context-form functions
 *     KCS_FOR_EACH_GLOBAL_ENTRY(F)  110 global-form functions
 *     KCS_FOR_EACH_ENTRY(F)         all 221
 * Zero-parameter functions come as ((void), ()), so `fn Args` is always a call.
 * KCS_FOR_EACH_ENGINE_PAIR(F) hands the 30 ENGINE lines as
 *     F(ContextName, GlobalName, (parameters after the context), (arguments))
 * so that an engine can define each global form over its context form.
 *
 * Types: kcsFn_<Name> is each function's type and kcsPfn_<Name> a pointer to it,
 * e.g. kcsPfn_KCS_OpenProfile; the same for KCSGSetKLVXSModule.
 *
 * KCS_ENGINE_TABLE(X) gives the library's engine table in its order as
 * X(index, Name), index 0 to 32.
 *
 * Parameters of the engine-table entries worth knowing before a call:
 *   - KCS_OpenProfile: mode must be KCS_OPEN_MODE_READ (1), the only mode there
 *     is; every other value answers kcsErrBadParameter (1120) and opens nothing.
 *   - KCS_CreateColorMatchingXform, ...FromProfileHandles and
 *     KCS_CreateGamutCheckingXform: the last two parameters are the hints (a bit
 *     set) and the rendering value (1 perceptual, 2 absolute colorimetric,
 *     3 relative colorimetric, 4 saturation; 5 to 8 the same "with the
 *     illuminant"); the progress callback and its reference constant before them
 *     may be NULL and 0. KCS_CreateLinkProfile reads its flags like the hints.
 *   - dst and sim (or dstProfile and simProfile) may be NULL: a device-link source
 *     stands alone, and sim is given only for a simulation.
 *
 * This header declares no function: the library's own exports are declared in
 * kcs/kcs_api.h; an engine module defines the entries it implements under their
 * plain names (extern "C").
 */
#ifndef KCS_KCS_ENTRIES_H
#define KCS_KCS_ENTRIES_H

#include "kcs/kcs_types.h"

/* The one open mode of KCS_OpenProfile: read. */
#define KCS_OPEN_MODE_READ 1u

#define KCS_UNPAREN(...) __VA_ARGS__

/* clang-format off */
#define KCS_ENTRY_LIST(BOTH, ENGINE, CTX_ONLY, GLOBAL_ONLY, INITIALIZE, TERMINATE, F) \
    /* log level */ \
    BOTH(SetLogLevel, (kcsLogLevel level, const kcsLogInfo* info), (level, info), F) \
    /* hidden interface switches */ \
    GLOBAL_ONLY(EnableHiddenAPI, F) \
    GLOBAL_ONLY(DisableHiddenAPI, F) \
    /* extension block */ \
    BOTH(CreateLinkProfileHandle, (void** profiles, unsigned int* intents, unsigned int count, unsigned int flags, int option, void** linkOut, kcsProgressProcPtr progress, unsigned int refCon), (profiles, intents, count, flags, option, linkOut, progress, refCon), F) \
    BOTH(CreateXformExt, (unsigned char** mappings, unsigned short count, unsigned int flags, unsigned char** xformOut, kcsProgressProcPtr progress, unsigned int refCon, kcsXformProcPtr* procOut, void* procData), (mappings, count, flags, xformOut, progress, refCon, procOut, procData), F) \
    BOTH(DisposeGamutBoundaryDescription, (kcsGamutBoundaryDescription* gbd), (gbd), F) \
    BOTH(GetGamutBoundaryDescription, (void* profile, unsigned int rendering, kcsGamutBoundaryDescription* gbd), (profile, rendering, gbd), F) \
    BOTH(OpenWCSProfilesExt, (kcsProfileDescriptor* dmp, kcsProfileDescriptor* camp, kcsProfileDescriptor** gmmps, unsigned short gmmpCount, void** profileOut, unsigned int mode), (dmp, camp, gmmps, gmmpCount, profileOut, mode), F) \
    BOTH(OverridePlugInsExt, (void* profile, char* dmp, char** gmmps, unsigned short gmmpCount), (profile, dmp, gmmps, gmmpCount), F) \
    /* private data, sequence and operation block */ \
    BOTH(GetOperationInfo, (void* profile, unsigned int sequence, unsigned int operation, kcsOperationTag* info, unsigned int* size), (profile, sequence, operation, info, size), F) \
    BOTH(GetOperationParms, (void* profile, unsigned int sequence, unsigned int operation, void* buffer, unsigned int* size), (profile, sequence, operation, buffer, size), F) \
    BOTH(GetPITable, (void* profile, unsigned int table, void* buffer, unsigned int* size), (profile, table, buffer, size), F) \
    BOTH(GetPrivateData, (void* profile, unsigned int id, unsigned int* buffer, unsigned int* size), (profile, id, buffer, size), F) \
    ENGINE(GetPrivateInfo, (void* profile, unsigned int* record, unsigned int* size), (profile, record, size), F) \
    BOTH(GetPrivateSequence, (void* profile, unsigned int sequence, void* buffer, unsigned int* size, unsigned int* count), (profile, sequence, buffer, size, count), F) \
    BOTH(GetPrivateSequenceInfo, (void* profile, unsigned int sequence, kcsSequenceTag* info), (profile, sequence, info), F) \
    BOTH(SetPITable, (void* profile, unsigned int table, void* buffer, unsigned int size), (profile, table, buffer, size), F) \
    BOTH(SetPrivateData, (void* profile, unsigned int id, unsigned int* buffer, unsigned int size), (profile, id, buffer, size), F) \
    ENGINE(SetPrivateInfo, (void* profile, unsigned int* record, unsigned int size), (profile, record, size), F) \
    BOTH(SetPrivateSequence, (void* profile, unsigned int sequence, unsigned int operation, unsigned int type, void* buffer, unsigned int size), (profile, sequence, operation, type, buffer, size), F) \
    /* main interface */ \
    BOTH(ActivateDeviceCache, (void* profile), (profile), F) \
    ENGINE(ActivatePartialAdaptedViewingConditions, (void* srcProfile, void* dstProfile, unsigned int mode, float* srcAdaptation, float* dstAdaptation), (srcProfile, dstProfile, mode, srcAdaptation, dstAdaptation), F) \
    ENGINE(ActivatePredictedMeasurements, (void* profile), (profile), F) \
    ENGINE(AdjustBlackPoint, (void* srcProfile, void* dstProfile), (srcProfile, dstProfile), F) \
    CTX_ONLY(CheckColorimetricToDeviceColors, (unsigned char* xform, kcsExColor16* colors, unsigned char* results, unsigned int count), (xform, colors, results, count), F) \
    ENGINE(CheckColors, (unsigned char* xform, kcsColor16* colors, unsigned char* results, unsigned int count), (xform, colors, results, count), F) \
    BOTH(CheckColorsExt, (unsigned char* xform, kcsExColor16* colors, unsigned char* results, unsigned int count), (xform, colors, results, count), F) \
    BOTH(CheckExColors, (unsigned char* xform, kcsColorDataType type, kcsExColor16* colors, unsigned char* results, unsigned int count), (xform, type, colors, results, count), F) \
    BOTH(CheckPixmap, (unsigned char* xform, kcsPixmap* src, kcsBitmap* results, kcsProgressProcPtr progress, unsigned int refCon), (xform, src, results, progress, refCon), F) \
    BOTH(CheckPixmapExt, (unsigned char* xform, kcsExPixmap* src, kcsBitmap* results, kcsProgressProcPtr progress, unsigned int refCon), (xform, src, results, progress, refCon), F) \
    ENGINE(CloseProfile, (void* profile), (profile), F) \
    BOTH(ConvertColorNameToIndex, (void* profile, kcsColorName* names, unsigned int* indices, unsigned int count), (profile, names, indices, count), F) \
    BOTH(ConvertIndexToColorName, (void* profile, unsigned int* indices, kcsColorName* names, unsigned int count), (profile, indices, names, count), F) \
    BOTH(CreateColorimetricToDeviceColorsXform, (kcsProfileDescriptor* profile, unsigned char** xformOut, kcsProgressProcPtr progress, unsigned int refCon, unsigned int hints, unsigned short rendering, unsigned int options, kcsViewingCondition* viewing), (profile, xformOut, progress, refCon, hints, rendering, options, viewing), F) \
    BOTH(CreateColorimetricToDeviceGamutCheckingXform, (kcsProfileDescriptor* profile, unsigned char** xformOut, kcsProgressProcPtr progress, unsigned int refCon, unsigned int hints, unsigned int options, kcsViewingCondition* viewing), (profile, xformOut, progress, refCon, hints, options, viewing), F) \
    ENGINE(CreateColorMatchingXform, (kcsProfileDescriptor* src, kcsProfileDescriptor* dst, kcsProfileDescriptor* sim, unsigned char** xformOut, kcsProgressProcPtr progress, unsigned int refCon, unsigned int hints, unsigned short rendering), (src, dst, sim, xformOut, progress, refCon, hints, rendering), F) \
    ENGINE(CreateColorMatchingXformFromProfileHandles, (void* srcProfile, void* dstProfile, void* simProfile, unsigned char** xformOut, kcsProgressProcPtr progress, unsigned int refCon, unsigned int hints, unsigned short rendering), (srcProfile, dstProfile, simProfile, xformOut, progress, refCon, hints, rendering), F) \
    BOTH(CreateDeviceToColorimetricColorsXform, (kcsProfileDescriptor* profile, unsigned char** xformOut, kcsProgressProcPtr progress, unsigned int refCon, unsigned int hints, unsigned short rendering, unsigned int options, kcsViewingCondition* viewing), (profile, xformOut, progress, refCon, hints, rendering, options, viewing), F) \
    ENGINE(CreateGamutCheckingXform, (kcsProfileDescriptor* src, kcsProfileDescriptor* dst, unsigned char** xformOut, kcsProgressProcPtr progress, unsigned int refCon, unsigned int hints, unsigned short rendering), (src, dst, xformOut, progress, refCon, hints, rendering), F) \
    BOTH(CreateGamutCheckingXformFromProfileHandles, (void* srcProfile, void* dstProfile, unsigned char** xformOut, kcsProgressProcPtr progress, unsigned int refCon, unsigned int hints, unsigned short rendering), (srcProfile, dstProfile, xformOut, progress, refCon, hints, rendering), F) \
    ENGINE(CreateLinkProfile, (void** profiles, unsigned int count, unsigned int rendering, unsigned int flags, kcsProfileDescriptor* out), (profiles, count, rendering, flags, out), F) \
    BOTH(CreateTemplateProfile, (unsigned int deviceClass, unsigned int dataColorSpace, void** profileOut), (deviceClass, dataColorSpace, profileOut), F) \
    BOTH(CreateVirtualRGBBasedICCProfile, (kcsProfileDescriptor* base, kcsProfileDescriptor* dmp, kcsProfileDescriptor* camp, kcsProfileDescriptor* gmmp, kcsProfileDescriptor** extra, int extraCount, void** profileOut), (base, dmp, camp, gmmp, extra, extraCount, profileOut), F) \
    BOTH(CreateXform, (unsigned char** mappings, unsigned short count, unsigned char** xformOut, kcsProgressProcPtr progress, unsigned int refCon, unsigned int hints), (mappings, count, xformOut, progress, refCon, hints), F) \
    BOTH(DecryptPrivateData, (void* profile, void* buffer, unsigned int* size), (profile, buffer, size), F) \
    BOTH(DeleteProfile, (kcsProfileDescriptor* profile), (profile), F) \
    ENGINE(DisableCache, (unsigned char* xform), (xform), F) \
    BOTH(DisposeMapping, (unsigned char* mapping), (mapping), F) \
    BOTH(DisposeProfileEnumerator, (void* enumerator), (enumerator), F) \
    BOTH(DisposeSystemProfileDescriptor, (kcsProfileDescriptor* profile), (profile), F) \
    ENGINE(DisposeXform, (unsigned char* xform), (xform), F) \
    ENGINE(EnableCache, (unsigned char* xform, unsigned int mode), (xform, mode), F) \
    BOTH(EncryptPrivateData, (void* profile, void* buffer, unsigned int* size), (profile, buffer, size), F) \
    BOTH(GetGenericMonitorProfileDescriptor, (kcsProfileDescriptor* out), (out), F) \
    BOTH(GetIndexNamedColorValue, (void* profile, unsigned int* indices, kcsColor16* pcs, kcsColor16* device, unsigned int count), (profile, indices, pcs, device, count), F) \
    BOTH(GetIndexNamedColorValueExt, (void* profile, unsigned int* indices, kcsExColor16* pcs, kcsExColor16* device, unsigned int count), (profile, indices, pcs, device, count), F) \
    BOTH(GetIndexProfileTag, (void* profile, unsigned int* index, unsigned int* signature), (profile, index, signature), F) \
    BOTH(GetKLVXSInfo, (kcsInfo* info), (info), F) \
    BOTH(GetMappingFromProfile, (void* profile, unsigned int tag, unsigned short rendering, unsigned char** mappingOut), (profile, tag, rendering, mappingOut), F) \
    BOTH(GetMS00CAMInfo, (void* profile, void* buffer, unsigned int* size), (profile, buffer, size), F) \
    BOTH(GetMS00DeviceInfo, (void* profile, void* buffer, unsigned int* size), (profile, buffer, size), F) \
    BOTH(GetMS00GMAInfo, (void* profile, void* buffer, unsigned int* size), (profile, buffer, size), F) \
    ENGINE(GetNamedColorValue, (void* profile, kcsColorName* names, kcsColor16* pcs, kcsColor16* device, unsigned int count), (profile, names, pcs, device, count), F) \
    ENGINE(GetNamedColorValueExt, (void* profile, kcsColorName* names, kcsExColor16* pcs, kcsExColor16* device, unsigned int count), (profile, names, pcs, device, count), F) \
    ENGINE(GetNamedProfileInfo, (void* profile, kcsNamedProfileInfo* info), (profile, info), F) \
    BOTH(GetPartialProfileTag, (void* profile, void* buffer, unsigned int signature, unsigned int offset, unsigned int* size), (profile, buffer, signature, offset, size), F) \
    BOTH(GetPrivateCAMInfo, (void* profile, void* buffer, unsigned int* size), (profile, buffer, size), F) \
    BOTH(GetPrivateDeviceInfo, (void* profile, void* buffer, unsigned int* size), (profile, buffer, size), F) \
    BOTH(GetPrivateGMAInfo, (void* profile, unsigned short index, void* buffer, unsigned int* size), (profile, index, buffer, size), F) \
    BOTH(GetProfileDescriptor, (void* profile, unsigned int* size, kcsProfileDescriptor* out), (profile, size, out), F) \
    BOTH(GetProfileEnumerator, (void** enumeratorOut, unsigned char* filter), (enumeratorOut, filter), F) \
    ENGINE(GetProfileInfo, (void* profile, kcsProfileInfo* info), (profile, info), F) \
    BOTH(GetProfileSpecificDescriptor, (void* enumerator, unsigned int* index, kcsProfileSelector* selector, kcsProfileDescriptor* out), (enumerator, index, selector, out), F) \
    BOTH(GetProfileSpecificDescriptorExt, (void* enumerator, unsigned int* index, kcsProfileSelector* selector, unsigned int flags, kcsProfileDescriptor* out), (enumerator, index, selector, flags, out), F) \
    ENGINE(GetProfileTag, (void* profile, void* buffer, unsigned int signature, unsigned int* size), (profile, buffer, signature, size), F) \
    BOTH(GetPS2ColorRendering, (void* profile, unsigned int rendering, void* buffer, unsigned int* size, unsigned int* options), (profile, rendering, buffer, size, options), F) \
    BOTH(GetPS2ColorRenderingIntent, (void* profile, void* buffer, unsigned int* size, unsigned int* options), (profile, buffer, size, options), F) \
    BOTH(GetPS2ColorSpace, (void* profile, void* buffer, unsigned int* size, unsigned int* options), (profile, buffer, size, options), F) \
    BOTH(GetSysProfilePath, (unsigned char* path, unsigned short size), (path, size), F) \
    BOTH(GetSystemProfileDescriptor, (kcsProfileDescriptor* out), (out), F) \
    BOTH(GetTagText, (void* profile, unsigned int signature, unsigned int language, unsigned int* script, unsigned int* size, unsigned char* text), (profile, signature, language, script, size, text), F) \
    ENGINE(GetXformInfo, (unsigned char* xform, kcsXformInfo* info), (xform, info), F) \
    INITIALIZE(F) \
    CTX_ONLY(MatchColorimetricToDeviceColors, (unsigned char* xform, kcsExColor16* src, kcsExColor16* dst, unsigned int count), (xform, src, dst, count), F) \
    ENGINE(MatchColors, (unsigned char* xform, kcsColor16* src, kcsColor16* dst, unsigned int count), (xform, src, dst, count), F) \
    ENGINE(MatchColorsExt, (unsigned char* xform, kcsExColor16* src, kcsExColor16* dst, unsigned int count), (xform, src, dst, count), F) \
    CTX_ONLY(MatchDeviceToColorimetricColors, (unsigned char* xform, kcsExColor16* src, kcsExColor16* dst, unsigned int count), (xform, src, dst, count), F) \
    ENGINE(MatchExColors, (unsigned char* xform, kcsColorDataType srcType, kcsExColor16* src, kcsColorDataType dstType, kcsExColor16* dst, unsigned int count), (xform, srcType, src, dstType, dst, count), F) \
    ENGINE(MatchPixmap, (unsigned char* xform, kcsPixmap* src, kcsPixmap* dst, kcsProgressProcPtr progress, unsigned int refCon), (xform, src, dst, progress, refCon), F) \
    ENGINE(MatchPixmapExt, (unsigned char* xform, kcsExPixmap* src, kcsExPixmap* dst, kcsProgressProcPtr progress, unsigned int refCon), (xform, src, dst, progress, refCon), F) \
    ENGINE(OpenProfile, (kcsProfileDescriptor* profile, void** profileOut, unsigned int mode), (profile, profileOut, mode), F) \
    BOTH(OpenWCSProfiles, (kcsProfileDescriptor* dmp, kcsProfileDescriptor* camp, kcsProfileDescriptor** gmmps, void** profileOut, unsigned int mode), (dmp, camp, gmmps, profileOut, mode), F) \
    ENGINE(OverridePlugIns, (void* profile, char* dmp, char* gmmp0, char* gmmp1, char* gmmp2, char* gmmp3), (profile, dmp, gmmp0, gmmp1, gmmp2, gmmp3), F) \
    BOTH(RemoveProfileTag, (void* profile, unsigned int signature), (profile, signature), F) \
    BOTH(SaveProfile, (void* profile), (profile), F) \
    BOTH(SaveProfileAs, (void* profile, kcsProfileDescriptor* out), (profile, out), F) \
    BOTH(SetBlackPoint, (void* profile, kcsXYZfColor black), (profile, black), F) \
    BOTH(SetMS00CAMInfo, (void* profile, void* buffer, unsigned int size), (profile, buffer, size), F) \
    BOTH(SetMS00DeviceInfo, (void* profile, void* buffer, unsigned int size), (profile, buffer, size), F) \
    BOTH(SetMS00GMAInfo, (void* profile, void* buffer, unsigned int size), (profile, buffer, size), F) \
    BOTH(SetPartialProfileTag, (void* profile, void* buffer, unsigned int signature, unsigned int offset, unsigned int size), (profile, buffer, signature, offset, size), F) \
    BOTH(SetPrivateCAMInfo, (void* profile, void* buffer, unsigned int size), (profile, buffer, size), F) \
    BOTH(SetPrivateDeviceInfo, (void* profile, void* buffer, unsigned int size), (profile, buffer, size), F) \
    BOTH(SetPrivateGMAInfo, (void* profile, unsigned short index, void* buffer, unsigned int size), (profile, index, buffer, size), F) \
    ENGINE(SetPrivateIlluminantInfo, (void* profile, kcsXYZfColor white, kcsLampGroup lampGroup, int reserved), (profile, white, lampGroup, reserved), F) \
    ENGINE(SetPrivateIlluminantInfoWithColorTemp, (void* profile, unsigned int temperature, float luminance, kcsLampGroup lampGroup, int reserved), (profile, temperature, luminance, lampGroup, reserved), F) \
    BOTH(SetProfileInfo, (void* profile, kcsProfileInfo* info), (profile, info), F) \
    BOTH(SetProfileTag, (void* profile, void* buffer, unsigned int signature, unsigned int size), (profile, buffer, signature, size), F) \
    BOTH(SetProfileTagReference, (void* profile, unsigned int signature, unsigned int target), (profile, signature, target), F) \
    BOTH(SetSystemProfileDescriptor, (kcsProfileDescriptor* profile), (profile), F) \
    TERMINATE(F) \
    ENGINE(ValidateProfile, (void* profile), (profile), F) \
    BOTH(XformToProfile, (unsigned char* xform, void** profileOut), (xform, profileOut), F)
/* clang-format on */

/* Context form. */
#define KCS_CTX_BOTH_(N, P, A, F) F(KCS_##N, (kcsEngineCtx ctx, KCS_UNPAREN P), (ctx, KCS_UNPAREN A), C)
#define KCS_CTX_ONLY_(N, P, A, F) F(KCS_##N, (kcsEngineCtx ctx, KCS_UNPAREN P), (ctx, KCS_UNPAREN A), CXX)
#define KCS_CTX_SKIP_GLOBAL_ONLY_(N, F)
#define KCS_CTX_INITIALIZE_(F) \
  F(KCS_Initialize, (kcsInitInfo * info, kcsUserContext * user, unsigned int** ctxOut), (info, user, ctxOut), C)
#define KCS_CTX_TERMINATE_(F) F(KCS_Terminate, (kcsEngineCtx ctx), (ctx), C)

/* Global form. */
#define KCS_GLB_BOTH_(N, P, A, F) F(KCS##N, P, A, C)
#define KCS_GLB_SKIP_CTX_ONLY_(N, P, A, F)
#define KCS_GLB_ONLY_(N, F) F(KCS##N, (void), (), C)
#define KCS_GLB_INITIALIZE_(F) F(KCSInitialize, (kcsInitInfo * info), (info), C)
#define KCS_GLB_TERMINATE_(F) F(KCSTerminate, (void), (), C)

#define KCS_FOR_EACH_CTX_ENTRY(F)                                                                             \
  KCS_ENTRY_LIST(KCS_CTX_BOTH_, KCS_CTX_BOTH_, KCS_CTX_ONLY_, KCS_CTX_SKIP_GLOBAL_ONLY_, KCS_CTX_INITIALIZE_, \
                 KCS_CTX_TERMINATE_, F)
#define KCS_FOR_EACH_GLOBAL_ENTRY(F)                                                                       \
  KCS_ENTRY_LIST(KCS_GLB_BOTH_, KCS_GLB_BOTH_, KCS_GLB_SKIP_CTX_ONLY_, KCS_GLB_ONLY_, KCS_GLB_INITIALIZE_, \
                 KCS_GLB_TERMINATE_, F)
#define KCS_FOR_EACH_ENTRY(F) KCS_FOR_EACH_CTX_ENTRY(F) KCS_FOR_EACH_GLOBAL_ENTRY(F)

/* The ENGINE lines alone, both names at once. */
#define KCS_PAIR_ENGINE_(N, P, A, F) F(KCS_##N, KCS##N, P, A)
#define KCS_PAIR_SKIP_(N, P, A, F)
#define KCS_PAIR_SKIP_NAME_(N, F)
#define KCS_PAIR_SKIP_F_(F)
#define KCS_FOR_EACH_ENGINE_PAIR(F)                                                                       \
  KCS_ENTRY_LIST(KCS_PAIR_SKIP_, KCS_PAIR_ENGINE_, KCS_PAIR_SKIP_, KCS_PAIR_SKIP_NAME_, KCS_PAIR_SKIP_F_, \
                 KCS_PAIR_SKIP_F_, F)

#define KCS_CTX_ENTRY_COUNT 111
#define KCS_GLOBAL_ENTRY_COUNT 110

/* Function types. */
#define KCS_DECLARE_FN_TYPE_(N, P, A, L) \
  typedef kcsStatus kcsFn_##N P;         \
  typedef kcsFn_##N* kcsPfn_##N;
KCS_FOR_EACH_ENTRY(KCS_DECLARE_FN_TYPE_)
#undef KCS_DECLARE_FN_TYPE_
typedef kcsStatus kcsFn_KCSGSetKLVXSModule(const char* modulePath);
typedef kcsFn_KCSGSetKLVXSModule* kcsPfn_KCSGSetKLVXSModule;

/* The list and the counts above agree. */
#define KCS_COUNT_ONE_(N, P, A, L) +1
enum {
  kcsCtxEntryCount_ = 0 KCS_FOR_EACH_CTX_ENTRY(KCS_COUNT_ONE_),
  kcsGlobalEntryCount_ = 0 KCS_FOR_EACH_GLOBAL_ENTRY(KCS_COUNT_ONE_)
};
#define KCS_COUNT_PAIR_(C, G, P, A) +1
enum { kcsEnginePairCount_ = 0 KCS_FOR_EACH_ENGINE_PAIR(KCS_COUNT_PAIR_) };
#undef KCS_COUNT_PAIR_
#undef KCS_COUNT_ONE_
KCS_STATIC_ASSERT(kcsCtxEntryCount_ == KCS_CTX_ENTRY_COUNT, "context-form entries");
KCS_STATIC_ASSERT(kcsGlobalEntryCount_ == KCS_GLOBAL_ENTRY_COUNT, "global-form entries");

/* The library's engine table: 33 raw entries in this order. */
#define KCS_ENGINE_TABLE_SIZE 33
/* clang-format off */
#define KCS_ENGINE_TABLE(X) \
    X(0, KCS_MatchPixmap) \
    X(1, KCS_MatchPixmapExt) \
    X(2, KCS_OpenProfile) \
    X(3, KCS_GetProfileInfo) \
    X(4, KCS_CloseProfile) \
    X(5, KCS_GetNamedColorValue) \
    X(6, KCS_GetNamedColorValueExt) \
    X(7, KCS_CreateColorMatchingXform) \
    X(8, KCS_DisposeXform) \
    X(9, KCS_MatchColors) \
    X(10, KCS_MatchColorsExt) \
    X(11, KCS_ValidateProfile) \
    X(12, KCS_Terminate) \
    X(13, KCS_CreateLinkProfile) \
    X(14, KCS_EnableCache) \
    X(15, KCS_DisableCache) \
    X(16, KCS_Initialize) \
    X(17, KCS_CreateGamutCheckingXform) \
    X(18, KCS_CheckColors) \
    X(19, KCS_GetNamedProfileInfo) \
    X(20, KCS_GetPrivateInfo) \
    X(21, KCS_SetPrivateInfo) \
    X(22, KCS_GetXformInfo) \
    X(23, KCS_GetProfileTag) \
    X(24, KCS_MatchExColors) \
    X(25, KCS_ActivatePartialAdaptedViewingConditions) \
    X(26, KCS_SetPrivateIlluminantInfoWithColorTemp) \
    X(27, KCS_SetPrivateIlluminantInfo) \
    X(28, KCS_ActivatePredictedMeasurements) \
    X(29, KCS_AdjustBlackPoint) \
    X(30, KCS_CreateColorMatchingXformFromProfileHandles) \
    X(31, KCS_OverridePlugIns) \
    X(32, KCSGSetKLVXSModule)
/* clang-format on */

/* Every table entry but Initialize, Terminate and the module selection is an ENGINE line. */
KCS_STATIC_ASSERT(kcsEnginePairCount_ + 3 == KCS_ENGINE_TABLE_SIZE, "engine-table lines");

#endif
