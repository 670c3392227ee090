#include "image_io.h"

#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// libtiff reports through handlers; the driver reports through its own messages instead, with
// libtiff's last error text (one process-wide buffer: the driver reads one file at a time).
char g_tiff_error[256] = "";
void tiff_error_to_buffer(const char*, const char* format, va_list args) {
  std::vsnprintf(g_tiff_error, sizeof g_tiff_error, format, args);
}
void quiet(const char*, const char*, va_list) {}
void silence_libtiff() {
  TIFFSetErrorHandler(tiff_error_to_buffer);
  TIFFSetWarningHandler(quiet);
  g_tiff_error[0] = 0;
}
std::string with_tiff_text(const std::string& what) {
  return g_tiff_error[0] ? what + " (libtiff: " + g_tiff_error + ")" : what;
}

// The packed row size of a declared size within the caps; false, with the reason, otherwise.
// Checked before anything the size sets is allocated.
bool size_rows(image_info& info, const std::string& path, std::string* error) {
  if (info.width == 0 || info.height == 0 || info.width > kMaxImageSide || info.height > kMaxImageSide ||
      uint64_t(info.width) * info.height > kMaxImagePixels) {
    *error = "image too large or empty (" + std::to_string(info.width) + "x" + std::to_string(info.height) +
             "; at most " + std::to_string(kMaxImagePixels) + " pixels and " + std::to_string(kMaxImageSide) +
             " a side): " + path;
    return false;
  }
  info.row_bytes = size_t(info.width) * size_t(info.channels) * size_t(info.bits / 8);
  return true;
}

// libpng reports through these, on the reader's record, instead of writing to stderr: the first
// warning is kept for the driver's notes, an error's text for its one-line message.  Both are
// fixed buffers: nothing here may throw, since libpng's frames lie between them and the reader.
struct png_messages {
  char warning[256] = "";
  char error[256] = "";
};
void png_error_to_record(png_structp png, png_const_charp message) {
  auto* m = static_cast<png_messages*>(png_get_error_ptr(png));
  std::snprintf(m->error, sizeof m->error, "%s", message);
  png_longjmp(png, 1);
}
void png_warning_to_record(png_structp png, png_const_charp message) {
  auto* m = static_cast<png_messages*>(png_get_error_ptr(png));
  if (!m->warning[0]) std::snprintf(m->warning, sizeof m->warning, "%s", message);
}

