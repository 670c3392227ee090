// The demonstration driver: what a printer driver's rendering pipeline does with the library
// for photographs.  It starts an instance with the engine bundle, sets up one colour ticket
// for the job (sRGB and gray inputs, the printer's CMYK profile as render and output space),
// and converts each image to the render space: through the image's own embedded profile when
// it carries one, else through the ticket's input space of its family.  Every call goes through
// the caller tables that start-up fills, as a driver makes it.
#ifndef DEMO_DRIVER_H
#define DEMO_DRIVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image_io.h"

// The job's profiles (Debian packages icc-profiles-free and libgs-common).
inline constexpr const char* kDemoRgbProfile = "/usr/share/color/icc/sRGB.icc";
inline constexpr const char* kDemoGrayProfile = "/usr/share/color/icc/Gray.icc";
inline constexpr const char* kDemoCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// One image in the render space: 8-bit CMYK, then the alpha when the image has one.
struct demo_result {
  bool ok = false;
  std::string error;
  std::vector<uint8_t> pixels;  // rows top-down
  size_t row_bytes = 0;
  int channels = 0;               // 4, or 5 with the alpha
  bool gray = false;              // the converter's gray detection found only neutral pixels
  bool embedded_profile = false;  // converted through the image's own profile
  bool identical = false;         // the library needed no conversion (the pixels were copied)
  double setup_ms = 0, convert_ms = 0;
};

class demo_driver {
 public:
  demo_driver();
  ~demo_driver();
  demo_driver(const demo_driver&) = delete;
  demo_driver& operator=(const demo_driver&) = delete;

  // Starts the instance on the engine bundle at `engine_bundle` (a NAME.cmm folder) and makes
  // the job's ticket.  False with the reason in `error`.
  bool start(const std::string& engine_bundle, std::string* error);

  // Converts an image read by read_png to the render space, gray detection on.
  demo_result convert(const png_image_data& image);

  // Whether the job's post-render step (render space to output space) needs a conversion.
  bool post_render_needed(std::string* error);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

#endif
