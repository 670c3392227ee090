/*
 * The exported engine entry points, as one list.
 *
 * Each line names an entry and its parameter list after the engine context; the
 * context form `KCS_Name` takes the engine context (kcsEngineCtx) first, the
 * global form `KCSName` takes the listed parameters alone. Exceptions, each with
 * its own line kind:
 *   CTX_ONLY     context form only; the library exports it under its C++ (mangled)
 *                symbol, an engine under its plain name;
 *   GLOBAL_ONLY  global form only, no parameters;
 *   INITIALIZE   KCS_Initialize(kcsInitInfo*, kcsUserContext*, unsigned int**)
 *                takes no context and returns one; KCSInitialize(kcsInitInfo*);
 *   TERMINATE    KCS_Terminate(context); KCSTerminate(void).
 * Every entry returns a 32-bit status (kcsStatus).
 *
 * Use it through the per-function iterators, which hand each function to F as
 *     F(Name, (parameters), (arguments), Linkage)
 * with Name the full identifier (KCS_OpenProfile, KCSOpenProfile), the complete
 * parenthesised parameter list with names (ctx, a1, a2, ...), the matching
 * argument list, and Linkage `C` (plain symbol) or `CXX` (mangled symbol):
 *     KCS_FOR_EACH_CTX_ENTRY(F)     111 context-form functions
 *     KCS_FOR_EACH_GLOBAL_ENTRY(F)  110 global-form functions
 *     KCS_FOR_EACH_ENTRY(F)         all 221
 * Zero-parameter functions come as ((void), ()), so `fn Args` is always a call.
 *
 * Types: kcsFn_<Name> is each function's type and kcsPfn_<Name> a pointer to it,
 * e.g. kcsPfn_KCS_OpenProfile; the same for KCSGSetKLVXSModule.
 *
 * KCS_ENGINE_TABLE(X) gives the library's engine table in its order as
 * X(index, Name), index 0 to 32.
 *
 * This header declares no function: the library's own exports are declared in
 * kcs/kcs_api.h; an engine module defines the entries it implements under their
 * plain names (extern "C").
 */
#ifndef KCS_KCS_ENTRIES_H
#define KCS_KCS_ENTRIES_H

#include "kcs/kcs_types.h"

#define KCS_UNPAREN(...) __VA_ARGS__

