// The demonstration driver against LittleCMS on the same profiles and pixels: each default
// photograph through its own embedded profile to default_cmyk.icc, perceptual with black point
// compensation, 8 and 16-bit sources, the alpha kept or flattened onto white; the program
// itself run on a TIFF and a PNG, its output file read back; and bad input refused with a
// message, a non-zero exit and no output file.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "demo_driver.h"
#include "demo_images.h"
#include "image_io.h"

namespace {

cmsUInt32Number lcms_format(const image_data& img) {
  const cmsUInt32Number bytes = img.bits == 16 ? 2 : 1;
  const cmsUInt32Number extra = img.alpha ? EXTRA_SH(1) : 0;
  return img.channels <= 2 ? COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(bytes) | extra
                           : COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(bytes) | extra;
}

// LittleCMS's 8-bit CMYK (with the alpha copied when the image has one) from `in` to
// default_cmyk.icc, perceptual, by default with black point compensation and high-resolution
// precalculation.
std::vector<uint8_t> lcms_cmyk(const image_data& img, cmsHPROFILE in,
                               cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_HIGHRESPRECALC,
                               cmsUInt32Number intent = INTENT_PERCEPTUAL) {
  cmsHPROFILE out = cmsOpenProfileFromFile(kDemoCmykProfile, "r");
  const cmsUInt32Number dst = COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(1) | (img.alpha ? EXTRA_SH(1) : 0);
  cmsHTRANSFORM t = in && out ? cmsCreateTransform(in, lcms_format(img), out, dst, intent,
                                                   flags | (img.alpha ? cmsFLAGS_COPY_ALPHA : 0))
                              : nullptr;
  if (in) cmsCloseProfile(in);
  if (out) cmsCloseProfile(out);
  if (!t) return {};
  const size_t row = size_t(img.width) * (img.alpha ? 5 : 4);
  std::vector<uint8_t> want(row * img.height);
  cmsDoTransformLineStride(t, img.pixels.data(), want.data(), img.width, img.height, cmsUInt32Number(img.row_bytes),
                           cmsUInt32Number(row), 0, 0);
  cmsDeleteTransform(t);
  return want;
}

cmsHPROFILE embedded(const image_data& img) {
  return cmsOpenProfileFromMem(img.icc_profile.data(), cmsUInt32Number(img.icc_profile.size()));
}

// Channel values that differ by more than `tolerance`; the first reported.
size_t differences(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int tolerance = 0) {
  EXPECT_EQ(got.size(), want.size());
  size_t bad = 0;
  for (size_t i = 0; i < got.size() && i < want.size(); ++i)
    if (std::abs(int(got[i]) - int(want[i])) > tolerance && bad++ == 0)
      ADD_FAILURE() << "byte " << i << ": " << int(got[i]) << ", LittleCMS " << int(want[i]);
  return bad;
}

class DemoDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    driver = new demo_driver;
    std::string error;
    demo_job job;
    job.engine_bundle = TAV_TEST_ENGINE_BUNDLE;
    if (!driver->start(job, &error)) {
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
    const image_data img = read_image(path);
    ASSERT_TRUE(img.error.empty()) << img.error;
    for (const bool keep : {true, false}) {
      if (!keep && !img.alpha) continue;
      SCOPED_TRACE(keep ? "alpha kept" : "flattened onto white");
      const demo_result r = driver->convert(img, {{}, keep, true});
      ASSERT_TRUE(r.ok) << r.error;
      const image_data src = keep ? img : flatten_onto_white(img);
      const bool has_profile = !img.icc_profile.empty();
      EXPECT_EQ(r.source, has_profile ? "embedded" : "Gray.icc");
      const std::vector<uint8_t> want =
          lcms_cmyk(src, has_profile ? embedded(img) : cmsOpenProfileFromFile(kDemoGrayProfile, "r"));
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(differences(r.pixels, want), 0u);
      // Gray detection on CMYK with the default threshold of 0: gray exactly when no pixel
      // has cyan, magenta or yellow.
      bool gray = true;
      const size_t chans = src.alpha ? 5 : 4;
      for (size_t i = 0; i < want.size() && gray; i += chans) gray = !want[i] && !want[i + 1] && !want[i + 2];
      EXPECT_EQ(r.gray, gray);
    }
  }
}

