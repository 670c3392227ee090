// The demonstration driver against LittleCMS on the same profiles and pixels: each default
// photograph through its own embedded profile to default_cmyk.icc, perceptual with black point
// compensation, 8 and 16-bit sources, the alpha kept or flattened onto white; the program
// itself run on TIFFs (8 and 16-bit) and PNGs, its output file read back; interlaced PNGs read
// back as written; and bad input (hostile files, unusable printer profiles, careless commands,
// a signal mid-run) refused with a one-line message, a non-zero exit, no output file and bounded
// memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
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

// The program as a user runs it, with its exit, its two outputs and its peak memory.
struct ProgramRun {
  int status = -1;  // the exit code; -1 when a signal ended it
  int signal = 0;
  std::string out, err;
  long max_rss_kb = -1;  // peak resident memory (run_demo)
};

pid_t spawn(const std::vector<std::string>& argv, const std::string& dir) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, (dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, (dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

std::string file_text(const std::string& path) {
  std::ifstream f(path);
  std::string text;
  std::getline(f, text, '\0');
  return text;
}

ProgramRun wait_for(pid_t pid, const std::string& dir) {
  ProgramRun r;
  int s = 0;
  if (pid <= 0 || waitpid(pid, &s, 0) != pid) return r;
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  r.signal = WIFSIGNALED(s) ? WTERMSIG(s) : 0;
  r.out = file_text(dir + "/stdout");
  r.err = file_text(dir + "/stderr");
  return r;
}

std::vector<std::string> demo_command(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TAV_DEMO_PROGRAM, "--engine", TAV_TEST_ENGINE_BUNDLE};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Through GNU time, whose own small process forks the program: the peak memory a process
// reports counts what its parent held before it, and the test's own is large.
ProgramRun run_demo(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv = {"/usr/bin/time", "-q", "-f", "%M", "-o", dir + "/peak_kb"};
  const std::vector<std::string> demo = demo_command(args);
  argv.insert(argv.end(), demo.begin(), demo.end());
  ProgramRun r = wait_for(spawn(argv, dir), dir);
  r.max_rss_kb = std::atol(file_text(dir + "/peak_kb").c_str());
  return r;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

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
  const image_data room = read_image("/usr/share/libjxl-testdata/jxl/hdr_room.png");
  ASSERT_EQ(room.bits, 16);
  ASSERT_TRUE(write_tiff(dir + "/room16.tif", room, &error)) << error;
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
      {dir + "/flower.tif", {}, flower, INTENT_PERCEPTUAL, {}},
      {dir + "/room16.tif", {}, room, INTENT_PERCEPTUAL, {}},
      {kDemoImages[1], {"--keep-alpha"}, alpha, INTENT_PERCEPTUAL, {}},
      {kDemoImages[1], {}, flatten_onto_white(alpha), INTENT_PERCEPTUAL, {}},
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

// A PNG of a declared size whose image data is 16 zero bytes: what a reader holds before the
// data runs out shows whether it allocates from the declaration.
std::vector<uint8_t> png_declaring(uint32_t width, uint32_t height, bool interlaced) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int shift = 24; shift >= 0; shift -= 8) v.push_back(uint8_t(x >> shift));
  };
  const auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    be32(png, uint32_t(data.size()));
    png.insert(png.end(), body.begin(), body.end());
    be32(png, uint32_t(crc32(0, body.data(), uInt(body.size()))));
  };
  std::vector<uint8_t> ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, uint8_t(interlaced ? 1 : 0)});  // 8-bit RGB
  chunk("IHDR", ihdr);
  const uint8_t zeros[16] = {};
  std::vector<uint8_t> idat(compressBound(sizeof zeros));
  uLongf idat_size = uLongf(idat.size());
  compress(idat.data(), &idat_size, zeros, sizeof zeros);
  idat.resize(idat_size);
  chunk("IDAT", idat);
  chunk("IEND", {});
  return png;
}

// An uncompressed 8-bit RGB TIFF of a declared size, one strip, with 64 bytes of data.
std::vector<uint8_t> tiff_declaring(uint32_t width, uint32_t height) {
  std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto le = [&](uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) t.push_back(uint8_t(x >> (8 * i)));
  };
  const uint32_t entries[][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                                 {259, 3, 1},     {262, 3, 2},      {273, 4, 0},
                                 {277, 3, 3},     {278, 4, height}, {279, 4, width * 3 * height},
                                 {284, 3, 1}};
  const uint32_t count = sizeof entries / sizeof entries[0];
  le(count, 2);
  for (const auto& e : entries) {
    le(e[0], 2);
    le(e[1], 2);
    le(1, 4);
    le(e[0] == 273 ? 8 + 2 + 12 * count + 4 : e[2], 4);  // the strip follows the directory
  }
  le(0, 4);
  t.resize(t.size() + 64);
  return t;
}

