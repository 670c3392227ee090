#include "image_io.h"

#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct file_closer {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

std::vector<uint8_t> read_file(const std::string& path) {
  std::unique_ptr<FILE, file_closer> f(std::fopen(path.c_str(), "rb"));
  if (!f) return {};
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  return bytes;
}

png_image_data read_png(const std::string& path) {
  png_image_data img;
  std::unique_ptr<FILE, file_closer> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    img.error = "cannot open " + path;
    return img;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(&png, &info, nullptr);
    img.error = "out of memory";
    return img;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    img.pixels.clear();
    img.error = "not a readable PNG: " + path;
    return img;
  }
  png_init_io(png, f.get());
  png_read_info(png, info);
  const int color_type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);  // PNG stores 16-bit samples big-endian; the library takes host order
  png_read_update_info(png, info);

  png_charp name = nullptr;
  png_bytep profile = nullptr;
  png_uint_32 profile_len = 0;
  int compression = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_len) && profile)
    img.icc_profile.assign(profile, profile + profile_len);

  img.width = png_get_image_width(png, info);
  img.height = png_get_image_height(png, info);
  img.channels = png_get_channels(png, info);
  img.bits = png_get_bit_depth(png, info);
  img.alpha = img.channels == 2 || img.channels == 4;
  img.row_bytes = png_get_rowbytes(png, info);
  img.pixels.resize(img.row_bytes * img.height);
  std::vector<png_bytep> rows(img.height);
  for (uint32_t y = 0; y < img.height; y++) rows[y] = img.pixels.data() + y * img.row_bytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return img;
}

bool write_cmyk_tiff(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height, size_t row_bytes,
                     bool alpha, const std::vector<uint8_t>& icc_profile, std::string* error) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) {
    *error = "cannot write " + path;
    return false;
  }
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, alpha ? 5 : 4);
  if (alpha) {
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
  TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (!icc_profile.empty())
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc_profile.size()), icc_profile.data());
  bool ok = true;
  for (uint32_t y = 0; y < height && ok; y++)
    ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(pixels + y * row_bytes), y, 0) >= 0;
  TIFFClose(tif);
  if (!ok) *error = "writing " + path + " failed";
  return ok;
}
