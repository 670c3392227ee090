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
//   --help              the usage, on standard output
//
// An image without a profile is taken as sRGB (the library's analytical sRGB, which the engine
// matches as the library's matrix-shaper profile of it; gray images: Gray.icc).  Black point
// compensation is on: the library asks the engine for it on every conversion into the printer's
// profile, images without a profile included.
//
// Nothing is converted when an output would replace one of the input files, or when two
// images of a batch would be written to the same file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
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

constexpr const char* kUsage =
    "usage: tav_demo [--in-profile ICC] [--out-profile ICC] [--intent perceptual|relative|saturation|absolute]\n"
    "                [--keep-alpha] [--gray-detect] [--engine BUNDLE] (IMAGE -o OUTPUT.tif | [--out FOLDER] [IMAGE "
    "...])\n"
    "Converts PNG or TIFF images (8 or 16-bit gray or RGB, with or without alpha) to CMYK TIFFs for the printer\n"
    "profile (default /usr/share/color/icc/ghostscript/default_cmyk.icc); without images, the demonstration's\n"
    "photographs to FOLDER (default the build's demo/out).  --help prints this text.\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "tav_demo: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// A command the driver will not run, with its reason alone.
int refuse(const std::string& why) {
  std::fprintf(stderr, "tav_demo: %s\n", why.c_str());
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

// The same file under both names (links included); false when either does not exist.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// One image file through the driver to a CMYK TIFF, a band of rows at a time.
struct file_result {
  bool ok = false;
  std::string error, source, warning;
  uint32_t width = 0, height = 0;
  int bits = 0;
  bool gray = false;
  double convert_ms = 0;  // the converter's set-up and its conversion of every row
};

file_result convert_file(demo_driver& driver, const std::string& in, const std::string& out,
                         const demo_options& options) {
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
  // Bands of up to 64 rows and 8 MiB a side (at least a row), whatever the width.
  constexpr size_t kBandBytes = size_t(8) << 20;
  const uint32_t band = uint32_t(std::clamp<size_t>(kBandBytes / std::max(info.row_bytes, out_row), 1, 64));
  std::vector<uint8_t> src(info.row_bytes * band), dst(out_row * band);
  tiff_writer writer;
  if (!writer.open(out, info.width, info.height, conv.out_channels() == 5, driver.output_profile(), &f.error)) return f;
  for (uint32_t y = 0; y < info.height; y += band) {
    const uint32_t n = std::min(band, info.height - y);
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
  f.warning = reader.warning();
  f.gray = conv.gray();
  f.convert_ms = conv.setup_ms() + conv.convert_ms();
  f.ok = true;
  return f;
}

// convert_file, with a failed allocation (an image too large for this machine) as its error;
// the writer has removed its unfinished file by then.
file_result convert_file_or_report(demo_driver& driver, const std::string& in, const std::string& out,
                                   const demo_options& options) {
  try {
    return convert_file(driver, in, out, options);
  } catch (const std::bad_alloc&) {
    file_result f;
    f.error = "not enough memory to convert " + in;
    return f;
  }
}

int run(int argc, char** argv) {
  demo_job job;
  job.engine_bundle = TAV_DEMO_ENGINE_BUNDLE;
  demo_options options;
  std::string out_dir = TAV_DEMO_OUTPUT_DIR, out_file, in_profile;
  std::vector<std::string> images;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The options that take a value, and where each goes.
    std::string* value = a == "--engine"        ? &job.engine_bundle
                         : a == "--out"         ? &out_dir
                         : a == "-o"            ? &out_file
                         : a == "--in-profile"  ? &in_profile
                         : a == "--out-profile" ? &job.out_profile
                                                : nullptr;
    std::string intent;
    if (a == "--intent") value = &intent;
    if (value) {
      if (i + 1 == argc) return usage(a + " needs a value");
      *value = argv[++i];
      if (value == &intent && !intent_of(intent, &job.intent)) return usage("unknown intent " + intent);
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--keep-alpha") {
      options.keep_alpha = true;
    } else if (a == "--gray-detect") {
      options.gray_detect = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else {
      images.push_back(a);
    }
  }
  if (!out_file.empty() && images.size() != 1) return usage("-o takes exactly one image");
  const bool batch = out_file.empty();
  if (images.empty()) images.assign(std::begin(kDemoImages), std::end(kDemoImages));

  // Where each image goes; nothing is converted when an output would replace an input (its
  // .part file is written first, then renamed over it) or another image's output.
  std::vector<std::string> outputs;
  std::map<std::string, std::string> written_by;
  for (const std::string& path : images) {
    outputs.push_back(batch ? out_dir + "/" + base_name(path) + "_cmyk.tif" : out_file);
    const auto [at, fresh] = written_by.emplace(outputs.back(), path);
    if (!fresh) return refuse(at->second + " and " + path + " would both be written to " + outputs.back());
  }
  std::vector<std::string> inputs = images;
  inputs.push_back(job.out_profile);
  if (!in_profile.empty()) inputs.push_back(in_profile);
  for (const std::string& out : outputs)
    for (const std::string& in : inputs)
      if (same_file(out, in) || same_file(out + ".part", in))
        return refuse("the output " + out + " would replace the input " + in);

  if (!in_profile.empty()) {
    std::string why;
    options.in_profile = read_icc_file(in_profile, &why);
    if (options.in_profile.empty()) return refuse("input profile: " + why);
  }
  if (batch && mkdir(out_dir.c_str(), 0777) != 0 && errno != EEXIST) return refuse("cannot make " + out_dir);

  remove_unfinished_output_on_signals();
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
  std::vector<std::string> notes;
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string& path = images[i];
    const std::string name = base_name(path);
    const std::string& tiff = outputs[i];
    file_result f = convert_file_or_report(driver, path, tiff, options);
    // In the batch, each image goes through twice: the first time pays for the converter's
    // set-up and, for a new pair of profiles, the engine building its transform; the second
    // is what the next band or page costs.
    const file_result again = f.ok && batch ? convert_file_or_report(driver, path, tiff, options) : file_result{};
    if (f.ok && batch && !again.ok) f = again;
    if (!f.ok) {
      std::fprintf(stderr, "tav_demo: %s: %s\n", name.c_str(), f.error.c_str());
      ++failures;
      continue;
    }
    if (!f.warning.empty()) notes.push_back(name + ": libpng warning: " + f.warning + " (converted all the same)");
    const double mpix = double(f.width) * f.height / 1e6;
    const double ms = batch ? again.convert_ms : f.convert_ms;
    pixels += mpix;
    convert_ms += ms;
    if (batch) {
      const char* result = !options.gray_detect ? "-" : f.gray ? "gray" : "colour";
      char size[32];
      std::snprintf(size, sizeof size, "%ux%u", f.width, f.height);
      std::printf("%-42s %10s %4d %-15s %-6s %9.2f %9.2f %8.1f\n", name.c_str(), size, f.bits, f.source.c_str(), result,
                  f.convert_ms, again.convert_ms, ms > 0 ? mpix / ms * 1e3 : 0);
    } else {
      const char* result = !options.gray_detect ? "" : f.gray ? "gray (K alone), " : "colour (C, M or Y used), ";
      std::printf("%s: %ux%u, %d-bit, %s, %s%.2f ms set-up and conversion (%.1f Mpixel/s) -> %s\n", name.c_str(),
                  f.width, f.height, f.bits, f.source.c_str(), result, ms, ms > 0 ? mpix / ms * 1e3 : 0, tiff.c_str());
    }
  }
  if (batch) {
    std::printf("\n");
    if (options.gray_detect)
      std::printf(
          "result: the library's gray detection on the CMYK output: gray when every pixel uses K alone, colour\n"
          "when some pixel has C, M or Y.  A printer profile that builds neutrals from C, M and Y as well as K\n"
          "(default_cmyk.icc does) reports colour for a grayscale photograph.\n");
    for (const std::string& note : notes) std::printf("note: %s\n", note.c_str());
    std::printf("%.1f Mpixels, converted again in %.1f ms (%.1f Mpixel/s); CMYK TIFFs in %s\n", pixels, convert_ms,
                convert_ms > 0 ? pixels / convert_ms * 1e3 : 0, out_dir.c_str());
  } else {
    for (const std::string& note : notes) std::printf("note: %s\n", note.c_str());
  }
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tav_demo: out of memory\n");
    return 1;
  }
}
