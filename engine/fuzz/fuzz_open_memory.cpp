// libFuzzer harness over the memory open path: arbitrary bytes behind a memory descriptor,
// then every query a profile handle answers and a transform to and from sRGB. Linked
// against the engine's sources directly (not through the bundle) so that the fuzzer sees
// the engine's coverage.
#include <lcms2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kcs/kcs_entries.h"
#include "kcs/kcs_types.h"

extern "C" {
kcsFn_KCS_Initialize KCS_Initialize;
kcsFn_KCS_OpenProfile KCS_OpenProfile;
kcsFn_KCS_CloseProfile KCS_CloseProfile;
kcsFn_KCS_GetProfileInfo KCS_GetProfileInfo;
kcsFn_KCS_ValidateProfile KCS_ValidateProfile;
kcsFn_KCS_GetProfileTag KCS_GetProfileTag;
kcsFn_KCS_GetPrivateInfo KCS_GetPrivateInfo;
kcsFn_KCS_GetNamedProfileInfo KCS_GetNamedProfileInfo;
kcsFn_KCS_GetNamedColorValueExt KCS_GetNamedColorValueExt;
kcsFn_KCS_CreateColorMatchingXformFromProfileHandles KCS_CreateColorMatchingXformFromProfileHandles;
kcsFn_KCS_MatchColorsExt KCS_MatchColorsExt;
kcsFn_KCS_DisposeXform KCS_DisposeXform;
}  // extern "C"

namespace {

kcsEngineCtx engine() {
  static kcsEngineCtx ctx = [] {
    kcsInitInfo info = {};
    info.apiVersion = KCS_API_VERSION;
    unsigned int* c = nullptr;
    if (KCS_Initialize(&info, nullptr, &c) != kcsSuccess) std::abort();
    return c;
  }();
  return ctx;
}

void* srgb() {
  static void* h = [] {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    static unsigned char bytes[4096];
    cmsSaveProfileToMem(p, bytes, &n);
    cmsCloseProfile(p);
    kcsProfileDescriptor pd = {};
    pd.kind = kcsProfileLocationMemory;
    pd.location.ptr = bytes;
    pd.memSize = n;
    void* r = nullptr;
    if (KCS_OpenProfile(engine(), &pd, &r, 1) != kcsSuccess) std::abort();
    return r;
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kcsEngineCtx ctx = engine();
  void* rgb = srgb();
  // The bytes live in an exact-size heap block so that any read beyond them is caught.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  std::memcpy(copy, data, size);
  kcsProfileDescriptor pd = {};
  pd.kind = kcsProfileLocationMemory;
  pd.location.ptr = copy;
  pd.memSize = size;
  void* h = nullptr;
  if (KCS_OpenProfile(ctx, &pd, &h, 1) == kcsSuccess) {
    kcsProfileInfo info;
    KCS_GetProfileInfo(ctx, h, &info);
    const kcsStatus valid = KCS_ValidateProfile(ctx, h);
    uint8_t tag[64];
    unsigned n = sizeof tag;
    KCS_GetProfileTag(ctx, h, tag, KCS_WTPT_TAG, &n);
    unsigned priv[64];
    n = 256;
    KCS_GetPrivateInfo(ctx, h, priv, &n);
    kcsNamedProfileInfo named;
    if (KCS_GetNamedProfileInfo(ctx, h, &named) == kcsSuccess) {
      kcsColorName name = {};
      std::memcpy(name.name, "White", 5);
      kcsExColor16 pcs = {}, dev = {};
      KCS_GetNamedColorValueExt(ctx, h, &name, &pcs, &dev, 1);
    }
    if (valid == kcsSuccess) {
      for (int dir = 0; dir < 2; ++dir) {
        unsigned char* x = nullptr;
        void* a = dir ? rgb : h;
        void* b = dir ? h : rgb;
        if (KCS_CreateColorMatchingXformFromProfileHandles(ctx, a, b, nullptr, &x, nullptr, 0, 0x500, 1) ==
            kcsSuccess) {
          kcsExColor16 c[3] = {{{0}}, {{65535, 65535, 65535, 65535}}, {{1234, 40000, 9, 30000, 5, 6}}};
          KCS_MatchColorsExt(ctx, x, c, c, 3);
          KCS_DisposeXform(ctx, x);
        }
      }
    }
    KCS_CloseProfile(ctx, h);
  }
  std::free(copy);
  return 0;
}