// Flattening onto white, for the alpha extremes and a half alpha at both depths.
TEST(FlattenOntoWhite, ExactIntegerBlend) {
  image_data img;
  img.width = 3;
  img.height = 1;
  img.channels = 2;
  img.bits = 8;
  img.alpha = true;
  img.row_bytes = 6;
  img.pixels = {10, 0, 10, 255, 0, 128};  // transparent, opaque, black at half
  const image_data flat = flatten_onto_white(img);
  EXPECT_EQ(flat.channels, 1);
  EXPECT_FALSE(flat.alpha);
  EXPECT_EQ(flat.pixels, (std::vector<uint8_t>{255, 10, 127}));  // (255 * 127 + 127) / 255
  img.bits = 16;
  img.row_bytes = 12;
  const uint16_t wide[6] = {10, 0, 10, 65535, 0, 32768};
  img.pixels.assign(reinterpret_cast<const uint8_t*>(wide), reinterpret_cast<const uint8_t*>(wide) + 12);
  const image_data flat16 = flatten_onto_white(img);
  uint16_t got[3];
  std::memcpy(got, flat16.pixels.data(), 6);
  EXPECT_EQ(got[0], 65535);
  EXPECT_EQ(got[1], 10);
  EXPECT_EQ(got[2], 32767);
}

