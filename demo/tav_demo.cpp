// Converts photographs to the printer's CMYK as a driver would, and writes each as a CMYK TIFF
// with the printer's profile embedded.
//
//   tav_demo [options] IMAGE -o OUTPUT.tif     one PNG or TIFF to one CMYK TIFF
//   tav_demo [options] [--out FOLDER] [IMAGE ...]
//                                              each image to FOLDER/NAME_cmyk.tif (without
//                                              images: the photographs of demo_images.h)
// Options:
//   --in-profile ICC    the source profile, in place of the image's embedded one
//   --out-profile ICC   the printer's CMYK profile (default: ghostscript's default_cmyk.icc)
//   --intent NAME       perceptual (default), relative, saturation or absolute
//   --keep-alpha        keep the alpha as a fifth sample; without it the image is flattened
//                       onto white first
//   --gray-detect       report whether each image is gray
//   --engine BUNDLE     the engine bundle (default: the one built beside this program)
//
// An image without a profile is taken as sRGB (the library's analytical sRGB, which the engine
// matches as the library's matrix-shaper profile of it; gray images: Gray.icc).  Black point
// compensation is on: the library asks the engine for it on every conversion into the printer's
// profile, images without a profile included.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "demo_driver.h"
#include "demo_images.h"
#include "image_io.h"

namespace {

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

int usage(const char* why) {
  std::fprintf(stderr,
               "tav_demo: %s\nusage: tav_demo [--in-profile ICC] [--out-profile ICC] [--intent "
               "perceptual|relative|saturation|absolute] [--keep-alpha] [--gray-detect] [--engine BUNDLE] "
               "(IMAGE -o OUTPUT.tif | [--out FOLDER] [IMAGE ...])\n",
               why);
  return 2;
}

bool intent_of(const std::string& name, uint32_t* intent) {
  static const char* const names[] = {"perceptual", "relative", "saturation", "absolute"};
  for (uint32_t i = 0; i < 4; ++i)
    if (name == names[i]) {
      *intent = i;
      return true;
    }
  return false;
}

// One image file through the driver to a CMYK TIFF, a band of rows at a time.
struct file_result {
  bool ok = false;
  std::string error, source;
  uint32_t width = 0, height = 0;
  int bits = 0;
  bool gray = false;
  double convert_ms = 0;  // the converter's set-up and its conversion of every row
};

file_result convert_file(demo_driver& driver, const std::string& in, const std::string& out,
                         const demo_options& options) {
  constexpr uint32_t kBand = 64;
  file_result f;
  image_reader reader;
  if (!reader.open(in, &f.error)) return f;
  const image_info& info = reader.info();
  f.width = info.width;
  f.height = info.height;
  f.bits = info.bits;
  demo_conversion conv;
  if (!driver.begin(info, options, &conv)) {
    f.error = conv.error();
    return f;
  }
  f.source = conv.source();
  const size_t out_row = size_t(info.width) * size_t(conv.out_channels());
  std::vector<uint8_t> src(info.row_bytes * kBand), dst(out_row * kBand);
  tiff_writer writer;
  if (!writer.open(out, info.width, info.height, conv.out_channels() == 5, driver.output_profile(), &f.error)) return f;
  for (uint32_t y = 0; y < info.height; y += kBand) {
    const uint32_t n = std::min(kBand, info.height - y);
    if (!reader.read_rows(src.data(), info.row_bytes, n, &f.error)) {
      f.error = in + ": " + f.error;
      return f;
    }
    if (!conv.rows(src.data(), info.row_bytes, dst.data(), out_row, n)) {
      f.error = conv.error();
      return f;
    }
    if (!writer.write_rows(dst.data(), out_row, n, &f.error)) return f;
  }
  if (!writer.finish(&f.error)) return f;
  f.gray = conv.gray();
  f.convert_ms = conv.setup_ms() + conv.convert_ms();
  f.ok = true;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  demo_job job;
  job.engine_bundle = TAV_DEMO_ENGINE_BUNDLE;
  demo_options options;
  std::string out_dir = TAV_DEMO_OUTPUT_DIR, out_file, in_profile;
  std::vector<std::string> images;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--keep-alpha")
      options.keep_alpha = true;
    else if (a == "--gray-detect")
      options.gray_detect = true;
    else if (a == "--engine" && has_value)
      job.engine_bundle = argv[++i];
    else if (a == "--out" && has_value)
      out_dir = argv[++i];
    else if (a == "-o" && has_value)
      out_file = argv[++i];
    else if (a == "--in-profile" && has_value)
      in_profile = argv[++i];
    else if (a == "--out-profile" && has_value)
      job.out_profile = argv[++i];
    else if (a == "--intent" && has_value) {
      if (!intent_of(argv[++i], &job.intent)) return usage("unknown intent");
    } else if (!a.empty() && a[0] == '-')
      return usage(("unknown option " + a).c_str());
    else
      images.push_back(a);
  }
  if (!out_file.empty() && images.size() != 1) return usage("-o takes exactly one image");
  const bool batch = out_file.empty();
  if (images.empty()) images.assign(std::begin(kDemoImages), std::end(kDemoImages));
  if (!in_profile.empty()) {
    options.in_profile = read_file(in_profile);
    if (options.in_profile.empty()) {
      std::fprintf(stderr, "tav_demo: cannot read %s\n", in_profile.c_str());
      return 1;
    }
  }
  if (batch && mkdir(out_dir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "tav_demo: cannot make %s\n", out_dir.c_str());
    return 1;
  }

