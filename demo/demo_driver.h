// The demonstration driver: what a printer driver's rendering pipeline does with the library
// for photographs.  It starts an instance with the engine bundle and sets up one colour ticket
// for the job: an analytical sRGB input for RGB images without a profile, a gray profile for
// gray images without one, and the printer's CMYK profile as render and output space.  Each
// image is converted to the render space scanline by scanline, through its own embedded
// profile (or the one the user names) when there is one.  Every call goes through the caller
// tables that start-up fills, against the public headers only, as a driver makes it.
#ifndef DEMO_DRIVER_H
#define DEMO_DRIVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image_io.h"

// The job's default profiles (Debian packages icc-profiles-free and libgs-common).
inline constexpr const char* kDemoGrayProfile = "/usr/share/color/icc/Gray.icc";
inline constexpr const char* kDemoCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

struct demo_job {
  std::string engine_bundle;                   // the engine's NAME.cmm folder
  std::string out_profile = kDemoCmykProfile;  // the printer's CMYK profile
  uint32_t intent = 0;                         // 0 perceptual, 1 relative, 2 saturation, 3 absolute colorimetric
};

struct demo_options {
  std::vector<uint8_t> in_profile;  // replaces the image's embedded profile when not empty
  bool keep_alpha = false;          // carry the alpha into the output; else flatten onto white first
  bool gray_detect = false;         // ask the converter whether the image is gray
};

// One image in the render space: 8-bit CMYK, then the alpha when it was kept.
struct demo_result {
  bool ok = false;
  std::string error;            // the library's text with its codes, or the driver's own reason
  std::vector<uint8_t> pixels;  // rows top-down
  size_t row_bytes = 0;
  int channels = 0;    // 4, or 5 with the alpha
  bool gray = false;   // gray detection found only neutral pixels (with gray_detect)
  std::string source;  // the source space: "embedded", "given", "analytical sRGB" or "Gray.icc"
  double setup_ms = 0, convert_ms = 0;
};

class demo_driver {
 public:
  demo_driver();
  ~demo_driver();
  demo_driver(const demo_driver&) = delete;
  demo_driver& operator=(const demo_driver&) = delete;

  // Starts the instance and makes the job's ticket.  False with the reason in `error`.
  bool start(const demo_job& job, std::string* error);

  // Converts an image read by read_image to the render space.
  demo_result convert(const image_data& image, const demo_options& options);

  // The output profile's bytes, for embedding in the output file.
  const std::vector<uint8_t>& output_profile() const;

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// An image flattened onto white: the alpha is dropped and each colour sample c of alpha a
// (not premultiplied, maximum m) becomes (c a + m (m - a) + m / 2) / m.
image_data flatten_onto_white(const image_data& image);

#endif