// A 4x4 RGB TIFF of 16-bit samples of a non-integer format, mid-gray in that format.
bool write_16bit_tiff(const std::string& path, uint16_t sample_format, uint16_t mid) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sample_format);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  uint16_t row[12];
  std::fill(std::begin(row), std::end(row), mid);
  bool ok = true;
  for (uint32_t y = 0; y < 4; ++y) ok = ok && TIFFWriteScanline(tif, row, y, 0) >= 0;
  TIFFClose(tif);
  return ok;
}

// default_cmyk.icc with each tag-table entry passed to `edit` (signature, offset, size: as the
// file holds them, big-endian).
std::vector<uint8_t> edited_cmyk_profile(const std::function<void(uint8_t* entry)>& edit) {
  std::vector<uint8_t> icc = read_file(kDemoCmykProfile);
  const uint32_t count = uint32_t(icc[128]) << 24 | uint32_t(icc[129]) << 16 | uint32_t(icc[130]) << 8 | icc[131];
  for (uint32_t i = 0; i < count; ++i) edit(&icc[132 + 12 * i]);
  return icc;
}

// An image as an interlaced PNG (libpng writes the passes).
bool write_interlaced_png(const std::string& path, const image_data& img) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                               PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, img.width, img.height, img.bits, kTypes[img.channels - 1], PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (img.bits == 16) png_set_swap(png);  // host order in memory
  png_set_interlace_handling(png);
  std::vector<png_bytep> rows(img.height);
  for (uint32_t y = 0; y < img.height; ++y) rows[y] = const_cast<png_bytep>(img.pixels.data() + y * img.row_bytes);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// The top-left corner of an image, `width` x `height`.
image_data corner(const image_data& img, uint32_t width, uint32_t height) {
  image_data c = img;
  c.width = width;
  c.height = height;
  c.row_bytes = size_t(width) * size_t(img.channels) * size_t(img.bits / 8);
  c.pixels.clear();
  for (uint32_t y = 0; y < height; ++y)
    c.pixels.insert(c.pixels.end(), img.pixels.begin() + y * img.row_bytes,
                    img.pixels.begin() + y * img.row_bytes + c.row_bytes);
  return c;
}

// An interlaced PNG reads as the rows it was written from, for images narrower and shorter
// than a pass's cell (passes without a pixel), at both depths, with and without alpha.
TEST_F(DemoProgram, InterlacedPngReadsAsItsRows) {
  const image_data alpha = read_image(kDemoImages[1]);
  const image_data room = read_image("/usr/share/libjxl-testdata/jxl/hdr_room.png");
  image_data gray = read_image(kDemoImages[3]);
  ASSERT_TRUE(alpha.error.empty() && room.error.empty() && gray.error.empty());
  ASSERT_EQ(gray.channels, 1);
  const image_data images[] = {
      alpha, room, gray, corner(alpha, 1, 1), corner(room, 3, 5), corner(gray, 7, 2), corner(alpha, 2, 9)};
  for (const image_data& img : images) {
    SCOPED_TRACE(std::to_string(img.width) + "x" + std::to_string(img.height) + ", " + std::to_string(img.bits) +
                 "-bit, " + std::to_string(img.channels) + " channels");
    ASSERT_TRUE(write_interlaced_png(dir + "/interlaced.png", img));
    const image_data back = read_image(dir + "/interlaced.png");
    ASSERT_TRUE(back.error.empty()) << back.error;
    EXPECT_EQ(back.width, img.width);
    EXPECT_EQ(back.channels, img.channels);
    EXPECT_TRUE(back.pixels == img.pixels);
  }
}

