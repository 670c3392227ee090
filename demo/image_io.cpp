#include "image_io.h"

#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace {

struct file_closer {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
struct tiff_closer {
  void operator()(TIFF* t) const {
    if (t) TIFFClose(t);
  }
};
using tiff_ptr = std::unique_ptr<TIFF, tiff_closer>;

// libtiff reports through handlers; the driver reports through its own messages instead.
void quiet(const char*, const char*, va_list) {}
void silence_libtiff() {
  TIFFSetErrorHandler(quiet);
  TIFFSetWarningHandler(quiet);
}

image_data failed(const std::string& why) {
  image_data img;
  img.error = why;
  return img;
}

// Sizes the pixel buffer; false for an image too large to hold.
bool size_pixels(image_data& img) {
  const uint64_t row = uint64_t(img.width) * uint64_t(img.channels) * uint64_t(img.bits / 8);
  const uint64_t total = row * img.height;
  if (img.width == 0 || img.height == 0 || row > uint64_t(std::numeric_limits<int32_t>::max()) ||
      total > (uint64_t(1) << 34))
    return false;
  img.row_bytes = size_t(row);
  img.pixels.resize(size_t(total));
  return true;
}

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

image_data read_image(const std::string& path) {
  std::unique_ptr<FILE, file_closer> f(std::fopen(path.c_str(), "rb"));
  if (!f) return failed("cannot open " + path);
  uint8_t magic[8] = {};
  const size_t n = std::fread(magic, 1, sizeof magic, f.get());
  if (n == 8 && png_sig_cmp(magic, 0, 8) == 0) return read_png(path);
  if (n >= 4 && ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M'))) return read_tiff(path);
  return failed("neither a PNG nor a TIFF: " + path);
}

image_data read_png(const std::string& path) {
  image_data img;
  std::unique_ptr<FILE, file_closer> f(std::fopen(path.c_str(), "rb"));
  if (!f) return failed("cannot open " + path);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(&png, &info, nullptr);
    return failed("out of memory");
  }
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return failed("not a readable PNG: " + path);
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
  if (!size_pixels(img) || png_get_rowbytes(png, info) != img.row_bytes) {
    png_destroy_read_struct(&png, &info, nullptr);
    return failed("image too large: " + path);
  }
  rows.resize(img.height);
  for (uint32_t y = 0; y < img.height; y++) rows[y] = img.pixels.data() + y * img.row_bytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return img;
}

image_data read_tiff(const std::string& path) {
  silence_libtiff();
  tiff_ptr tif(TIFFOpen(path.c_str(), "r"));
  if (!tif) return failed("not a readable TIFF: " + path);
  uint32_t w = 0, h = 0;
  uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG, photometric = 0, extra_count = 0;
  uint16_t* extra = nullptr;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  const int colours = photometric == PHOTOMETRIC_RGB ? 3 : photometric == PHOTOMETRIC_MINISBLACK ? 1 : 0;
  if (!colours || (bps != 8 && bps != 16) || planar != PLANARCONFIG_CONTIG || spp < colours || spp > colours + 1)
    return failed("unsupported TIFF (8 or 16-bit gray or RGB, interleaved, at most an alpha): " + path);
  if (extra_count == 1 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA)
    return failed("unsupported TIFF (premultiplied alpha): " + path);

  image_data img;
  img.width = w;
  img.height = h;
  img.channels = spp;
  img.bits = bps;
  img.alpha = spp == colours + 1;
  if (!size_pixels(img) || uint64_t(TIFFScanlineSize64(tif.get())) != img.row_bytes)
    return failed("image too large or malformed: " + path);
  uint32_t icc_len = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc && icc_len)
    img.icc_profile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + icc_len);
  for (uint32_t y = 0; y < h; y++)
    if (TIFFReadScanline(tif.get(), img.pixels.data() + y * img.row_bytes, y, 0) < 0)
      return failed("damaged TIFF: " + path);
  return img;
}

bool write_cmyk_tiff(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height, size_t row_bytes,
                     bool alpha, const std::vector<uint8_t>& icc_profile, std::string* error) {
  silence_libtiff();
  const std::string part = path + ".part";
  TIFF* tif = TIFFOpen(part.c_str(), "w");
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
  ok = TIFFFlush(tif) == 1 && ok;
  TIFFClose(tif);
  if (ok && std::rename(part.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    std::remove(part.c_str());
    *error = "writing " + path + " failed";
  }
  return ok;
}

image_data read_cmyk_tiff(const std::string& path) {
  silence_libtiff();
  tiff_ptr tif(TIFFOpen(path.c_str(), "r"));
  if (!tif) return failed("not a readable TIFF: " + path);
  uint32_t w = 0, h = 0;
  uint16_t spp = 0, bps = 0, photometric = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  if (photometric != PHOTOMETRIC_SEPARATED || bps != 8 || (spp != 4 && spp != 5))
    return failed("not an 8-bit CMYK TIFF: " + path);
  image_data img;
  img.width = w;
  img.height = h;
  img.channels = spp;
  img.bits = 8;
  img.alpha = spp == 5;
  if (!size_pixels(img)) return failed("image too large: " + path);
  uint32_t icc_len = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc && icc_len)
    img.icc_profile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + icc_len);
  for (uint32_t y = 0; y < h; y++)
    if (TIFFReadScanline(tif.get(), img.pixels.data() + y * img.row_bytes, y, 0) < 0)
      return failed("damaged TIFF: " + path);
  return img;
}