  demo_driver driver;
  std::string error;
  if (!driver.start(job, &error)) {
    std::fprintf(stderr, "tav_demo: %s\n", error.c_str());
    return 1;
  }
  if (batch) {
    std::printf("Render and output space: %s\n\n", job.out_profile.c_str());
    std::printf("%-42s %10s %4s %-15s %-6s %9s %9s %8s\n", "image", "size", "bits", "source", "result", "first ms",
                "again ms", "Mpix/s");
  }
  int failures = 0;
  double pixels = 0, convert_ms = 0;
  for (const std::string& path : images) {
    const std::string name = base_name(path);
    const std::string tiff = batch ? out_dir + "/" + name + "_cmyk.tif" : out_file;
    file_result f = convert_file(driver, path, tiff, options);
    // In the batch, each image goes through twice: the first time pays for the converter's
    // set-up and, for a new pair of profiles, the engine building its transform; the second
    // is what the next band or page costs.
    const file_result again = f.ok && batch ? convert_file(driver, path, tiff, options) : file_result{};
    if (f.ok && batch && !again.ok) f = again;
    if (!f.ok) {
      std::fprintf(stderr, "tav_demo: %s: %s\n", name.c_str(), f.error.c_str());
      ++failures;
      continue;
    }
    const double mpix = double(f.width) * f.height / 1e6;
    const double ms = batch ? again.convert_ms : f.convert_ms;
    pixels += mpix;
    convert_ms += ms;
    const char* result = !options.gray_detect ? "-" : f.gray ? "gray" : "colour";
    if (batch) {
      char size[32];
      std::snprintf(size, sizeof size, "%ux%u", f.width, f.height);
      std::printf("%-42s %10s %4d %-15s %-6s %9.2f %9.2f %8.1f\n", name.c_str(), size, f.bits, f.source.c_str(), result,
                  f.convert_ms, again.convert_ms, ms > 0 ? mpix / ms * 1e3 : 0);
    } else {
      std::printf("%s: %ux%u, %d-bit, %s, %s, %.2f ms set-up and conversion (%.1f Mpixel/s) -> %s\n", name.c_str(),
                  f.width, f.height, f.bits, f.source.c_str(), result, ms, ms > 0 ? mpix / ms * 1e3 : 0, tiff.c_str());
    }
  }
  if (batch)
    std::printf("\n%.1f Mpixels, converted again in %.1f ms (%.1f Mpixel/s); CMYK TIFFs in %s\n", pixels, convert_ms,
                convert_ms > 0 ? pixels / convert_ms * 1e3 : 0, out_dir.c_str());
  return failures ? 1 : 0;
}
