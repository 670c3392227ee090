// Converts photographs to the printer's CMYK as a driver would, and writes each as a CMYK TIFF
// with the printer's profile embedded.
//
//   tav_demo [--engine BUNDLE] [--out FOLDER] [image.png ...]
//
// Without images it converts the photographs of demo_images.h.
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

int usage() {
  std::fprintf(stderr, "usage: tav_demo [--engine BUNDLE] [--out FOLDER] [image.png ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string engine = TAV_DEMO_ENGINE_BUNDLE, out = TAV_DEMO_OUTPUT_DIR;
  std::vector<std::string> images;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--engine") && i + 1 < argc)
      engine = argv[++i];
    else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
      out = argv[++i];
    else if (argv[i][0] == '-')
      return usage();
    else
      images.push_back(argv[i]);
  }
  if (images.empty()) images.assign(std::begin(kDemoImages), std::end(kDemoImages));
  if (mkdir(out.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "tav_demo: cannot make %s\n", out.c_str());
    return 1;
  }

  demo_driver driver;
  std::string error;
  if (!driver.start(engine, &error)) {
    std::fprintf(stderr, "tav_demo: %s\n", error.c_str());
    return 1;
  }
  const std::vector<uint8_t> output_profile = read_file(kDemoCmykProfile);
  std::printf("Render and output space: %s\n", kDemoCmykProfile);
  const bool post = driver.post_render_needed(&error);
  std::printf("Post-render step: %s\n\n", !error.empty() ? error.c_str() : post ? "converts" : "none (same space)");

  // "first" is the first conversion of the image, with the converter's set-up and, for a new
  // pair of profiles, the engine building its transform; "again" converts it once more, as a
  // driver does for the next band or page, through the cached transform.
  std::printf("%-42s %10s %4s %-8s %-6s %9s %9s %8s\n", "image", "size", "bits", "profile", "result", "first ms",
              "again ms", "Mpix/s");
  int failures = 0;
  double pixels = 0, convert_ms = 0;
  for (const std::string& path : images) {
    const png_image_data img = read_png(path);
    if (!img.error.empty()) {
      std::printf("%-42s %s\n", base_name(path).c_str(), img.error.c_str());
      ++failures;
      continue;
    }
    const demo_result r = driver.convert(img);
    const demo_result again = r.ok ? driver.convert(img) : demo_result{};
    if (r.ok && (!again.ok || again.pixels != r.pixels)) {
      std::printf("%-42s the second conversion differs: %s\n", base_name(path).c_str(), again.error.c_str());
      ++failures;
      continue;
    }
    if (!r.ok) {
      std::printf("%-42s %s\n", base_name(path).c_str(), r.error.c_str());
      ++failures;
      continue;
    }
    const std::string tiff = out + "/" + base_name(path) + "_cmyk.tif";
    std::string werr;
    if (!write_cmyk_tiff(tiff, r.pixels.data(), img.width, img.height, r.row_bytes, r.channels == 5, output_profile,
                         &werr)) {
      std::printf("%-42s %s\n", base_name(path).c_str(), werr.c_str());
      ++failures;
      continue;
    }
    const double mpix = double(img.width) * img.height / 1e6;
    pixels += mpix;
    convert_ms += again.convert_ms;
    char size[32];
    std::snprintf(size, sizeof size, "%ux%u", img.width, img.height);
    std::printf("%-42s %10s %4d %-8s %-6s %9.2f %9.2f %8.1f\n", base_name(path).c_str(), size, img.bits,
                r.embedded_profile ? "embedded" : (img.channels <= 2 ? "Gray.icc" : "sRGB.icc"),
                r.gray ? "gray" : "colour", r.setup_ms + r.convert_ms, again.setup_ms + again.convert_ms,
                again.convert_ms > 0 ? mpix / again.convert_ms * 1e3 : 0);
  }
  std::printf("\n%.1f Mpixels, converted again in %.1f ms; CMYK TIFFs in %s\n", pixels, convert_ms, out.c_str());
  return failures ? 1 : 0;
}
