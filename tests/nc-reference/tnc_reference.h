// A plain per-pixel reference model of the non-colorimetric pixel kernels.
//
// Written for clarity, not speed: every sample is read on its own, turned into a
// working value, run through the alpha and format steps one pixel at a time and
// written back on its own. Nothing here shares code with src/noncolorimetric/; the
// differential test runs both over the same rectangles and compares the bytes.
//
// Policy the model encodes on top of the plain arithmetic:
//  * every float to integer conversion saturates: NaN gives 0, then the value is
//    clamped to the target range, then truncated (or rounded where stated);
//  * RGB to gray with caller weights and under-colour removal by tables or
//    functions clamp to 0..max at integer working depths instead of wrapping, and
//    under-colour removal by tables or functions keeps its inks to 0.0..1.0 in float;
//  * a width or height of 0 touches no memory;
//  * an n-channel pixel of more than kMaxValues values, alpha included, converts nothing.
#ifndef TNC_REFERENCE_H
#define TNC_REFERENCE_H

#include <cstddef>
#include <cstdint>

namespace tncr {

// Depth indices and their classes.
enum { kDepth1 = 0, kDepth2 = 1, kDepth4 = 2, kDepth8 = 3, kDepth16 = 4, kDepthFloat = 5 };
enum { kClassSub = 0, kClass8 = 1, kClass16 = 2, kClassFloat = 3 };

// Alpha conversion codes.
enum { kAcNone = 0, kAcAdd, kAcDrop, kAcCopy, kAcPremulDrop, kAcPremul, kAcUnpremulDrop, kAcUnpremul };

// Under-colour removal methods.
enum { kUcrLevel = 0, kUcrTable8 = 1, kUcrTable16 = 2, kUcrFunc = 3 };

// The model's own form of the under-colour removal record; the test maps the
// library's record onto it field by field.
struct Ucr {
  int32_t method = kUcrLevel;
  float level = 0.0f;
  const uint8_t* byte_table = nullptr;   // 256 pairs (ucr, black)
  const uint16_t* word_table = nullptr;  // 65536 pairs (ucr, black)
  float (*ucr_fn)(float) = nullptr;
  float (*black_fn)(float) = nullptr;
};

// The platform tables the 8-bit and 16-bit unpremultiply read. Their contents belong
// to the platform library; the model only indexes them as the kernels must.
struct PlatformTables {
  const uint8_t* alpha_div_8 = nullptr;    // [a * 256 + v]
  const uint32_t* inverse = nullptr;       // [a]
  const uint16_t* inverse_frac = nullptr;  // [a]
};

// Tables filled by the rule the rest of the library uses for its own depths:
// maximum at alpha 0 and for v >= a, otherwise the nearest integer; the reciprocal
// tables hold the integer part and the truncated 16-bit fraction of 65535 * 65536 / a.
const PlatformTables& model_platform_tables();

// Everything a kernel reads besides the pixel addresses.
struct Codes {
  int32_t src_depth = kDepth8;
  int32_t dst_depth = kDepth8;
  int32_t format_conv = 0;
  int32_t alpha_conv = 0;
  int32_t src_byte_swap = 0;
  int32_t dst_byte_swap = 0;
  const Ucr* ucr = nullptr;
  const float* weights = nullptr;
  PlatformTables tables{};
  // -1: a standard kernel, whose channels follow the format code. 0 or more: an
  // n-channel kernel with that many colour channels on both sides (format code and byte
  // swaps unused).
  int32_t channel_count = -1;
};

// ---- small facts -------------------------------------------------------------
int depth_bits(int depth_index);  // 1, 2, 4, 8, 16, 32
int depth_class(int depth_index);
int bit_depth_code(int src_depth, int dst_depth);  // 4 * class(src) + class(dst)
int src_channels(int format_conv);
int dst_channels(int format_conv);
bool src_has_alpha(int alpha_conv);
bool dst_has_alpha(int alpha_conv);

// The mask of an n-bit field at bit position p (0 = most significant), clipped at bit 0.
uint8_t bitmask(int n, int p);
// Rescaling of packed values: exact v * (2^t - 1) / (2^s - 1) when t >= s, else v >> (s - t).
int32_t bit_scale(int s_bits, int t_bits, int32_t v);
int32_t bit_premul(int bits, int32_t a, int32_t v);
int32_t bit_unpremul(int bits, int32_t a, int32_t v);

// Saturating float to integer: NaN -> 0, <= 0 -> 0, >= max -> max, else truncation.
int32_t sat_trunc(double x, int32_t max);

// ---- one pixel ---------------------------------------------------------------
// A pixel as stored: raw sample codes of colour channels 0..3 and the alpha (index 4)
// exactly as they lie in memory (16-bit samples before any byte swap, floats as
// their bit pattern).
struct RawPixel {
  uint32_t s[5] = {0, 0, 0, 0, 0};
};

// The per-pixel steps: byte swap, widen, alpha, format, narrow, byte swap.
RawPixel convert_pixel(const Codes& codes, const RawPixel& in);

// The format conversions alone, at an integer working depth of `bits` bits
// (1, 2, 4, 8 or 16) or in float. `c` holds the source colour values in channel order.
void format_int(int format_conv, int bits, const int32_t c[4], int32_t o[4], const Ucr* ucr, const float* weights);
void format_float(int format_conv, const float c[4], float o[4], const Ucr* ucr, const float* weights);

// ---- rectangles --------------------------------------------------------------
// The pixel-interleaved frame: the same arguments as a kernel. `dst` null = in place.
// With codes.channel_count 0 or more, the frame of that n-channel kernel.
void run_pix(uint8_t* src, uint8_t* dst, int32_t src_row_bytes, int32_t dst_row_bytes, int32_t src_bit_offset,
             int32_t dst_bit_offset, const Codes& codes, int32_t width, int32_t height);

// The planar frame. `dst_planes` null = in place (the target planes are `src_planes`).
void run_pla(uint8_t* const* src_planes, uint8_t* const* dst_planes, int32_t src_row_bytes, int32_t dst_row_bytes,
             const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets, int32_t src_step_bits,
             int32_t dst_step_bits, const Codes& codes, int32_t width, int32_t height);

// Whether the frame walks backwards for these layouts (the wider-target overlap test).
bool pix_walks_backwards(const uint8_t* src, const uint8_t* dst, int32_t src_row_bytes, int32_t dst_row_bytes,
                         int32_t src_bit_offset, int32_t dst_bit_offset, const Codes& codes, int32_t width,
                         int32_t height);
bool pla_walks_backwards(const uint8_t* src0, const uint8_t* dst0, int32_t src_row_bytes, int32_t dst_row_bytes,
                         int32_t src_bit_offset0, int32_t dst_bit_offset0, int32_t src_step_bits, int32_t dst_step_bits,
                         const Codes& codes, int32_t width, int32_t height);

// ---- n-channel kernels ---------------------------------------------------------
// Values of one pixel, alpha included, that an n-channel kernel converts at the most; a
// call beyond that converts nothing.
constexpr int kMaxValues = 16;

// Samples of a stored pixel on each side: the colour channels and the alpha, if any.
int src_samples(const Codes& codes);
int dst_samples(const Codes& codes);

// One n-channel pixel: `in` holds the colour samples and then the source alpha as stored,
// `out` receives the target samples the same way (dst_samples(codes) of them).
void convert_nchan_pixel(const Codes& codes, const uint32_t* in, uint32_t* out);

// ---- single colours ------------------------------------------------------------
// A colour value as the model sees it: bits 1..16 (codes) or 32 (floats, held as their
// bit patterns), the alpha in s[0] and colour channels 0..3 in s[1..4]. `count` counts
// the alpha when there is one.
struct Color {
  int count = 0;
  int bits = 8;
  bool has_alpha = false;
  uint32_t s[5] = {0, 0, 0, 0, 0};
};

// Formats 0..6: RGB, BGR, GRAY, CMYK, YMCK, K and none (no colour channel). A pair with
// a format of none converts the alpha alone. `rgb_to_mono` reads RGB and writes GRAY with
// `weights`, whatever the formats say.
struct ColorArgs {
  int src_format = 0, dst_format = 0;
  bool src_premul = false, dst_premul = false, dst_alpha = false;
  int dst_bits = 8;
  const Ucr* ucr = nullptr;        // for RGB to CMYK or YMCK
  const float* weights = nullptr;  // rgb_to_mono only; otherwise 0.3, 0.59 and 0.11
  bool rgb_to_mono = false;
};

// One colour: values above the colour's bits taken as its maximum, odd bit counts widened
// by bit replication to 8 or 16 bits, converted at 8 or 16 bits (float for 32), narrowed
// by a right shift. The result's slots beyond its values are 0. False for bit counts
// outside 1..16 and 32 or formats outside 0..6.
bool convert_color(const ColorArgs& args, const Color& in, Color* out);

}  // namespace tncr

#endif
