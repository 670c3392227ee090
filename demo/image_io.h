// Image files for the demonstration driver: PNG or TIFF in (with the embedded ICC profile),
// CMYK TIFF out, band by band as a rendering pipeline hands rows over, or whole.  Nothing here
// knows about colour management.
#ifndef IMAGE_IO_H
#define IMAGE_IO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The largest image the reader takes, refused from its declared size before anything is
// allocated: 2^28 pixels (16384 x 16384), and 1000000 pixels a side (libpng's own limit).
inline constexpr uint64_t kMaxImagePixels = uint64_t(1) << 28;
inline constexpr uint32_t kMaxImageSide = 1000000;
// The largest ICC profile read_icc_file reads.
inline constexpr uint64_t kMaxIccBytes = uint64_t(256) << 20;

struct image_info {
  uint32_t width = 0, height = 0;
  int channels = 0;  // 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA (palettes are expanded); CMYK: 4 or 5
  int bits = 0;      // 8 or 16 (1, 2 and 4-bit gray PNGs are widened to 8)
  bool alpha = false;
  bool cmyk = false;                 // a CMYK TIFF (8-bit, as tiff_writer writes them)
  size_t row_bytes = 0;              // a packed row
  std::vector<uint8_t> icc_profile;  // the embedded profile, empty when there is none
};

// A whole image: rows top-down, samples interleaved, 16-bit in host order.
struct image_data : image_info {
  std::vector<uint8_t> pixels;
  std::string error;  // set, with no pixels, when the file could not be read
};

// Reads a PNG or a TIFF (told apart by their first bytes) from the top row down.  TIFFs must be
// 8 or 16-bit unsigned gray or RGB (or 8-bit CMYK), in strips, pixel-interleaved, with at most
// one extra sample (taken as the alpha, not premultiplied).  A PNG may come through a pipe.
// What is held at once is a band of rows, except for an interlaced PNG, whose rows are held
// as its data arrives; a failed allocation throws std::bad_alloc.
class image_reader {
 public:
  image_reader();
  ~image_reader();
  image_reader(const image_reader&) = delete;
  image_reader& operator=(const image_reader&) = delete;

  bool open(const std::string& path, std::string* error);
  const image_info& info() const;
  // The next `rows` rows, `stride` bytes apart.
  bool read_rows(uint8_t* dst, size_t stride, uint32_t rows, std::string* error);
  // The first warning of the file's decoder (libpng) so far, empty when none: the image reads,
  // but something in the file is not as its format says.
  std::string warning() const;

 private:
  struct impl;
  std::unique_ptr<impl> p_;
};

// Writes rows as an LZW-compressed TIFF with a profile embedded: 8-bit CMYK, each pixel followed
// by its alpha (not premultiplied) when `alpha` is set.  The file appears whole or not at all:
// it is written beside its path (PATH.part) and renamed into place by finish; a writer dropped
// before finish leaves nothing behind, nor does a signal once
// remove_unfinished_output_on_signals has run.
class tiff_writer {
 public:
  tiff_writer();
  ~tiff_writer();
  tiff_writer(const tiff_writer&) = delete;
  tiff_writer& operator=(const tiff_writer&) = delete;

  bool open(const std::string& path, uint32_t width, uint32_t height, bool alpha,
            const std::vector<uint8_t>& icc_profile, std::string* error);
  // Any image that image_reader reads (gray, RGB or CMYK, 8 or 16-bit, alpha) in place of CMYK.
  bool open(const std::string& path, const image_info& info, std::string* error);
  bool write_rows(const uint8_t* src, size_t stride, uint32_t rows, std::string* error);
  bool finish(std::string* error);

 private:
  struct impl;
  std::unique_ptr<impl> p_;
};

// The whole image; on failure `error` says why and `pixels` is empty.
image_data read_image(const std::string& path);

// A whole image in one go, as it is (see tiff_writer).
bool write_tiff(const std::string& path, const image_data& image, std::string* error);

// A whole CMYK image in one go (see tiff_writer).
bool write_cmyk_tiff(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height, size_t row_bytes,
                     bool alpha, const std::vector<uint8_t>& icc_profile, std::string* error);

// A CMYK TIFF as tiff_writer writes it (4 or 5 samples of 8 bits).
image_data read_cmyk_tiff(const std::string& path);

// SIGINT, SIGTERM and SIGHUP remove the .part file of the writer that is open, then end the
// process as the signal does.
void remove_unfinished_output_on_signals();

// The bytes of a file, empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

// An ICC profile's file: as many bytes as its header declares (128 to kMaxIccBytes), read
// whole.  Empty, with the reason, when the header is not that of a profile or the file ends
// first.
std::vector<uint8_t> read_icc_file(const std::string& path, std::string* error);

#endif
