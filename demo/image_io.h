// Image files for the demonstration driver: PNG or TIFF in (with the embedded ICC profile),
// CMYK TIFF out.  Nothing here knows about colour management.
#ifndef IMAGE_IO_H
#define IMAGE_IO_H

#include <cstdint>
#include <string>
#include <vector>

struct image_data {
  uint32_t width = 0, height = 0;
  int channels = 0;  // 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA (palettes are expanded)
  int bits = 0;      // 8 or 16 (1, 2 and 4-bit gray PNGs are widened to 8)
  bool alpha = false;
  std::vector<uint8_t> pixels;  // rows top-down, samples interleaved, 16-bit in host order
  size_t row_bytes = 0;
  std::vector<uint8_t> icc_profile;  // the embedded profile, empty when there is none
  std::string error;
};

// Reads a PNG or a TIFF (told apart by their first bytes).  TIFFs must be 8 or 16-bit gray or
// RGB, pixel-interleaved, with at most one extra sample (taken as the alpha, not
// premultiplied).  On failure `error` says why and `pixels` is empty.
image_data read_image(const std::string& path);
image_data read_png(const std::string& path);
image_data read_tiff(const std::string& path);

// 8-bit CMYK pixels, each followed by its alpha (not premultiplied) when `alpha` is set, rows
// top-down `row_bytes` apart, as a TIFF with the output profile embedded.  The file appears
// whole or not at all: it is written beside `path` and renamed into place.  False with a
// message in `error` on failure.
bool write_cmyk_tiff(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height, size_t row_bytes,
                     bool alpha, const std::vector<uint8_t>& icc_profile, std::string* error);

// A CMYK TIFF as write_cmyk_tiff writes it (4 or 5 samples of 8 bits): pixels, channels
// (in `channels`) and the embedded profile.
image_data read_cmyk_tiff(const std::string& path);

// The bytes of a file, empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

#endif
