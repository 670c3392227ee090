// The written profiles read back through LittleCMS with the classes, spaces and named
// colours that the suites rely on.
#include "test_profiles.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// mkdtemp rewrites the six X characters in place, so the template has to be a writable array and
// not a string literal. The path is copied into the returned string before the array goes out of
// scope. A failure comes back as an empty string, which the caller must check before it builds
// paths from it.
std::string temp_dir() {
  char tmpl[] = "/tmp/tav_test_profiles_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

TEST(TestProfiles, WrittenProfilesHaveTheirClassesAndSpaces) {
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  tav_test_profile_set set;
  ASSERT_TRUE(tav_test_write_profiles(dir.c_str(), &set));
  struct Case {
    const char* path;
    cmsProfileClassSignature cls;
    cmsColorSpaceSignature space;
  } cases[] = {
      {set.cmyk_lut, cmsSigOutputClass, cmsSigCmykData},
      {set.six_channel, cmsSigOutputClass, cmsSigMCH6Data},
      {set.named_cmyk, cmsSigNamedColorClass, cmsSigCmykData},
      {set.named_6clr, cmsSigNamedColorClass, cmsSigMCH6Data},
  };
  for (const Case& c : cases) {
    cmsHPROFILE h = cmsOpenProfileFromFile(c.path, "r");
    ASSERT_NE(h, nullptr) << c.path;
    EXPECT_EQ(cmsGetDeviceClass(h), c.cls) << c.path;
    EXPECT_EQ(cmsGetColorSpace(h), c.space) << c.path;
    EXPECT_EQ(cmsGetPCS(h), cmsSigLabData) << c.path;
    cmsCloseProfile(h);
  }

  // The CMYK model maps paper white to CMYK 0 and sRGB white back to paper.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE cmyk = cmsOpenProfileFromFile(set.cmyk_lut, "r");
  // Relative colorimetric carries the source white to the destination's own white, so sRGB white
  // can be expected to need no ink.
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_16, cmyk, TYPE_CMYK_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(t, nullptr);
  const cmsUInt16Number white[3] = {65535, 65535, 65535}, black[3] = {0, 0, 0};
  cmsUInt16Number out[4];
  cmsDoTransform(t, white, out, 1);
  // Full ink is 65535, so 700 allows about 1.1 % per channel for interpolation and rounding.
  for (int i = 0; i < 4; ++i) EXPECT_LE(out[i], 700) << i;
  cmsDoTransform(t, black, out, 1);
  // Channel 3 is K: black must reach at least 64000 of 65535, about 97.7 %.
  EXPECT_GE(out[3], 64000);
  cmsDeleteTransform(t);
  cmsCloseProfile(cmyk);
  cmsCloseProfile(srgb);

  cmsHPROFILE named = cmsOpenProfileFromFile(set.named_cmyk, "r");
  // The list belongs to the open profile. It is not freed here, and it must not be used after the
  // profile is closed.
  cmsNAMEDCOLORLIST* list = static_cast<cmsNAMEDCOLORLIST*>(cmsReadTag(named, cmsSigNamedColor2Tag));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(cmsNamedColorCount(list), tav_test_named_color_count);
  char name[256], prefix[33], suffix[33];
  cmsUInt16Number pcs[3], dev[cmsMAXCHANNELS];
  ASSERT_TRUE(cmsNamedColorInfo(list, 1, name, prefix, suffix, pcs, dev));
  EXPECT_STREQ(name, "Process Blue");
  EXPECT_STREQ(prefix, "Alpha");
  EXPECT_STREQ(suffix, "CV");
  // Indexes count from 0, so colour 1 is the second table entry; its four inks must survive the
  // round trip exactly.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dev[i], tav_test_named_colors[1].cmyk[i]);
  cmsCloseProfile(named);
  std::filesystem::remove_all(dir);
}

TEST(TestProfiles, PrivateImageEndsWithTheWhitePoint) {
  size_t n = 0;
  unsigned char* image = tav_test_make_xyz_private_image(0.9505, 1.0, 1.089, &n);
  ASSERT_NE(image, nullptr);
  // Guards the reads below: n is unsigned, so n - 256 on a shorter image would wrap to a huge
  // offset.
  ASSERT_GT(n, 268u);
  auto be32 = [&](size_t at) {
    // The first byte is widened to unsigned before the shift, because a byte of 0x80 or more
    // shifted by 24 would not fit a signed int.
    return static_cast<int32_t>(static_cast<uint32_t>(image[at]) << 24 | image[at + 1] << 16 | image[at + 2] << 8 |
                                image[at + 3]);
  };
  // Values are 16.16 fixed point, cut and not rounded: 0.9505 * 65536 = 62291.968 gives 62291.
  EXPECT_EQ(be32(n - 12), static_cast<int32_t>(0.9505 * 65536.0));
  EXPECT_EQ(be32(n - 8), 65536);
  EXPECT_EQ(be32(n - 4), static_cast<int32_t>(1.089 * 65536.0));
  EXPECT_EQ(be32(n - 256), 0x6B767069);
  cmsHPROFILE h = cmsOpenProfileFromMem(image, static_cast<cmsUInt32Number>(n));
  ASSERT_NE(h, nullptr);
  // With no buffer and size 0, LittleCMS returns the tag's length: the same 256 bytes counted back
  // from the image's end above.
  EXPECT_EQ(cmsReadRawTag(h, static_cast<cmsTagSignature>(0x6B767069), nullptr, 0), 256u);
  cmsCloseProfile(h);
  std::free(image);
}

}  // namespace
