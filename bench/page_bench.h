// The page the pixel benchmarks convert: 16 Mpixel of seeded 8-bit RGB to 8-bit CMYK through
// ghostscript's default_cmyk.icc, with LittleCMS's own transform on the same profiles to time
// against.
#ifndef PAGE_BENCH_H
#define PAGE_BENCH_H

#include <lcms2.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_input.h"
#include "test_profiles.h"

namespace tavbench {

constexpr int kPageW = 4096, kPageH = 4096;  // 16 Mpixel

inline std::string srgb_path() { return tav_test_fixture_path(TAV_FIXTURE_SRGB); }
inline std::string cmyk_path() { return tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK); }

inline const std::vector<uint8_t>& page_rgb() {
  static std::vector<uint8_t> v = random_bytes(size_t{kPageW} * kPageH * 3);
  return v;
}

// Touched once, so that no run pays for first-touch page faults.
inline std::vector<uint8_t>& page_cmyk() {
  static std::vector<uint8_t> v(size_t{kPageW} * kPageH * 4, 1);
  return v;
}

// LittleCMS from `s` (closed here) to default_cmyk.icc, 8-bit RGB to 8-bit CMYK.
inline cmsHTRANSFORM raw_rgb_to_cmyk(cmsHPROFILE s, cmsUInt32Number intent, cmsUInt32Number flags) {
  cmsHPROFILE d = cmsOpenProfileFromFile(cmyk_path().c_str(), "r");
  cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_8, d, TYPE_CMYK_8, intent, flags);
  cmsCloseProfile(s);
  cmsCloseProfile(d);
  if (!t) std::exit(1);
  return t;
}

}  // namespace tavbench

#endif