// The .part file of the writer that is open, removed by the signal handler.  One writer at a
// time registers (the driver writes one file at a time).
std::atomic<const char*> g_unfinished{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read from a signal handler");

extern "C" void remove_unfinished_and_die(int sig) {
  if (const char* part = g_unfinished.exchange(nullptr)) unlink(part);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void remove_unfinished_output_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = remove_unfinished_and_die;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

std::vector<uint8_t> read_icc_file(const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot read " + path;
    return bytes;
  }
  // The header's first word is the profile's size: what is read follows it, never more, so a
  // device or an endless pipe given as a profile is refused from its first bytes.
  uint8_t header[128];
  const size_t got = std::fread(header, 1, sizeof header, f);
  const uint64_t size = got == sizeof header ? uint64_t(header[0]) << 24 | uint64_t(header[1]) << 16 |
                                                   uint64_t(header[2]) << 8 | header[3]
                                             : 0;
  if (size < sizeof header || size > kMaxIccBytes) {
    std::fclose(f);
    *error = "not an ICC profile (" + std::to_string(size) + " bytes declared): " + path;
    return bytes;
  }
  bytes.assign(header, header + sizeof header);
  uint8_t chunk[65536];
  size_t n;
  while (bytes.size() < size &&
         (n = std::fread(chunk, 1, std::min<uint64_t>(sizeof chunk, size - bytes.size()), f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  if (bytes.size() < size) {
    *error =
        "ICC profile cut short (" + std::to_string(bytes.size()) + " of " + std::to_string(size) + " bytes): " + path;
    bytes.clear();
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Reading.

struct image_reader::impl {
  image_info info;
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop png_info = nullptr;
  png_messages png_text;
  // An interlaced PNG, read at open: its rows are complete only after the last pass.  Each row
  // is allocated when the first pass that holds it arrives, so what is held follows the data
  // the file really carries, not the size it declares; a row is freed once it is handed out.
  std::vector<std::unique_ptr<uint8_t[]>> interlaced;
  std::unique_ptr<uint8_t[]> skipped;  // receives the rows libpng passes over in a pass
  TIFF* tiff = nullptr;
  uint32_t next = 0;

  ~impl() {
    if (png) png_destroy_read_struct(&png, &png_info, nullptr);
    if (file) std::fclose(file);
    if (tiff) TIFFClose(tiff);
  }

  // libpng's text after the driver's own, when it gave one.
  std::string with_png_text(const std::string& what) const {
    return png_text.error[0] ? what + " (libpng: " + png_text.error + ")" : what;
  }

  // The libpng calls, each function under its own jump buffer: a libpng error ends it with
  // false, its text in png_text.  No C++ object lives in these frames, which the jump leaves.
  int png_passes = 1;
  bool png_header() {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_sig_bytes(png, 8);  // read by open
    png_read_info(png, png_info);
    const int color_type = png_get_color_type(png, png_info);
    const int depth = png_get_bit_depth(png, png_info);
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, png_info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_swap(png);  // PNG stores 16-bit samples big-endian; the library takes host order
    png_passes = png_set_interlace_handling(png);
    png_read_update_info(png, png_info);
    return true;
  }
  // libpng takes every row of the image in every pass and writes only the rows the pass holds,
  // with the pass's pixels of each.
  bool png_interlaced_rows() {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < png_passes; ++pass)
      for (uint32_t y = 0; y < info.height; ++y) {
        uint8_t* row = skipped.get();
        if (PNG_ROW_IN_INTERLACE_PASS(y, pass) && PNG_PASS_COLS(info.width, pass) > 0) {
          if (!interlaced[y]) interlaced[y] = std::make_unique<uint8_t[]>(info.row_bytes);
          row = interlaced[y].get();
        }
        png_read_row(png, row, nullptr);
      }
    return true;
  }
  bool png_next_rows(uint8_t* dst, size_t stride, uint32_t rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (uint32_t i = 0; i < rows; ++i) png_read_row(png, dst + i * stride, nullptr);
    return true;
  }

  // The 8 signature bytes have been read already.
  bool open_png(const std::string& path, std::string* error) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &png_text, png_error_to_record, png_warning_to_record);
    png_info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !png_info) {
      *error = "out of memory";
      return false;
    }
    if (!png_header()) {
      *error = with_png_text("not a readable PNG: " + path);
      return false;
    }
    png_charp name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 profile_len = 0;
    int compression = 0;
    if (png_get_iCCP(png, png_info, &name, &compression, &profile, &profile_len) && profile)
      info.icc_profile.assign(profile, profile + profile_len);
    info.width = png_get_image_width(png, png_info);
    info.height = png_get_image_height(png, png_info);
    info.channels = png_get_channels(png, png_info);
    info.bits = png_get_bit_depth(png, png_info);
    info.alpha = info.channels == 2 || info.channels == 4;
    if (!size_rows(info, path, error)) return false;
    if (png_get_rowbytes(png, png_info) != info.row_bytes) {
      *error = "unsupported PNG: " + path;
      return false;
    }
    if (png_passes > 1) {
      interlaced.resize(info.height);
      skipped = std::make_unique<uint8_t[]>(info.row_bytes);
      if (!png_interlaced_rows()) {
        *error = with_png_text("not a readable PNG: " + path);
        return false;
      }
    }
    return true;
  }

  bool open_tiff(const std::string& path, std::string* error) {
    silence_libtiff();
    tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) {
      *error = with_tiff_text("not a readable TIFF: " + path);
      return false;
    }
    uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG, photometric = 0, extra_count = 0,
             sample_format = SAMPLEFORMAT_UINT;
    uint16_t* extra = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &info.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &info.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sample_format);
    info.cmyk = photometric == PHOTOMETRIC_SEPARATED;
    const int colours = photometric == PHOTOMETRIC_RGB          ? 3
                        : photometric == PHOTOMETRIC_MINISBLACK ? 1
                        : info.cmyk                             ? 4
                                                                : 0;
    if (!colours || (bps != 8 && bps != 16) || (info.cmyk && bps != 8) || planar != PLANARCONFIG_CONTIG ||
        TIFFIsTiled(tiff) || spp < colours || spp > colours + 1) {
      *error = "unsupported TIFF (8 or 16-bit gray or RGB, in strips, interleaved, at most an alpha): " + path;
      return false;
    }
    // Samples are read as unsigned integers; a float or signed image would convert as garbage.
    if (sample_format != SAMPLEFORMAT_UINT) {
      *error = std::string("unsupported TIFF (") +
               (sample_format == SAMPLEFORMAT_IEEEFP ? "floating-point"
                : sample_format == SAMPLEFORMAT_INT  ? "signed"
                                                     : "not unsigned integer") +
               " samples; 8 or 16-bit unsigned only): " + path;
      return false;
    }
    if (extra_count == 1 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA) {
      *error = "unsupported TIFF (premultiplied alpha): " + path;
      return false;
    }
    info.channels = spp;
    info.bits = bps;
    info.alpha = spp == colours + 1;
    if (!size_rows(info, path, error)) return false;
    if (uint64_t(TIFFScanlineSize64(tiff)) != info.row_bytes) {
      *error = "malformed TIFF: " + path;
      return false;
    }
    uint32_t icc_len = 0;
    void* icc = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc && icc_len)
      info.icc_profile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + icc_len);
    return true;
  }
};

