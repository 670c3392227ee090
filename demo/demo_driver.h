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

class demo_driver;
struct tav_converter;

// One image's conversion, band by band from the top: its converter lives as long as it does.
class demo_conversion {
 public:
  demo_conversion() = default;
  ~demo_conversion();
  demo_conversion(const demo_conversion&) = delete;
  demo_conversion& operator=(const demo_conversion&) = delete;

  // `rows` source rows of the image given to begin (packed as image_info describes, `src_stride`
  // bytes apart) to rows of out_channels() 8-bit samples, `dst_stride` bytes apart.
  bool rows(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride, uint32_t rows);

  int out_channels() const { return out_channels_; }
  const std::string& source() const { return source_; }
  const std::string& error() const { return error_; }
  bool gray() const { return gray_ && gray_test_; }  // every row so far tested gray
  double setup_ms() const { return setup_ms_; }
  double convert_ms() const { return convert_ms_; }

 private:
  friend class demo_driver;
  demo_driver* driver_ = nullptr;
  tav_converter* converter_ = nullptr;
  image_info in_;
  bool flatten_ = false;
  std::vector<uint8_t> flat_;  // a band flattened onto white
  int out_channels_ = 0;
  uint8_t gray_test_ = 0;
  bool gray_ = true;
  std::string source_, error_;
  double setup_ms_ = 0, convert_ms_ = 0;
};

class demo_driver {
 public:
  demo_driver();
  ~demo_driver();
  demo_driver(const demo_driver&) = delete;
  demo_driver& operator=(const demo_driver&) = delete;

  // Starts the instance and makes the job's ticket.  False with the reason in `error`.
  bool start(const demo_job& job, std::string* error);

  // Sets up the conversion of an image described by `info` (its converter to the render
  // space).  False with the reason in the conversion's error().
  bool begin(const image_info& info, const demo_options& options, demo_conversion* conversion);

  // Converts a whole image read by read_image.
  demo_result convert(const image_data& image, const demo_options& options);

  // The output profile's bytes, for embedding in the output file.
  const std::vector<uint8_t>& output_profile() const;

 private:
  friend class demo_conversion;
  struct state;
  std::unique_ptr<state> s_;
};

// Flattens `width` pixels onto white: the alpha is dropped and each colour sample c of alpha a
// (not premultiplied, maximum m) becomes (c a + m (m - a) + m / 2) / m.  `channels` counts the
// alpha; 8 or 16-bit samples.
void flatten_onto_white(const uint8_t* src, uint8_t* dst, uint32_t width, int channels, int bits);

// The whole image flattened onto white.
image_data flatten_onto_white(const image_data& image);

#endif