/* clang-format off */
#define KCS_ENTRY_LIST(BOTH, CTX_ONLY, GLOBAL_ONLY, INITIALIZE, TERMINATE, F) \
    /* log level */ \
    BOTH(SetLogLevel, (kcsLogLevel a1, const kcsLogInfo* a2), (a1, a2), F) \
    /* hidden interface switches */ \
    GLOBAL_ONLY(EnableHiddenAPI, F) \
    GLOBAL_ONLY(DisableHiddenAPI, F) \
    /* extension block */ \
    BOTH(CreateLinkProfileHandle, (void** a1, unsigned int* a2, unsigned int a3, unsigned int a4, int a5, void** a6, kcsProgressProcPtr a7, unsigned int a8), (a1, a2, a3, a4, a5, a6, a7, a8), F) \
    BOTH(CreateXformExt, (unsigned char** a1, unsigned short a2, unsigned int a3, unsigned char** a4, kcsProgressProcPtr a5, unsigned int a6, kcsXformProcPtr* a7, void* a8), (a1, a2, a3, a4, a5, a6, a7, a8), F) \
    BOTH(DisposeGamutBoundaryDescription, (kcsGamutBoundaryDescription* a1), (a1), F) \
    BOTH(GetGamutBoundaryDescription, (void* a1, unsigned int a2, kcsGamutBoundaryDescription* a3), (a1, a2, a3), F) \
    BOTH(OpenWCSProfilesExt, (kcsProfileDescriptor* a1, kcsProfileDescriptor* a2, kcsProfileDescriptor** a3, unsigned short a4, void** a5, unsigned int a6), (a1, a2, a3, a4, a5, a6), F) \
    BOTH(OverridePlugInsExt, (void* a1, char* a2, char** a3, unsigned short a4), (a1, a2, a3, a4), F) \
    /* private data, sequence and operation block */ \
    BOTH(GetOperationInfo, (void* a1, unsigned int a2, unsigned int a3, kcsOperationTag* a4, unsigned int* a5), (a1, a2, a3, a4, a5), F) \
    BOTH(GetOperationParms, (void* a1, unsigned int a2, unsigned int a3, void* a4, unsigned int* a5), (a1, a2, a3, a4, a5), F) \
    BOTH(GetPITable, (void* a1, unsigned int a2, void* a3, unsigned int* a4), (a1, a2, a3, a4), F) \
    BOTH(GetPrivateData, (void* a1, unsigned int a2, unsigned int* a3, unsigned int* a4), (a1, a2, a3, a4), F) \
    BOTH(GetPrivateInfo, (void* a1, unsigned int* a2, unsigned int* a3), (a1, a2, a3), F) \
    BOTH(GetPrivateSequence, (void* a1, unsigned int a2, void* a3, unsigned int* a4, unsigned int* a5), (a1, a2, a3, a4, a5), F) \
    BOTH(GetPrivateSequenceInfo, (void* a1, unsigned int a2, kcsSequenceTag* a3), (a1, a2, a3), F) \
    BOTH(SetPITable, (void* a1, unsigned int a2, void* a3, unsigned int a4), (a1, a2, a3, a4), F) \
    BOTH(SetPrivateData, (void* a1, unsigned int a2, unsigned int* a3, unsigned int a4), (a1, a2, a3, a4), F) \
    BOTH(SetPrivateInfo, (void* a1, unsigned int* a2, unsigned int a3), (a1, a2, a3), F) \
    BOTH(SetPrivateSequence, (void* a1, unsigned int a2, unsigned int a3, unsigned int a4, void* a5, unsigned int a6), (a1, a2, a3, a4, a5, a6), F) \
    /* main interface */ \
    BOTH(ActivateDeviceCache, (void* a1), (a1), F) \
    BOTH(ActivatePartialAdaptedViewingConditions, (void* a1, void* a2, unsigned int a3, float* a4, float* a5), (a1, a2, a3, a4, a5), F) \
    BOTH(ActivatePredictedMeasurements, (void* a1), (a1), F) \
    BOTH(AdjustBlackPoint, (void* a1, void* a2), (a1, a2), F) \
    CTX_ONLY(CheckColorimetricToDeviceColors, (unsigned char* a1, kcsExColor16* a2, unsigned char* a3, unsigned int a4), (a1, a2, a3, a4), F) \
    BOTH(CheckColors, (unsigned char* a1, kcsColor16* a2, unsigned char* a3, unsigned int a4), (a1, a2, a3, a4), F) \
    BOTH(CheckColorsExt, (unsigned char* a1, kcsExColor16* a2, unsigned char* a3, unsigned int a4), (a1, a2, a3, a4), F) \
    BOTH(CheckExColors, (unsigned char* a1, kcsColorDataType a2, kcsExColor16* a3, unsigned char* a4, unsigned int a5), (a1, a2, a3, a4, a5), F) \
    BOTH(CheckPixmap, (unsigned char* a1, kcsPixmap* a2, kcsBitmap* a3, kcsProgressProcPtr a4, unsigned int a5), (a1, a2, a3, a4, a5), F) \
    BOTH(CheckPixmapExt, (unsigned char* a1, kcsExPixmap* a2, kcsBitmap* a3, kcsProgressProcPtr a4, unsigned int a5), (a1, a2, a3, a4, a5), F) \
    BOTH(CloseProfile, (void* a1), (a1), F) \
    BOTH(ConvertColorNameToIndex, (void* a1, kcsColorName* a2, unsigned int* a3, unsigned int a4), (a1, a2, a3, a4), F) \
    BOTH(ConvertIndexToColorName, (void* a1, unsigned int* a2, kcsColorName* a3, unsigned int a4), (a1, a2, a3, a4), F) \
    BOTH(CreateColorimetricToDeviceColorsXform, (kcsProfileDescriptor* a1, unsigned char** a2, kcsProgressProcPtr a3, unsigned int a4, unsigned int a5, unsigned short a6, unsigned int a7, kcsViewingCondition* a8), (a1, a2, a3, a4, a5, a6, a7, a8), F) \
    BOTH(CreateColorimetricToDeviceGamutCheckingXform, (kcsProfileDescriptor* a1, unsigned char** a2, kcsProgressProcPtr a3, unsigned int a4, unsigned int a5, unsigned int a6, kcsViewingCondition* a7), (a1, a2, a3, a4, a5, a6, a7), F) \
    BOTH(CreateColorMatchingXform, (kcsProfileDescriptor* a1, kcsProfileDescriptor* a2, kcsProfileDescriptor* a3, unsigned char** a4, kcsProgressProcPtr a5, unsigned int a6, unsigned int a7, unsigned short a8), (a1, a2, a3, a4, a5, a6, a7, a8), F) \
    BOTH(CreateColorMatchingXformFromProfileHandles, (void* a1, void* a2, void* a3, unsigned char** a4, kcsProgressProcPtr a5, unsigned int a6, unsigned int a7, unsigned short a8), (a1, a2, a3, a4, a5, a6, a7, a8), F) \
    BOTH(CreateDeviceToColorimetricColorsXform, (kcsProfileDescriptor* a1, unsigned char** a2, kcsProgressProcPtr a3, unsigned int a4, unsigned int a5, unsigned short a6, unsigned int a7, kcsViewingCondition* a8), (a1, a2, a3, a4, a5, a6, a7, a8), F) \
    BOTH(CreateGamutCheckingXform, (kcsProfileDescriptor* a1, kcsProfileDescriptor* a2, unsigned char** a3, kcsProgressProcPtr a4, unsigned int a5, unsigned int a6, unsigned short a7), (a1, a2, a3, a4, a5, a6, a7), F) \
    BOTH(CreateGamutCheckingXformFromProfileHandles, (void* a1, void* a2, unsigned char** a3, kcsProgressProcPtr a4, unsigned int a5, unsigned int a6, unsigned short a7), (a1, a2, a3, a4, a5, a6, a7), F) \
    BOTH(CreateLinkProfile, (void** a1, unsigned int a2, unsigned int a3, unsigned int a4, kcsProfileDescriptor* a5), (a1, a2, a3, a4, a5), F) \
    BOTH(CreateTemplateProfile, (unsigned int a1, unsigned int a2, void** a3), (a1, a2, a3), F) \
    BOTH(CreateVirtualRGBBasedICCProfile, (kcsProfileDescriptor* a1, kcsProfileDescriptor* a2, kcsProfileDescriptor* a3, kcsProfileDescriptor* a4, kcsProfileDescriptor** a5, int a6, void** a7), (a1, a2, a3, a4, a5, a6, a7), F) \
    BOTH(CreateXform, (unsigned char** a1, unsigned short a2, unsigned char** a3, kcsProgressProcPtr a4, unsigned int a5, unsigned int a6), (a1, a2, a3, a4, a5, a6), F) \
    BOTH(DecryptPrivateData, (void* a1, void* a2, unsigned int* a3), (a1, a2, a3), F) \
    BOTH(DeleteProfile, (kcsProfileDescriptor* a1), (a1), F) \
    BOTH(DisableCache, (unsigned char* a1), (a1), F) \
    BOTH(DisposeMapping, (unsigned char* a1), (a1), F) \
    BOTH(DisposeProfileEnumerator, (void* a1), (a1), F) \
    BOTH(DisposeSystemProfileDescriptor, (kcsProfileDescriptor* a1), (a1), F) \
    BOTH(DisposeXform, (unsigned char* a1), (a1), F) \
    BOTH(EnableCache, (unsigned char* a1, unsigned int a2), (a1, a2), F) \
    BOTH(EncryptPrivateData, (void* a1, void* a2, unsigned int* a3), (a1, a2, a3), F) \
    BOTH(GetGenericMonitorProfileDescriptor, (kcsProfileDescriptor* a1), (a1), F) \
    BOTH(GetIndexNamedColorValue, (void* a1, unsigned int* a2, kcsColor16* a3, kcsColor16* a4, unsigned int a5), (a1, a2, a3, a4, a5), F) \
    BOTH(GetIndexNamedColorValueExt, (void* a1, unsigned int* a2, kcsExColor16* a3, kcsExColor16* a4, unsigned int a5), (a1, a2, a3, a4, a5), F) \
    BOTH(GetIndexProfileTag, (void* a1, unsigned int* a2, unsigned int* a3), (a1, a2, a3), F) \
    BOTH(GetKLVXSInfo, (kcsInfo* a1), (a1), F) \
    BOTH(GetMappingFromProfile, (void* a1, unsigned int a2, unsigned short a3, unsigned char** a4), (a1, a2, a3, a4), F) \
    BOTH(GetMS00CAMInfo, (void* a1, void* a2, unsigned int* a3), (a1, a2, a3), F) \
    BOTH(GetMS00DeviceInfo, (void* a1, void* a2, unsigned int* a3), (a1, a2, a3), F) \
    BOTH(GetMS00GMAInfo, (void* a1, void* a2, unsigned int* a3), (a1, a2, a3), F) \
    BOTH(GetNamedColorValue, (void* a1, kcsColorName* a2, kcsColor16* a3, kcsColor16* a4, unsigned int a5), (a1, a2, a3, a4, a5), F) \
    BOTH(GetNamedColorValueExt, (void* a1, kcsColorName* a2, kcsExColor16* a3, kcsExColor16* a4, unsigned int a5), (a1, a2, a3, a4, a5), F) \
    BOTH(GetNamedProfileInfo, (void* a1, kcsNamedProfileInfo* a2), (a1, a2), F) \
    BOTH(GetPartialProfileTag, (void* a1, void* a2, unsigned int a3, unsigned int a4, unsigned int* a5), (a1, a2, a3, a4, a5), F) \
    BOTH(GetPrivateCAMInfo, (void* a1, void* a2, unsigned int* a3), (a1, a2, a3), F) \
    BOTH(GetPrivateDeviceInfo, (void* a1, void* a2, unsigned int* a3), (a1, a2, a3), F) \
    BOTH(GetPrivateGMAInfo, (void* a1, unsigned short a2, void* a3, unsigned int* a4), (a1, a2, a3, a4), F) \
    BOTH(GetProfileDescriptor, (void* a1, unsigned int* a2, kcsProfileDescriptor* a3), (a1, a2, a3), F) \
    BOTH(GetProfileEnumerator, (void** a1, unsigned char* a2), (a1, a2), F) \
    BOTH(GetProfileInfo, (void* a1, kcsProfileInfo* a2), (a1, a2), F) \
    BOTH(GetProfileSpecificDescriptor, (void* a1, unsigned int* a2, kcsProfileSelector* a3, kcsProfileDescriptor* a4), (a1, a2, a3, a4), F) \
    BOTH(GetProfileSpecificDescriptorExt, (void* a1, unsigned int* a2, kcsProfileSelector* a3, unsigned int a4, kcsProfileDescriptor* a5), (a1, a2, a3, a4, a5), F) \
    BOTH(GetProfileTag, (void* a1, void* a2, unsigned int a3, unsigned int* a4), (a1, a2, a3, a4), F) \
    BOTH(GetPS2ColorRendering, (void* a1, unsigned int a2, void* a3, unsigned int* a4, unsigned int* a5), (a1, a2, a3, a4, a5), F) \
    BOTH(GetPS2ColorRenderingIntent, (void* a1, void* a2, unsigned int* a3, unsigned int* a4), (a1, a2, a3, a4), F) \
    BOTH(GetPS2ColorSpace, (void* a1, void* a2, unsigned int* a3, unsigned int* a4), (a1, a2, a3, a4), F) \
    BOTH(GetSysProfilePath, (unsigned char* a1, unsigned short a2), (a1, a2), F) \
    BOTH(GetSystemProfileDescriptor, (kcsProfileDescriptor* a1), (a1), F) \
    BOTH(GetTagText, (void* a1, unsigned int a2, unsigned int a3, unsigned int* a4, unsigned int* a5, unsigned char* a6), (a1, a2, a3, a4, a5, a6), F) \
    BOTH(GetXformInfo, (unsigned char* a1, kcsXformInfo* a2), (a1, a2), F) \
    INITIALIZE(F) \
    CTX_ONLY(MatchColorimetricToDeviceColors, (unsigned char* a1, kcsExColor16* a2, kcsExColor16* a3, unsigned int a4), (a1, a2, a3, a4), F) \
    BOTH(MatchColors, (unsigned char* a1, kcsColor16* a2, kcsColor16* a3, unsigned int a4), (a1, a2, a3, a4), F) \
    BOTH(MatchColorsExt, (unsigned char* a1, kcsExColor16* a2, kcsExColor16* a3, unsigned int a4), (a1, a2, a3, a4), F) \
    CTX_ONLY(MatchDeviceToColorimetricColors, (unsigned char* a1, kcsExColor16* a2, kcsExColor16* a3, unsigned int a4), (a1, a2, a3, a4), F) \
    BOTH(MatchExColors, (unsigned char* a1, kcsColorDataType a2, kcsExColor16* a3, kcsColorDataType a4, kcsExColor16* a5, unsigned int a6), (a1, a2, a3, a4, a5, a6), F) \
    BOTH(MatchPixmap, (unsigned char* a1, kcsPixmap* a2, kcsPixmap* a3, kcsProgressProcPtr a4, unsigned int a5), (a1, a2, a3, a4, a5), F) \
    BOTH(MatchPixmapExt, (unsigned char* a1, kcsExPixmap* a2, kcsExPixmap* a3, kcsProgressProcPtr a4, unsigned int a5), (a1, a2, a3, a4, a5), F) \
    BOTH(OpenProfile, (kcsProfileDescriptor* a1, void** a2, unsigned int a3), (a1, a2, a3), F) \
    BOTH(OpenWCSProfiles, (kcsProfileDescriptor* a1, kcsProfileDescriptor* a2, kcsProfileDescriptor** a3, void** a4, unsigned int a5), (a1, a2, a3, a4, a5), F) \
    BOTH(OverridePlugIns, (void* a1, char* a2, char* a3, char* a4, char* a5, char* a6), (a1, a2, a3, a4, a5, a6), F) \
    BOTH(RemoveProfileTag, (void* a1, unsigned int a2), (a1, a2), F) \
    BOTH(SaveProfile, (void* a1), (a1), F) \
    BOTH(SaveProfileAs, (void* a1, kcsProfileDescriptor* a2), (a1, a2), F) \
    BOTH(SetBlackPoint, (void* a1, kcsXYZfColor a2), (a1, a2), F) \
    BOTH(SetMS00CAMInfo, (void* a1, void* a2, unsigned int a3), (a1, a2, a3), F) \
    BOTH(SetMS00DeviceInfo, (void* a1, void* a2, unsigned int a3), (a1, a2, a3), F) \
    BOTH(SetMS00GMAInfo, (void* a1, void* a2, unsigned int a3), (a1, a2, a3), F) \
    BOTH(SetPartialProfileTag, (void* a1, void* a2, unsigned int a3, unsigned int a4, unsigned int a5), (a1, a2, a3, a4, a5), F) \
    BOTH(SetPrivateCAMInfo, (void* a1, void* a2, unsigned int a3), (a1, a2, a3), F) \
    BOTH(SetPrivateDeviceInfo, (void* a1, void* a2, unsigned int a3), (a1, a2, a3), F) \
    BOTH(SetPrivateGMAInfo, (void* a1, unsigned short a2, void* a3, unsigned int a4), (a1, a2, a3, a4), F) \
    BOTH(SetPrivateIlluminantInfo, (void* a1, kcsXYZfColor a2, kcsLampGroup a3, int a4), (a1, a2, a3, a4), F) \
    BOTH(SetPrivateIlluminantInfoWithColorTemp, (void* a1, unsigned int a2, float a3, kcsLampGroup a4, int a5), (a1, a2, a3, a4, a5), F) \
    BOTH(SetProfileInfo, (void* a1, kcsProfileInfo* a2), (a1, a2), F) \
    BOTH(SetProfileTag, (void* a1, void* a2, unsigned int a3, unsigned int a4), (a1, a2, a3, a4), F) \
    BOTH(SetProfileTagReference, (void* a1, unsigned int a2, unsigned int a3), (a1, a2, a3), F) \
    BOTH(SetSystemProfileDescriptor, (kcsProfileDescriptor* a1), (a1), F) \
    TERMINATE(F) \
    BOTH(ValidateProfile, (void* a1), (a1), F) \
    BOTH(XformToProfile, (unsigned char* a1, void** a2), (a1, a2), F)
