// Named colours through converters over the real engine bundle: tickets with the named-colour
// profiles the tests write, what LittleCMS reads from those profiles, and the colours LittleCMS
// makes of them from Lab D50 to a render profile, tinted by the rule of the colour road.
#ifndef NAMED_FIXTURE_H
#define NAMED_FIXTURE_H

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "conv_fixture.h"
#include "tav-converter/tav-transform/tav_transform_named.h"
#include "tav/tav_separation.h"

namespace cvt {

// A colour of a named-colour profile as LittleCMS reads it: the raw PCS (the legacy Lab
// encoding the tag stores) and the device values.
struct LcmsNamed {
  bool found = false;
  uint16_t pcs[3] = {};
  uint16_t device[16] = {};
  int device_count = 0;
};

inline LcmsNamed lcms_named(const std::string& path, const std::string& root) {
  LcmsNamed c;
  cmsHPROFILE h = cmsOpenProfileFromFile(path.c_str(), "r");
  EXPECT_NE(h, nullptr) << path;
  if (!h) return c;
  auto* list = static_cast<cmsNAMEDCOLORLIST*>(cmsReadTag(h, cmsSigNamedColor2Tag));
  c.device_count = int(cmsChannelsOf(cmsGetColorSpace(h)));
  for (cmsUInt32Number i = 0; list && i < cmsNamedColorCount(list) && !c.found; ++i) {
    char name[256] = {}, prefix[33] = {}, suffix[33] = {};
    cmsUInt16Number pcs[3], dev[cmsMAXCHANNELS];
    if (!cmsNamedColorInfo(list, i, name, prefix, suffix, pcs, dev) || root != name) continue;
    c.found = true;
    std::memcpy(c.pcs, pcs, sizeof c.pcs);
    for (int k = 0; k < c.device_count && k < 16; ++k) c.device[k] = dev[k];
  }
  cmsCloseProfile(h);
  return c;
}

// The legacy 16-bit Lab value in the encoding of LittleCMS's TYPE_Lab_16: floor(v x 257 / 256),
// at most 65535 (L*, a* and b* alike).
inline uint16_t v4_of_legacy(uint16_t v) { return uint16_t(std::min<uint32_t>(65535u, uint32_t(v) * 257u / 256u)); }

// A colour as values of a depth: codes, or floats at 32 bits.
struct Values {
  int bits = 16;
  std::vector<double> v;  // channels, then the alpha when present
};

// 16-bit codes brought to a depth as the library's n-channel stage does: a right shift, or
// code / 65535 in float.
inline double from16(uint32_t v, int bits) {
  if (bits == 32) return double(float(v) / 65535.0f);
  return double(v >> (16 - bits));
}

// The tint rule of the colour road, written from its statement: additive formats (gray, RGB,
// XYZ) move towards white by trunc((max - v) x (1 - t)) (floats v + (1 - v)(1 - t)); others
// scale by t with halves up (floats v x t).
inline double tinted(double v, int bits, int32_t format, float t) {
  if (!(t < 1.0f)) return v;
  if (t < 0.0f) t = 0.0f;
  const bool additive = format == 0 || format == 1 || format == 5;
  if (bits == 32) {
    const float f = float(v);
    return additive ? double(f + (1.0f - f) * (1.0f - t)) : double(float(double(f) * double(t)));
  }
  const double max = bits >= 16 ? 65535.0 : double((1 << bits) - 1);
  if (additive) return v + double(int32_t(float(max - v) * (1.0f - t)));
  return std::floor(v * double(t) + 0.5);
}

inline double at(const tbc_color& c, int slot) { return c.bits == 32 ? double(c.f[slot]) : double(c.v[slot]); }

// LittleCMS from Lab D50 to a profile at 16 bits on the named colour's PCS value, in the
// engine's Lab encoding, with the flags the engine gives a chain fed with Lab (black point
// compensation and the high-resolution precalculation of the ticket's settings, unoptimised).
inline std::vector<uint16_t> lcms_from_lab(const std::string& render, uint32_t intent, const uint16_t legacy[3],
                                           int chans) {
  cht::Lcms lc(cmsCreateLab4Profile(nullptr), cht::open_file(render), cotest::lcms_intent(intent),
               cotest::kLcmsFlags | cmsFLAGS_NOOPTIMIZE, 2, 2);
  EXPECT_NE(lc.t, nullptr) << render;
  std::vector<uint16_t> out(size_t(chans), 0);
  if (!lc.t) return out;
  const uint16_t lab[3] = {v4_of_legacy(legacy[0]), v4_of_legacy(legacy[1]), v4_of_legacy(legacy[2])};
  cmsDoTransform(lc.t, lab, out.data(), 1);
  return out;
}

class NamedTest : public ConvTest {
 protected:
  const tav_test_profile_set& w() const { return env->written; }
  std::string lut() const { return env->written.cmyk_lut; }
  std::string srgb() const { return fixture(TAV_FIXTURE_SRGB); }
  std::string gray() const { return fixture(TAV_FIXTURE_GRAY); }

  // Gives the ticket its named-colour profiles, each with its use-device byte.
  void profiles(tav_cticket* t, const std::vector<std::pair<std::string, uint8_t>>& list) {
    std::vector<char*> paths;
    std::vector<uint8_t> use;
    for (const auto& p : list) {
      paths.push_back(const_cast<char*>(p.first.c_str()));
      use.push_back(p.second);
    }
    ASSERT_TRUE(tav_cticket_set_named_color_profiles(t, uint32_t(paths.size()), paths.data(), use.data()))
        << message(t);
  }

  // The colour of `root` in `profile` as the converter must make it in a render profile of
  // `chans` channels and `format` at `bits`, tinted, with a full alpha when `alpha`: its PCS value
  // through LittleCMS, or its device value when `device`.
  Values expected(const std::string& profile, const std::string& root, const std::string& render, int chans,
                  int32_t format, int bits, bool alpha, float tint, bool device = false, uint32_t intent = 0) {
    const LcmsNamed n = lcms_named(profile, root);
    EXPECT_TRUE(n.found) << root;
    std::vector<uint16_t> v16 =
        device ? std::vector<uint16_t>(n.device, n.device + chans) : lcms_from_lab(render, intent, n.pcs, chans);
    Values out{bits, {}};
    for (uint16_t v : v16) out.v.push_back(tinted(from16(v, bits), bits, format, tint));
    if (alpha) out.v.push_back(bits == 32 ? 1.0 : bits >= 16 ? 65535.0 : double((1 << bits) - 1));
    return out;
  }

  static void expect_colour(const tbc_color& got, const Values& want, const std::string& what) {
    SCOPED_TRACE(what);
    const int chans = int(want.v.size()) - got.has_alpha;
    ASSERT_EQ(int(got.bits), want.bits);
    ASSERT_EQ(int(got.count), int(want.v.size()));
    for (int j = 0; j < chans; ++j) EXPECT_EQ(at(got, 1 + j), want.v[size_t(j)]) << "channel " << j;
    if (got.has_alpha) {
      EXPECT_EQ(at(got, 0), want.v.back()) << "alpha";
    }
  }
};

}  // namespace cvt

#endif