image_reader::image_reader() : p_(std::make_unique<impl>()) {}
image_reader::~image_reader() = default;
const image_info& image_reader::info() const { return p_->info; }
std::string image_reader::warning() const { return p_->png_text.warning; }

bool image_reader::open(const std::string& path, std::string* error) {
  p_ = std::make_unique<impl>();
  p_->file = std::fopen(path.c_str(), "rb");
  if (!p_->file) {
    *error = "cannot open " + path;
    return false;
  }
  uint8_t magic[8] = {};
  const size_t n = std::fread(magic, 1, sizeof magic, p_->file);
  if (n == 8 && png_sig_cmp(magic, 0, 8) == 0) return p_->open_png(path, error);  // read on from here (a pipe too)
  std::fclose(p_->file);
  p_->file = nullptr;
  if (n >= 4 && ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M')))
    return p_->open_tiff(path, error);
  *error = "neither a PNG nor a TIFF: " + path;
  return false;
}

bool image_reader::read_rows(uint8_t* dst, size_t stride, uint32_t rows, std::string* error) {
  impl& p = *p_;
  if (rows > p.info.height - p.next) {
    *error = "read past the last row";
    return false;
  }
  bool ok = true;
  if (!p.interlaced.empty()) {
    for (uint32_t i = 0; i < rows && ok; ++i) {
      std::unique_ptr<uint8_t[]>& row = p.interlaced[p.next + i];
      if ((ok = row != nullptr)) std::memcpy(dst + i * stride, row.get(), p.info.row_bytes);
      row.reset();
    }
    if (!ok) *error = "damaged PNG (a row in no pass)";
  } else if (p.png) {
    ok = p.png_next_rows(dst, stride, rows);
    if (!ok) *error = p.with_png_text("damaged PNG");
  } else {
    for (uint32_t i = 0; i < rows && ok; ++i) ok = TIFFReadScanline(p.tiff, dst + i * stride, p.next + i, 0) >= 0;
    if (!ok) *error = with_tiff_text("damaged TIFF");
  }
  p.next += rows;
  return ok;
}

image_data read_image(const std::string& path) {
  image_data img;
  image_reader r;
  if (!r.open(path, &img.error)) return img;
  static_cast<image_info&>(img) = r.info();
  img.pixels.resize(img.row_bytes * img.height);
  if (!r.read_rows(img.pixels.data(), img.row_bytes, img.height, &img.error)) {
    img.error = path + ": " + img.error;
    img.pixels.clear();
  }
  return img;
}

image_data read_cmyk_tiff(const std::string& path) {
  image_data img = read_image(path);
  if (img.error.empty() && !img.cmyk) {
    img.pixels.clear();
    img.error = "not a CMYK TIFF: " + path;
  }
  return img;
}

// ---------------------------------------------------------------------------------------------
// Writing.

struct tiff_writer::impl {
  TIFF* tiff = nullptr;
  std::string path, part;
  uint32_t height = 0, next = 0;

  // The signal handler may remove the .part file from when it is made until it is renamed or
  // removed here; a handler that runs after either finds nothing to remove.
  void unfinished() { g_unfinished.store(part.c_str()); }
  void finished() {
    const char* mine = part.c_str();
    g_unfinished.compare_exchange_strong(mine, nullptr);
  }

  ~impl() {
    if (tiff) {
      TIFFClose(tiff);
      std::remove(part.c_str());
    }
    finished();
  }
};

tiff_writer::tiff_writer() : p_(std::make_unique<impl>()) {}
tiff_writer::~tiff_writer() = default;

bool tiff_writer::open(const std::string& path, uint32_t width, uint32_t height, bool alpha,
                       const std::vector<uint8_t>& icc_profile, std::string* error) {
  image_info info;
  info.width = width;
  info.height = height;
  info.channels = alpha ? 5 : 4;
  info.bits = 8;
  info.alpha = alpha;
  info.cmyk = true;
  info.icc_profile = icc_profile;
  return open(path, info, error);
}

bool tiff_writer::open(const std::string& path, const image_info& info, std::string* error) {
  silence_libtiff();
  p_ = std::make_unique<impl>();
  p_->path = path;
  p_->part = path + ".part";
  p_->height = info.height;
  p_->unfinished();
  TIFF* tif = p_->tiff = TIFFOpen(p_->part.c_str(), "w");
  if (!tif) {
    *error = "cannot write " + path;
    return false;
  }
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, info.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, info.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, info.channels);
  if (info.alpha) {
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, info.bits);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  const int colours = info.channels - (info.alpha ? 1 : 0);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               info.cmyk      ? PHOTOMETRIC_SEPARATED
               : colours == 1 ? PHOTOMETRIC_MINISBLACK
                              : PHOTOMETRIC_RGB);
  if (info.cmyk) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (!info.icc_profile.empty())
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(info.icc_profile.size()), info.icc_profile.data());
  return true;
}