// Printer profiles that cannot take colours from the PCS, though their header says CMYK
// output: a CMYK-to-CMYK device link (LittleCMS's), default_cmyk.icc without its PCS-to-device
// tables, and default_cmyk.icc with its perceptual one placed past the end of the file.
const char* const kUnusablePrinterProfiles[] = {"link.icc", "input_only.icc", "b2a0_past_end.icc"};
void write_unusable_printer_profiles(const std::string& dir) {
  cmsHPROFILE cmyk = cmsOpenProfileFromFile(kDemoCmykProfile, "r");
  cmsHTRANSFORM t = cmsCreateTransform(cmyk, TYPE_CMYK_8, cmyk, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
  cmsHPROFILE link = cmsTransform2DeviceLink(t, 4.3, 0);
  ASSERT_TRUE(link && cmsSaveProfileToFile(link, (dir + "/link.icc").c_str()));
  cmsCloseProfile(link);
  cmsDeleteTransform(t);
  cmsCloseProfile(cmyk);
  write_bytes(dir + "/input_only.icc", edited_cmyk_profile([](uint8_t* e) {
                if (std::memcmp(e, "B2A", 3) == 0) std::memcpy(e, "zzz", 3);
              }));
  const size_t size = read_file(kDemoCmykProfile).size();
  write_bytes(dir + "/b2a0_past_end.icc", edited_cmyk_profile([size](uint8_t* e) {
                if (std::memcmp(e, "B2A0", 4) != 0) return;
                const uint32_t past = uint32_t(size) + 4096;
                for (int i = 0; i < 4; ++i) e[4 + i] = uint8_t(past >> (24 - 8 * i));
              }));
}

// Bad input as a careless user or a hostile file brings it: a refusal on one line (or the usage
// for a bad command), a non-zero exit, no output file nor its .part, the input untouched, and
// no more memory than a small image takes, whatever size a file declares.
TEST_F(DemoProgram, BadInputGivesAMessageAndNoOutput) {
  const std::vector<uint8_t> photo = read_file(kDemoImages[0]);
  ASSERT_FALSE(photo.empty());
  std::string error;
  image_data untagged = read_image(kDemoImages[0]);
  ASSERT_TRUE(untagged.error.empty()) << untagged.error;
  untagged.icc_profile.clear();
  ASSERT_TRUE(write_tiff(dir + "/untagged1.tif", untagged, &error)) << error;
  ASSERT_TRUE(write_tiff(dir + "/untagged2.tif", untagged, &error)) << error;
  {
    std::ofstream(dir + "/text.png") << "not an image";
    std::vector<uint8_t> png = photo;
    png.resize(png.size() / 2);
    write_bytes(dir + "/cut.png", png);
    std::vector<uint8_t> icc = read_file(kDemoCmykProfile);
    icc.resize(300);
    write_bytes(dir + "/cut.icc", icc);
    ASSERT_NO_FATAL_FAILURE(write_unusable_printer_profiles(dir));
    ASSERT_TRUE(write_16bit_tiff(dir + "/half.tif", SAMPLEFORMAT_IEEEFP, 0x3800));  // 0.5 as a half float
    ASSERT_TRUE(write_16bit_tiff(dir + "/signed.tif", SAMPLEFORMAT_INT, 0x4000));
    write_bytes(dir + "/huge_interlaced.png", png_declaring(20000, 20000, true));   // past the reader's cap
    write_bytes(dir + "/large_interlaced.png", png_declaring(16000, 16000, true));  // within it: 768 MB declared
    write_bytes(dir + "/large.png", png_declaring(16000, 16000, false));
    write_bytes(dir + "/large.tif", tiff_declaring(16000, 16000));
    write_bytes(dir + "/photo.png", photo);
    ASSERT_EQ(symlink((dir + "/photo.png").c_str(), (dir + "/link_to_photo.tif").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/a").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((dir + "/b").c_str(), 0777), 0);
    write_bytes(dir + "/a/photo.png", photo);
    write_bytes(dir + "/b/photo.png", photo);
  }
  const std::string out = dir + "/out.tif";
  const std::string batch = dir + "/batch";
  struct Case {
    std::vector<std::string> args;
    std::string message;  // in every line of the refusal
    int lines = 1;        // lines of the refusal; 0: a bad command, refused with the usage
    std::vector<std::string> absent = {};
  } cases[] = {
      {{dir + "/missing.png", "-o", out}, "cannot open"},
      {{dir + "/text.png", "-o", out}, "neither a PNG nor a TIFF"},
      {{dir + "/cut.png", "-o", out}, "damaged PNG (libpng: "},
      {{"--in-profile", dir + "/cut.icc", kDemoImages[0], "-o", out}, "input profile"},
      {{"--in-profile", "/dev/zero", kDemoImages[0], "-o", out}, "not an ICC profile (0 bytes declared)"},
      {{"--out-profile", dir + "/cut.icc", kDemoImages[0], "-o", out}, "ICC profile cut short"},
      {{"--out-profile", "/usr/share/color/icc/sRGB.icc", kDemoImages[0], "-o", out}, "not a CMYK profile"},
      {{"--out-profile", dir + "/link.icc", kDemoImages[0], "-o", out}, "colour management failed"},
      {{"--out-profile", dir + "/input_only.icc", kDemoImages[0], "-o", out}, "colour management failed"},
      {{"--out-profile", dir + "/b2a0_past_end.icc", kDemoImages[0], "-o", out}, "colour management failed"},
      // The ticket's cached converter for untagged images comes back without a set-up.
      {{"--out-profile", dir + "/link.icc", "--out", batch, dir + "/untagged1.tif", dir + "/untagged2.tif"},
       "colour management failed",
       2,
       {batch + "/untagged1_cmyk.tif", batch + "/untagged2_cmyk.tif"}},
      {{dir + "/half.tif", "-o", out}, "floating-point samples"},
      {{dir + "/signed.tif", "-o", out}, "signed samples"},
      {{dir + "/huge_interlaced.png", "-o", out}, "image too large"},
      {{dir + "/large_interlaced.png", "-o", out}, "(libpng: Not enough image data)"},
      {{dir + "/large.png", "-o", out}, "(libpng: Not enough image data)"},
      {{dir + "/large.tif", "-o", out}, "damaged TIFF (libtiff: "},
      {{dir + "/photo.png", "-o", dir + "/photo.png"}, "would replace the input"},
      {{dir + "/photo.png", "-o", dir + "/link_to_photo.tif"}, "would replace the input"},
      {{"--out", batch, dir + "/a/photo.png", dir + "/b/photo.png"},
       "would both be written to",
       1,
       {batch + "/photo_cmyk.tif"}},
      {{"--intent", "vivid", kDemoImages[0], "-o", out}, "unknown intent vivid", 0},
      {{kDemoImages[0], "-o"}, "-o needs a value", 0},
      {{kDemoImages[0], "--intent"}, "--intent needs a value", 0},
  };
  constexpr long kPeakKb = 256 * 1024;  // the faulty readers took the declared 768 MB and more
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const ProgramRun r = run_demo(c.args, dir);
    EXPECT_NE(r.status, 0) << r.err;
    if (c.lines == 0) {
      EXPECT_EQ(r.status, 2);
    }
    std::istringstream err(r.err);
    std::vector<std::string> lines;
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    if (c.lines == 0) {
      ASSERT_GE(lines.size(), 2u) << r.err;
      EXPECT_EQ(lines[0], "tav_demo: " + c.message);
      EXPECT_EQ(lines[1].rfind("usage: tav_demo", 0), 0u) << r.err;
    } else {
      EXPECT_EQ(lines.size(), size_t(c.lines)) << r.err;
      for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("tav_demo: ", 0), 0u) << line;
        EXPECT_NE(line.find(c.message), std::string::npos) << line;
      }
    }
    EXPECT_GT(r.max_rss_kb, 0);
    EXPECT_LT(r.max_rss_kb, kPeakKb);
    for (const std::string& path : c.absent) EXPECT_FALSE(exists(path)) << path;
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(out + ".part"));
    EXPECT_EQ(read_file(dir + "/photo.png"), photo);
  }
}