// An RGB image without a profile goes through the ticket's analytical sRGB space, which the
// engine matches from the library's matrix-shaper profile of it as it matches a tagged image,
// with black point compensation: within one code of LittleCMS's built-in sRGB.
TEST_F(DemoDriver, ImageWithoutProfileIsSrgb) {
  ASSERT_NE(driver, nullptr);
  image_data img = read_image(kDemoImages[0]);
  ASSERT_TRUE(img.error.empty());
  img.icc_profile.clear();
  const demo_result r = driver->convert(img, {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.source, "analytical sRGB");
  EXPECT_EQ(differences(r.pixels, lcms_cmyk(img, cmsCreate_sRGBProfile()), 1), 0u);
}

// A damaged embedded profile is passed over (the image is taken as sRGB); a damaged profile
// the user names is refused.
TEST_F(DemoDriver, DamagedProfiles) {
  ASSERT_NE(driver, nullptr);
  image_data img = read_image(kDemoImages[0]);
  ASSERT_TRUE(img.error.empty());
  std::vector<uint8_t> cut = img.icc_profile;
  cut.resize(200);  // header intact, tag table cut off
  img.icc_profile = cut;
  const demo_result r = driver->convert(img, {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.source, "analytical sRGB");
  const demo_result given = driver->convert(img, {cut, false, false});
  EXPECT_FALSE(given.ok);
  EXPECT_NE(given.error.find("input profile"), std::string::npos) << given.error;
}

// The program as a user runs it.
struct ProgramRun {
  int status = -1;
  std::string err;
};

ProgramRun run_demo(const std::vector<std::string>& args, const std::string& dir) {
  std::string cmd = std::string(TAV_DEMO_PROGRAM) + " --engine " + TAV_TEST_ENGINE_BUNDLE;
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " >/dev/null 2>'" + dir + "/stderr'";
  ProgramRun r;
  const int s = std::system(cmd.c_str());
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  std::ifstream f(dir + "/stderr");
  std::getline(f, r.err, '\0');
  return r;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class DemoProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tav_demo_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
};

TEST_F(DemoProgram, TiffAndPngOutputsEqualLittleCms) {
  const image_data flower = read_image("/usr/share/libjxl-testdata/jxl/flower/flower.png");
  ASSERT_TRUE(flower.error.empty()) << flower.error;
  std::string error;
  ASSERT_TRUE(write_tiff(dir + "/flower.tif", flower, &error)) << error;  // as a scanner or a RIP hands one over
  const image_data alpha = read_image(kDemoImages[1]);
  ASSERT_TRUE(alpha.alpha);
  const std::string adobe = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
  struct Case {
    std::string in;
    std::vector<std::string> options;
    image_data src;
    cmsUInt32Number intent = INTENT_PERCEPTUAL;
    std::string profile;  // the source profile, when not the embedded one
  } cases[] = {
      {dir + "/flower.tif", {}, flower},
      {kDemoImages[1], {"--keep-alpha"}, alpha},
      {kDemoImages[1], {}, flatten_onto_white(alpha)},
      {dir + "/flower.tif",
       {"--in-profile", adobe, "--intent", "relative"},
       flower,
       INTENT_RELATIVE_COLORIMETRIC,
       adobe},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {c.in, "-o", dir + "/out.tif"});
    const ProgramRun r = run_demo(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const image_data out = read_cmyk_tiff(dir + "/out.tif");
    ASSERT_TRUE(out.error.empty()) << out.error;
    EXPECT_EQ(out.icc_profile, read_file(kDemoCmykProfile));
    EXPECT_EQ(out.alpha, c.src.alpha);
    cmsHPROFILE in = c.profile.empty() ? embedded(c.src) : cmsOpenProfileFromFile(c.profile.c_str(), "r");
    EXPECT_EQ(differences(out.pixels,
                          lcms_cmyk(c.src, in, cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_HIGHRESPRECALC, c.intent), 1),
              0u);
  }
}

// An image without a profile prints as LittleCMS's own tificc prints it from its built-in sRGB
// with black point compensation (and its high-resolution precalculation, as the driver asks).
TEST_F(DemoProgram, UntaggedImageEqualsTificcFromBuiltInSrgb) {
  image_data flower = read_image("/usr/share/libjxl-testdata/jxl/flower/flower.png");
  ASSERT_TRUE(flower.error.empty()) << flower.error;
  flower.icc_profile.clear();
  std::string error;
  const std::string in = dir + "/untagged.tif", ours = dir + "/ours.tif", theirs = dir + "/tificc.tif";
  ASSERT_TRUE(write_tiff(in, flower, &error)) << error;
  const ProgramRun r = run_demo({in, "-o", ours}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string tificc = "tificc -t0 -b -c2 -i'*sRGB' -o'" + std::string(kDemoCmykProfile) + "' '" + in + "' '" +
                             theirs + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(tificc.c_str()), 0) << tificc;
  const image_data a = read_cmyk_tiff(ours), b = read_cmyk_tiff(theirs);
  ASSERT_TRUE(a.error.empty()) << a.error;
  ASSERT_TRUE(b.error.empty()) << b.error;
  EXPECT_EQ(differences(a.pixels, b.pixels, 1), 0u);
}

TEST_F(DemoProgram, BadInputGivesAMessageAndNoOutput) {
  {
    std::ofstream(dir + "/text.png") << "not an image";
    std::vector<uint8_t> png = read_file(kDemoImages[0]);
    png.resize(png.size() / 2);
    std::ofstream(dir + "/cut.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    std::vector<uint8_t> icc = read_file(kDemoCmykProfile);
    icc.resize(300);
    std::ofstream(dir + "/cut.icc", std::ios::binary).write(reinterpret_cast<const char*>(icc.data()), icc.size());
  }
  const std::string out = dir + "/out.tif";
  const std::vector<std::vector<std::string>> cases = {
      {dir + "/missing.png", "-o", out},
      {dir + "/text.png", "-o", out},
      {dir + "/cut.png", "-o", out},
      {"--in-profile", dir + "/cut.icc", kDemoImages[0], "-o", out},
      {"--out-profile", "/usr/share/color/icc/sRGB.icc", kDemoImages[0], "-o", out},
      {"--intent", "vivid", kDemoImages[0], "-o", out},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const ProgramRun r = run_demo(args, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.err.empty());
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(out + ".part"));
  }
}

}  // namespace
