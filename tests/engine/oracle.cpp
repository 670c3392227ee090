/*
 * Builds reference results for comparison: a LittleCMS transform made from profile paths and hint
 * bits, and repeatable sample sets to run through it. The 8-bit samples derive from the 16-bit
 * ones, and the white helpers share one half-scale rounding. Two profile files are created on
 * first use, and their paths are kept for later calls.
 */
#include "oracle.h"

#include <algorithm>
#include <cmath>

namespace kvt {

cmsUInt32Number intent_of(unsigned rendering) {
  static const cmsUInt32Number k[4] = {INTENT_PERCEPTUAL, INTENT_ABSOLUTE_COLORIMETRIC, INTENT_RELATIVE_COLORIMETRIC,
                                       INTENT_SATURATION};
  // Values 5 to 8 wrap onto the same four intents: 6 gives (6 - 1) % 4 = 1, absolute colorimetric.
  return k[(rendering - 1) % 4];
}

// The caller owns the returned transform and must delete it. The profiles can be closed here
// because a LittleCMS transform does not need them once created.
cmsHTRANSFORM oracle(const std::string& src, const std::string& dst, const std::string& sim, unsigned hints,
                     unsigned rendering, cmsUInt32Number in_fmt, cmsUInt32Number out_fmt) {
  cmsHPROFILE s = cmsOpenProfileFromFile(src.c_str(), "r");
  cmsHPROFILE d = cmsOpenProfileFromFile(dst.c_str(), "r");
  cmsHPROFILE m = sim.empty() ? nullptr : cmsOpenProfileFromFile(sim.c_str(), "r");
  cmsUInt32Number flags = 0;
  if (hints & 0x400) flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
  // 0x800 wins when both precalculation hints are set.
  if (hints & 0x800)
    flags |= cmsFLAGS_LOWRESPRECALC;
  else if (hints & 0x10)
    flags |= cmsFLAGS_HIGHRESPRECALC;
  const cmsColorSpaceSignature first = cmsGetColorSpace(s);
  if (first == cmsSigXYZData || first == cmsSigLabData) flags |= cmsFLAGS_NOOPTIMIZE;
  cmsHTRANSFORM t = m ? cmsCreateProofingTransform(s, in_fmt, d, out_fmt, m, intent_of(rendering),
                                                   INTENT_RELATIVE_COLORIMETRIC, flags | cmsFLAGS_SOFTPROOFING)
                      : cmsCreateTransform(s, in_fmt, d, out_fmt, intent_of(rendering), flags);
  cmsCloseProfile(s);
  cmsCloseProfile(d);
  if (m) cmsCloseProfile(m);
  return t;
}

namespace {
uint32_t next(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  // The low bits of a power-of-two generator repeat quickly, so the lowest eight are dropped.
  return *s >> 8;
}
}  // namespace

std::vector<uint16_t> samples16(int n, size_t count, uint32_t seed) {
  std::vector<uint16_t> v(static_cast<size_t>(n) * count);
  for (size_t i = 0; i < count; ++i)
    for (int c = 0; c < n; ++c) {
      // The first 2^n samples are the corners of the cube.
      const bool corner = i < (size_t{1} << n);
      // Bit c of i sets channel c: with n = 3, i = 5 gives 65535, 0, 65535. Corners do not advance
      // the seed.
      v[i * n + c] = corner ? ((i >> c) & 1 ? 65535 : 0) : static_cast<uint16_t>(next(&seed));
    }
  return v;
}

std::vector<uint8_t> samples8(int n, size_t count, uint32_t seed) {
  std::vector<uint16_t> w = samples16(n, count, seed);
  std::vector<uint8_t> v(w.size());
  // Keeping the high byte maps 65535 to 255, so corners stay corners.
  for (size_t i = 0; i < w.size(); ++i) v[i] = static_cast<uint8_t>(w[i] >> 8);
  return v;
}

// The cap matters from 2.0 up, where 65536 would wrap to 0.
uint16_t half_scale(double v) { return static_cast<uint16_t>(std::lround(std::fmin(65535.0, v * 32768.0))); }

std::vector<uint16_t> with_white(std::vector<uint16_t> xyz, const uint16_t white[3]) {
  for (size_t i = 0; i + 3 <= xyz.size(); i += 3)
    if (xyz[i] == 65535 && xyz[i + 1] == 65535 && xyz[i + 2] == 65535) std::copy(white, white + 3, &xyz[i]);
  return xyz;
}

void image_white(double X, double Y, double Z, uint16_t out[3]) {
  const double w[3] = {X, Y, Z};
  // For 0.9642, 63189.8 truncates to 63189, which halves to 31594.5 and rounds to 31595.
  for (int k = 0; k < 3; ++k) out[k] = half_scale(static_cast<int32_t>(w[k] * 65536.0) / 65536.0);
}

const std::string& lcms_srgb_path() {
  static std::string path = [] {
    std::string p = temp_dir() + "/lcms_srgb.icc";
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    cmsSaveProfileToFile(h, p.c_str());
    cmsCloseProfile(h);
    return p;
  }();
  return path;
}

std::vector<unsigned char> with_header_word(std::vector<unsigned char> bytes, size_t offset, uint32_t value) {
  // Most significant byte first; at() throws if the word runs past the end.
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<unsigned char>(value >> (24 - 8 * i));
  return bytes;
}

const std::string& six_clr_path() {
  static std::string path = [] {
    const std::vector<unsigned char> b =
        with_header_word(tav_test_file_bytes(written_profiles().six_channel), 16, cmsSig6colorData);
    std::string p = temp_dir() + "/six_clr.icc";
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) std::abort();
    return p;
  }();
  return path;
}

}  // namespace kvt
