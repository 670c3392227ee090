// DeviceN sources for converter tests: a DeviceN CSD of six inks whose tint transforms, the
// driver's callbacks, are LittleCMS from a six-channel profile to the process profile, counting
// their calls and able to fail on request.
#ifndef DEVICE_N_FIXTURE_H
#define DEVICE_N_FIXTURE_H

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "tav/tav_csd.h"
#include "tuvo/tbc.h"

namespace cvt {

// LittleCMS from the six-channel profile to the process profile at 8, 16 bits and float, the
// transforms without LittleCMS's cache so that several threads may run them.
struct Tint {
  cmsHTRANSFORM t[3] = {};
  int inks = 6, process = 3;
  std::atomic<int> calls{0};
  std::atomic<int64_t> pixels{0};
  std::atomic<bool> fail{false};

  Tint(const std::string& six, const std::string& process_profile) {
    cmsHPROFILE a = cmsOpenProfileFromFile(six.c_str(), "r");
    cmsHPROFILE b = cmsOpenProfileFromFile(process_profile.c_str(), "r");
    if (a && b) {
      process = int(cmsChannelsOf(cmsGetColorSpace(b)));
      const int bytes[3] = {1, 2, 4};
      for (int i = 0; i < 3; ++i)
        t[i] = cmsCreateTransform(a, cmsFormatterForColorspaceOfProfile(a, bytes[i], i == 2), b,
                                  cmsFormatterForColorspaceOfProfile(b, bytes[i], i == 2), INTENT_PERCEPTUAL,
                                  cmsFLAGS_NOCACHE);
    }
    if (a) cmsCloseProfile(a);
    if (b) cmsCloseProfile(b);
  }
  ~Tint() {
    for (cmsHTRANSFORM x : t)
      if (x) cmsDeleteTransform(x);
  }
  Tint(const Tint&) = delete;
  Tint& operator=(const Tint&) = delete;
  bool ready() const { return t[0] && t[1] && t[2]; }
  cmsHTRANSFORM at(int depth) const { return t[depth == 8 ? 0 : depth == 16 ? 1 : 2]; }

  // Pixels of six inks to process pixels, both packed at a depth.
  void run(const void* in, void* out, int depth, int64_t n) const {
    cmsDoTransform(at(depth), in, out, cmsUInt32Number(n));
  }
};

// The bitmap callback: the inks of each pixel gathered from their planes, through LittleCMS, and
// scattered into the process planes.
inline bool tint_bitmap(void* user, void** in, void** out, int64_t in_stride, int64_t out_stride, int32_t depth,
                        int32_t count) {
  Tint* k = static_cast<Tint*>(user);
  if (k->fail) return false;
  k->calls.fetch_add(1);
  k->pixels.fetch_add(count);
  const int size = depth / 8;
  constexpr int kBlock = 256;
  uint8_t a[kBlock * 6 * 4], b[kBlock * 4 * 4];
  for (int64_t x0 = 0; x0 < count; x0 += kBlock) {
    const int64_t m = std::min<int64_t>(kBlock, count - x0);
    for (int64_t i = 0; i < m; ++i)
      for (int c = 0; c < k->inks; ++c)
        std::memcpy(a + (i * k->inks + c) * size, static_cast<uint8_t*>(in[c]) + (x0 + i) * in_stride, size_t(size));
    k->run(a, b, depth, m);
    for (int64_t i = 0; i < m; ++i)
      for (int c = 0; c < k->process; ++c)
        std::memcpy(static_cast<uint8_t*>(out[c]) + (x0 + i) * out_stride, b + (i * k->process + c) * size,
                    size_t(size));
  }
  return true;
}

// The colour callback: the inks of the colour through LittleCMS at its depth, the alpha kept.
inline bool tint_color(void* user, tbc_color* in, tbc_color* out) {
  Tint* k = static_cast<Tint*>(user);
  if (k->fail) return false;
  k->calls.fetch_add(1);
  const tbc_color c = *in;
  const int depth = c.bits, size = depth / 8;
  uint8_t a[6 * 4] = {}, b[4 * 4] = {};
  for (int j = 0; j < k->inks; ++j) {
    if (depth == 32)
      std::memcpy(a + j * 4, &c.f[1 + j], 4);
    else if (depth == 16)
      std::memcpy(a + j * 2, &c.v[1 + j], 2);
    else
      a[j] = uint8_t(c.v[1 + j]);
  }
  k->run(a, b, depth, 1);
  *out = tbc_color{};
  out->bits = c.bits;
  out->has_alpha = c.has_alpha;
  out->count = uint16_t(k->process + c.has_alpha);
  if (depth == 32) {
    out->f[0] = c.f[0];
    for (int j = 0; j < k->process; ++j) std::memcpy(&out->f[1 + j], b + j * 4, 4);
  } else {
    out->v[0] = c.v[0];
    for (int j = 0; j < k->process; ++j) {
      uint16_t v = b[j];
      if (size == 2) std::memcpy(&v, b + j * 2, 2);
      out->v[1 + j] = v;
    }
  }
  return true;
}

// A DeviceN CSD: `inks` named channels without names, its process CSD and the callbacks.
struct DeviceN {
  Csd d{};
  CsdPointer p{};
  DeviceN(CsdPointer* process, Tint* tint, int inks = 6) {
    d.csd_Type = TAV_CSD_TYPE_NAMED_CHANNELS;
    d.csd_NumNamedChans = uint8_t(inks);
    p.cp_Csd = &d;
    p.cp_ProcessCsd = process;
    p.cp_TintBitmapFn = tint_bitmap;
    p.cp_TintColorFn = tint_color;
    p.cp_TintUserData = tint;
  }
  DeviceN(const DeviceN&) = delete;
  DeviceN& operator=(const DeviceN&) = delete;
  CsdPointer* csd() { return &p; }
};

}  // namespace cvt

#endif
