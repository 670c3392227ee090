// The host side that the engine's fuzzers share: an engine context whose memory comes from
// counting host callbacks (one request may be refused on purpose), the calls made on every
// profile that opens, and the checks made after each input: the host's memory is back where
// it started, and no status claims an engine failure that did not happen.
#ifndef FUZZ_HOST_H
#define FUZZ_HOST_H

#include <lcms2.h>

#include <cstdint>
#include <cstdio>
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
kcsFn_KCS_MatchPixmap KCS_MatchPixmap;
kcsFn_KCS_DisposeXform KCS_DisposeXform;
}

namespace fuzz {

// Host memory: live blocks, and the numbered requests of the current input.
struct Memory {
  long live = 0;
  long requests = 0;
  long refuse = -1;  // the request refused in this input, -1 for none
  bool refused = false;
};
inline Memory g_memory;

inline bool refuse_this() {
  const long i = g_memory.requests++;
  if (i != g_memory.refuse) return false;
  g_memory.refused = true;
  return true;
}
inline void* host_alloc(void*, size_t n) {
  if (refuse_this()) return nullptr;
  void* p = std::malloc(n);
  if (p) ++g_memory.live;
  return p;
}
inline void* host_realloc(void*, void* p, uint32_t n) {
  if (refuse_this()) return nullptr;
  void* q = std::realloc(p, n);
  if (q && !p) ++g_memory.live;
  return q;
}
inline void host_free(void*, void* p) {
  if (!p) return;
  --g_memory.live;
  std::free(p);
}

[[noreturn]] inline void fail(const char* what, long value) {
  std::fprintf(stderr, "fuzz check failed: %s (%ld)\n", what, value);
  std::abort();
}

// A status of the engine on a fuzzed profile: 1025 only when a request was refused, and
// never 1680 or 1027.
inline kcsStatus checked(kcsStatus s) {
  if (s == kcsErrMemory && !g_memory.refused) fail("1025 without a refused allocation", s);
  if (s == kcsErrInternal || s == kcsErrIO) fail("an engine failure on a profile", s);
  return s;
}

// An engine context over the counting memory (and, when given, the file callbacks).
inline kcsEngineCtx make_engine(const kcsUserContext& files) {
  kcsUserContext u = files;
  u.memUser = &g_memory;
  u.memAlloc = host_alloc;
  u.memRealloc = host_realloc;
  u.memFree = host_free;
  kcsInitInfo info = {};
  info.apiVersion = KCS_API_VERSION;
  unsigned int* c = nullptr;
  if (KCS_Initialize(&info, &u, &c) != kcsSuccess) fail("initialise", 0);
  return c;
}

// Arms the input: requests are numbered from here, and `refuse` (or none, -1) is refused.
inline void begin_input(long refuse) {
  g_memory.requests = 0;
  g_memory.refuse = refuse;
  g_memory.refused = false;
}

inline void end_input(long live_before) {
  g_memory.refuse = -1;
  if (g_memory.live != live_before) fail("host blocks not returned after the input", g_memory.live - live_before);
}

// Everything a profile handle answers, and transforms to and from an sRGB profile opened
// for this input alone (so nothing read into a longer-lived profile outlasts the input).
inline void exercise(kcsEngineCtx ctx, void* h) {
  kcsProfileInfo info;
  checked(KCS_GetProfileInfo(ctx, h, &info));
  const kcsStatus valid = checked(KCS_ValidateProfile(ctx, h));
  uint8_t tag[64];
  unsigned n = sizeof tag;
  checked(KCS_GetProfileTag(ctx, h, tag, KCS_WTPT_TAG, &n));
  unsigned priv[64];
  n = 256;
  checked(KCS_GetPrivateInfo(ctx, h, priv, &n));
  kcsNamedProfileInfo named;
  if (checked(KCS_GetNamedProfileInfo(ctx, h, &named)) == kcsSuccess) {
    kcsColorName name = {};
    std::memcpy(name.name, "White", 5);
    kcsExColor16 pcs = {}, dev = {};
    checked(KCS_GetNamedColorValueExt(ctx, h, &name, &pcs, &dev, 1));
  }
  if (valid != kcsSuccess) return;
  static unsigned char srgb[4096];
  static cmsUInt32Number srgb_size = [] {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number size = sizeof srgb;
    if (!cmsSaveProfileToMem(p, srgb, &size)) fail("sRGB", 0);
    cmsCloseProfile(p);
    return size;
  }();
  kcsProfileDescriptor pd = {};
  pd.kind = kcsProfileLocationMemory;
  pd.location.ptr = srgb;
  pd.memSize = srgb_size;
  void* rgb = nullptr;
  if (checked(KCS_OpenProfile(ctx, &pd, &rgb, KCS_OPEN_MODE_READ)) != kcsSuccess) return;
  for (int dir = 0; dir < 2; ++dir) {
    unsigned char* x = nullptr;
    void* a = dir ? rgb : h;
    void* b = dir ? h : rgb;
    if (checked(KCS_CreateColorMatchingXformFromProfileHandles(ctx, a, b, nullptr, &x, nullptr, 0, 0x500, 1)) !=
        kcsSuccess)
      continue;
    kcsExColor16 c[3] = {{{0}}, {{65535, 65535, 65535, 65535}}, {{1234, 40000, 9, 30000, 5, 6}}};
    checked(KCS_MatchColorsExt(ctx, x, c, c, 3));
    if (dir == 1) {
      // 8-bit pixels from sRGB, for a destination of up to four channels.
      uint8_t in[3 * 8] = {0, 0, 0, 255, 255, 255, 10, 200, 30}, out[4 * 8];
      kcsPixmap s = {}, d = {};
      s.channels = 3;
      d.channels = static_cast<uint16_t>(cmsChannelsOf(static_cast<cmsColorSpaceSignature>(info.dataColorSpace)));
      if (d.channels >= 1 && d.channels <= 4) {
        for (int i = 0; i < 4; ++i) {
          if (i < 3) {
            s.chan[i] = in + i;
            s.bits[i] = 8;
          }
          d.chan[i] = out + i;
          d.bits[i] = 8;
        }
        s.pixelCount = d.pixelCount = 8;
        s.bytesPerPixel = 3;
        d.bytesPerPixel = d.channels;
        checked(KCS_MatchPixmap(ctx, x, &s, &d, nullptr, 0));
      }
    }
    KCS_DisposeXform(ctx, x);
  }
  KCS_CloseProfile(ctx, rgb);
}

}  // namespace fuzz

#endif
