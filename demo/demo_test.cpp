// The demonstration driver's conversions equal LittleCMS's on the same profiles and pixels:
// each default photograph, through its own embedded profile (or the job's sRGB or gray
// profile) to default_cmyk.icc, perceptual with black point compensation, 8 and 16-bit
// sources, alpha carried through unchanged; and gray detection agrees with the pixels.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <string>

#include "demo_driver.h"
#include "demo_images.h"
#include "image_io.h"

namespace {

cmsUInt32Number lcms_format(const png_image_data& img) {
  const cmsUInt32Number bytes = img.bits == 16 ? 2 : 1;
  switch (img.channels) {
    case 1:
      return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(bytes);
    case 2:
      return COLORSPACE_SH(PT_GRAY) | EXTRA_SH(1) | CHANNELS_SH(1) | BYTES_SH(bytes);
    case 3:
      return COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(bytes);
    default:
      return COLORSPACE_SH(PT_RGB) | EXTRA_SH(1) | CHANNELS_SH(3) | BYTES_SH(bytes);
  }
}

class DemoDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    driver = new demo_driver;
    std::string error;
    if (!driver->start(TAV_TEST_ENGINE_BUNDLE, &error)) {
      delete driver;
      driver = nullptr;
      FAIL() << error;
    }
  }
  static void TearDownTestSuite() {
    delete driver;
    driver = nullptr;
  }
  static demo_driver* driver;
};
demo_driver* DemoDriver::driver = nullptr;

TEST_F(DemoDriver, EveryPhotographEqualsLittleCms) {
  ASSERT_NE(driver, nullptr);
  for (const char* path : kDemoImages) {
    SCOPED_TRACE(path);
    const png_image_data img = read_png(path);
    ASSERT_TRUE(img.error.empty()) << img.error;
    const demo_result r = driver->convert(img);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.identical);
    // Every default photograph but the grayscale one carries a profile the library takes.
    EXPECT_EQ(r.embedded_profile, !img.icc_profile.empty());

    cmsHPROFILE in = r.embedded_profile
                         ? cmsOpenProfileFromMem(img.icc_profile.data(), cmsUInt32Number(img.icc_profile.size()))
                         : cmsOpenProfileFromFile(img.channels <= 2 ? kDemoGrayProfile : kDemoRgbProfile, "r");
    cmsHPROFILE out = cmsOpenProfileFromFile(kDemoCmykProfile, "r");
    ASSERT_TRUE(in && out);
    const cmsUInt32Number dst_format =
        COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(1) | (img.alpha ? EXTRA_SH(1) : 0);
    cmsHTRANSFORM t = cmsCreateTransform(
        in, lcms_format(img), out, dst_format, INTENT_PERCEPTUAL,
        cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_HIGHRESPRECALC | (img.alpha ? cmsFLAGS_COPY_ALPHA : 0));
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t> want(r.pixels.size());
    cmsDoTransformLineStride(t, img.pixels.data(), want.data(), img.width, img.height, cmsUInt32Number(img.row_bytes),
                             cmsUInt32Number(r.row_bytes), 0, 0);
    cmsDeleteTransform(t);

    size_t differ = 0, first = want.size();
    for (size_t i = 0; i < want.size(); ++i)
      if (r.pixels[i] != want[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at byte " << first << ": " << int(r.pixels[first]) << ", LittleCMS "
                          << int(want[first]);
    // Gray detection on a CMYK result with the default threshold of 0: gray exactly when no
    // pixel has cyan, magenta or yellow.
    bool gray = true;
    const size_t chans = img.alpha ? 5 : 4;
    for (size_t i = 0; i < want.size() && gray; i += chans) gray = !want[i] && !want[i + 1] && !want[i + 2];
    EXPECT_EQ(r.gray, gray);
  }
}

// A damaged embedded profile is not used: the image goes through the job's own sRGB input.
TEST_F(DemoDriver, DamagedEmbeddedProfileFallsBack) {
  ASSERT_NE(driver, nullptr);
  png_image_data img = read_png(kDemoImages[0]);
  ASSERT_TRUE(img.error.empty());
  img.icc_profile.resize(200);  // header intact, tag table cut off
  const demo_result r = driver->convert(img);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.embedded_profile);
}

}  // namespace
