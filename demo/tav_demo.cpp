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
// An image without a profile is taken as sRGB (the library's analytical sRGB; gray images:
// Gray.icc).  Black point compensation is on: the library asks the engine for it on every
// profile-to-profile conversion (the analytical sRGB black is zero already, and is matched
// without it).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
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
    // "first" is the first conversion of the image, with the converter's set-up and, for a new
    // pair of profiles, the engine building its transform; "again" converts it once more, as a
    // driver does for the next band or page, through the cached transform.
    std::printf("%-42s %10s %4s %-15s %-6s %9s %9s %8s\n", "image", "size", "bits", "source", "result", "first ms",
                "again ms", "Mpix/s");
  }
  int failures = 0;
  double pixels = 0, convert_ms = 0;
  for (const std::string& path : images) {
    const std::string name = base_name(path);
    const image_data img = read_image(path);
    demo_result r = img.error.empty() ? driver.convert(img, options) : demo_result{};
    if (!img.error.empty()) r.error = img.error;
    demo_result again;
    if (r.ok && batch) {
      again = driver.convert(img, options);
      if (!again.ok || again.pixels != r.pixels) {
        r.ok = false;
        r.error = "the second conversion differs " + again.error;
      }
    }
    const std::string tiff = batch ? out_dir + "/" + name + "_cmyk.tif" : out_file;
    if (r.ok && !write_cmyk_tiff(tiff, r.pixels.data(), img.width, img.height, r.row_bytes, r.channels == 5,
                                 driver.output_profile(), &r.error))
      r.ok = false;
    if (!r.ok) {
      std::fprintf(stderr, "tav_demo: %s: %s\n", name.c_str(), r.error.c_str());
      ++failures;
      continue;
    }
    const double mpix = double(img.width) * img.height / 1e6;
    const double ms = batch ? again.convert_ms : r.convert_ms;
    pixels += mpix;
    convert_ms += ms;
    const char* result = !options.gray_detect ? "-" : r.gray ? "gray" : "colour";
    if (batch) {
      char size[32];
      std::snprintf(size, sizeof size, "%ux%u", img.width, img.height);
      std::printf("%-42s %10s %4d %-15s %-6s %9.2f %9.2f %8.1f\n", name.c_str(), size, img.bits, r.source.c_str(),
                  result, r.setup_ms + r.convert_ms, again.setup_ms + again.convert_ms, ms > 0 ? mpix / ms * 1e3 : 0);
    } else {
      std::printf("%s: %ux%u, %d-bit, %s, %s, %.2f ms set-up, %.2f ms conversion (%.1f Mpixel/s) -> %s\n", name.c_str(),
                  img.width, img.height, img.bits, r.source.c_str(), result, r.setup_ms, ms,
                  ms > 0 ? mpix / ms * 1e3 : 0, tiff.c_str());
    }
  }
  if (batch)
    std::printf("\n%.1f Mpixels, converted again in %.1f ms (%.1f Mpixel/s); CMYK TIFFs in %s\n", pixels, convert_ms,
                convert_ms > 0 ? pixels / convert_ms * 1e3 : 0, out_dir.c_str());
  return failures ? 1 : 0;
}
