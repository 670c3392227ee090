// Image files for the demonstration driver: PNG in (with its embedded ICC profile), CMYK
// TIFF out. Nothing here knows about colour management.
#ifndef IMAGE_IO_H
#define IMAGE_IO_H

#include <cstdint>
#include <string>
#include <vector>

struct png_image_data {
  uint32_t width = 0, height = 0;
  int channels = 0;  // 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA (palettes are expanded)
  int bits = 0;      // 8 or 16 (1, 2 and 4-bit gray are widened to 8)
  bool alpha = false;
  std::vector<uint8_t> pixels;  // rows top-down, samples interleaved, 16-bit in host order
  size_t row_bytes = 0;
  std::vector<uint8_t> icc_profile;  // the iCCP chunk's profile, empty when there is none
  std::string error;
};

// Reads a PNG file; on failure `error` says why and `pixels` is empty.
png_image_data read_png(const std::string& path);

// Writes 8-bit CMYK pixels, each followed by its (not premultiplied) alpha when `alpha` is set
// (rows top-down, `row_bytes` apart), as a TIFF with the output profile embedded; false with a
// message in `error` on failure.
bool write_cmyk_tiff(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height, size_t row_bytes,
                     bool alpha, const std::vector<uint8_t>& icc_profile, std::string* error);

// The bytes of a file, empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

#endif