bool tiff_writer::write_rows(const uint8_t* src, size_t stride, uint32_t rows, std::string* error) {
  impl& p = *p_;
  if (!p.tiff || rows > p.height - p.next) {
    *error = "written past the last row";
    return false;
  }
  for (uint32_t i = 0; i < rows; ++i, ++p.next)
    if (TIFFWriteScanline(p.tiff, const_cast<uint8_t*>(src + i * stride), p.next, 0) < 0) {
      *error = "writing " + p.path + " failed";
      return false;
    }
  return true;
}

bool tiff_writer::finish(std::string* error) {
  impl& p = *p_;
  bool ok = p.tiff && p.next == p.height && TIFFFlush(p.tiff) == 1;
  if (p.tiff) TIFFClose(p.tiff);
  p.tiff = nullptr;
  ok = ok && std::rename(p.part.c_str(), p.path.c_str()) == 0;
  if (!ok) {
    std::remove(p.part.c_str());
    *error = "writing " + p.path + " failed";
  }
  p.finished();
  return ok;
}

bool write_tiff(const std::string& path, const image_data& image, std::string* error) {
  tiff_writer w;
  return w.open(path, image, error) && w.write_rows(image.pixels.data(), image.row_bytes, image.height, error) &&
         w.finish(error);
}

bool write_cmyk_tiff(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height, size_t row_bytes,
                     bool alpha, const std::vector<uint8_t>& icc_profile, std::string* error) {
  tiff_writer w;
  return w.open(path, width, height, alpha, icc_profile, error) && w.write_rows(pixels, row_bytes, height, error) &&
         w.finish(error);
}