// LittleCMS's tificc refuses the printer profiles the driver refuses: it says it cannot link
// the profiles and converts nothing (it exits 0 all the same, leaving a TIFF without rows).
TEST_F(DemoProgram, TificcRefusesTheSamePrinterProfiles) {
  const image_data photo = read_image(kDemoImages[0]);
  std::string error;
  ASSERT_TRUE(write_tiff(dir + "/in.tif", photo, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(write_unusable_printer_profiles(dir));
  for (const char* profile : kUnusablePrinterProfiles) {
    SCOPED_TRACE(profile);
    const ProgramRun r =
        wait_for(spawn({"/usr/bin/tificc", "-o", dir + "/" + profile, dir + "/in.tif", dir + "/out.tif"}, dir), dir);
    EXPECT_NE(r.err.find("Couldn't link the profiles"), std::string::npos) << r.err;
  }
}

TEST_F(DemoProgram, HelpPrintsTheUsage) {
  const ProgramRun r = run_demo({"--help"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: tav_demo", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

// A signal while the output is being written leaves no file behind.  The image comes through a
// pipe the test fills: the driver has made its .part file and waits for rows.
TEST_F(DemoProgram, SignalLeavesNoPartFile) {
  const std::vector<uint8_t> photo = read_file(kDemoImages[0]);
  const std::string pipe = dir + "/photo.png", out = dir + "/out.tif";
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const pid_t pid = spawn(demo_command({pipe, "-o", out}), dir);
    ASSERT_GT(pid, 0);
    const int fd = open(pipe.c_str(), O_WRONLY);  // until the driver opens it
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, photo.data(), photo.size() / 2), ssize_t(photo.size() / 2));
    bool part = false;
    for (int i = 0; i < 1000 && !(part = exists(out + ".part")); ++i) usleep(10000);
    EXPECT_TRUE(part);
    kill(pid, sig);
    const ProgramRun r = wait_for(pid, dir);
    close(fd);
    EXPECT_EQ(r.signal, sig) << r.err;
    EXPECT_FALSE(exists(out + ".part"));
    EXPECT_FALSE(exists(out));
    unlink(pipe.c_str());
  }
}

}  // namespace