/* clang-format on */

/* Context form. */
#define KCS_CTX_BOTH_(N, P, A, F) F(KCS_##N, (kcsEngineCtx ctx, KCS_UNPAREN P), (ctx, KCS_UNPAREN A), C)
#define KCS_CTX_ONLY_(N, P, A, F) F(KCS_##N, (kcsEngineCtx ctx, KCS_UNPAREN P), (ctx, KCS_UNPAREN A), CXX)
#define KCS_CTX_SKIP_GLOBAL_ONLY_(N, F)
#define KCS_CTX_INITIALIZE_(F) \
  F(KCS_Initialize, (kcsInitInfo * a1, kcsUserContext * a2, unsigned int** a3), (a1, a2, a3), C)
#define KCS_CTX_TERMINATE_(F) F(KCS_Terminate, (kcsEngineCtx ctx), (ctx), C)

/* Global form. */
#define KCS_GLB_BOTH_(N, P, A, F) F(KCS##N, P, A, C)
#define KCS_GLB_SKIP_CTX_ONLY_(N, P, A, F)
#define KCS_GLB_ONLY_(N, F) F(KCS##N, (void), (), C)
#define KCS_GLB_INITIALIZE_(F) F(KCSInitialize, (kcsInitInfo * a1), (a1), C)
#define KCS_GLB_TERMINATE_(F) F(KCSTerminate, (void), (), C)

#define KCS_FOR_EACH_CTX_ENTRY(F) \
  KCS_ENTRY_LIST(KCS_CTX_BOTH_, KCS_CTX_ONLY_, KCS_CTX_SKIP_GLOBAL_ONLY_, KCS_CTX_INITIALIZE_, KCS_CTX_TERMINATE_, F)
#define KCS_FOR_EACH_GLOBAL_ENTRY(F) \
  KCS_ENTRY_LIST(KCS_GLB_BOTH_, KCS_GLB_SKIP_CTX_ONLY_, KCS_GLB_ONLY_, KCS_GLB_INITIALIZE_, KCS_GLB_TERMINATE_, F)
#define KCS_FOR_EACH_ENTRY(F) KCS_FOR_EACH_CTX_ENTRY(F) KCS_FOR_EACH_GLOBAL_ENTRY(F)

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

#endif
