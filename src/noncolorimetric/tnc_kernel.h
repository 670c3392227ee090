// The pixel kernel template library shared by every kernel family.
//
// A kernel call is resolved once into a plan: load and store stages for the sample
// layout of each side, an alpha stage and a format stage for the working depth. The
// frame then walks the rows, and each row in chunks of up to kChunk pixels: it loads a
// chunk into per-channel working arrays (swapping and widening on the way), runs the
// alpha and format stages over the chunk, and narrows, swaps and stores it. Every stage
// is a tight loop reached through a pointer chosen before the first row, so no pixel
// pays for a switch or an indirect call.
//
// A chunk is read whole before any of it is written, and chunks follow the walk order
// (forwards, or backwards from the last pixel of the last row), so any overlap that the
// pixel-by-pixel walk tolerates is tolerated here as well.
//
// Kernels with fixed codes fill the same plan with their own codes (and may swap in a
// fused stage of their own); kernels that keep any number of channels set both channel
// counts to their count, put the alpha in row `count` (the alpha_row members) and use
// the same load, store and alpha stages with no format stage.
#ifndef NONCOLORIMETRIC_TNC_KERNEL_H
#define NONCOLORIMETRIC_TNC_KERNEL_H

#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "noncolorimetric/tnc.h"

namespace tnc {

constexpr int kChunk = 256;

// The one float to integer conversion of the library's pixel paths: NaN gives 0, then
// the value is clamped to 0..max, then truncated toward zero. A plain cast of NaN, an
// infinity or a value beyond the integer range is undefined. Written as selects so that
// loops over it vectorise.
inline int32_t sat_f2i(float x, int32_t max) {
  const float m = static_cast<float>(max);
  float t = x > 0.0f ? x : 0.0f;  // a NaN fails the comparison
  t = t < m ? t : m;
  return static_cast<int32_t>(t);
}
inline int32_t sat_d2i(double x, int32_t max) {
  const double m = static_cast<double>(max);
  double t = x > 0.0 ? x : 0.0;
  t = t < m ? t : m;
  return static_cast<int32_t>(t);
}
inline int32_t clamp_i(int32_t v, int32_t max) { return v < 0 ? 0 : v > max ? max : v; }

// Exact constants of the narrowing and level arithmetic.
constexpr float kF2U8 = 255.999969482421875f;  // 256 - 2^-15
constexpr float kF2U16 = 65535.9921875f;       // 65536 - 2^-7

inline uint16_t bswap16(uint32_t v) { return static_cast<uint16_t>(((v & 0xffu) << 8) | ((v >> 8) & 0xffu)); }

// The working buffer of a chunk: one row of kChunk values per channel. Standard kernels
// keep colour channels in rows 0..3 and the alpha in row kAlphaRow; kernels that keep
// more channels (up to kRows values a pixel) put the alpha in the row after the last
// colour and say so through the contexts' alpha_row. Interleaved stages read or write
// whole pixels (sample j of a pixel in row j, the alpha sample in the alpha row); planar
// stages one row per plane.
constexpr int kAlphaRow = 4;
constexpr int kRows = 16;

// One side of a call, as the load and store stages see it.
struct IoCtx {
  int bits = 8;  // sample bits (packed sides: 1, 2 or 4)
  int nsp = 1;   // samples per pixel (interleaved)
  int ns = 1;    // colour samples per pixel; an alpha sample follows them
  bool alpha = false;
  int alpha_row = kAlphaRow;
  int64_t bit_off = 0;             // bit offset of each row's first sample (packed interleaved)
  const int32_t* scale = nullptr;  // packed source widened by table; null keeps the value
  int shift = 0;                   // packed target: integer working value >> shift
  float fscale = 1.0f;             // packed source into float: divisor; float into packed: factor
  int32_t max = 0;                 // packed target maximum
};

template <class T>
using PixLoadFn = void (*)(const uint8_t* row, int64_t first, int n, const IoCtx&, T* w);
template <class T>
using PixStoreFn = void (*)(uint8_t* row, int64_t first, int n, const IoCtx&, const T* w);
// Converts n samples of a whole-pixel run straight from source to target bytes, through
// a chunk-sized buffer so that the chunk is read whole before it is written. With
// `stream` the target bytes bypass the cache: the rectangle is far larger than the cache
// and its first rows would be gone before anyone read them back.
// `src_bit_off` is the start bit of a packed source row.
using DirectFn = void (*)(const uint8_t* srow, uint8_t* drow, int64_t first, int n, bool stream, int64_t src_bit_off);

// Target sizes from which direct runs stream their stores.
constexpr int64_t kStreamBytes = int64_t(16) << 20;

template <class T>
using PlaLoadFn = void (*)(const uint8_t* row, int64_t first, int n, const IoCtx&, int64_t step_bits, int32_t bit_off,
                           T* out);
template <class T>
using PlaStoreFn = void (*)(uint8_t* row, int64_t first, int n, const IoCtx&, int64_t step_bits, int32_t bit_off,
                            const T* in);

// Working-depth kinds of the integer stages (they pick the UCR table rows).
enum WorkKind { kW8 = 0, kW16 = 1, kWSub = 2 };

struct AlphaCtx {
  int32_t max = 255;  // working maximum (integer work)
  int widx = 3;       // working depth index (packed work reads the sub-byte tables)
  int alpha_row = kAlphaRow;
};

struct FmtCtx {
  int32_t max = 255;  // integer working maximum
  int widx = 3;       // working depth index 0..4
  int wbits = 8;      // working bits
  float w0 = 0.3f, w1 = 0.59f, w2 = 0.11f;
  int32_t level_u = 0;  // integer level removal, max - u
  float level = 0.0f;   // float work
  const uint8_t* bt = nullptr;
  const uint16_t* wt = nullptr;
  tnc_ucr_fn ufn = nullptr, bfn = nullptr;
};

// Alpha stages change colour rows 0..nch-1 by the alpha row, or set the alpha row.
template <class T>
using AlphaFn = void (*)(T* w, int nch, int n, const AlphaCtx&);
// Format stages turn source channel rows into target channel rows in place.
template <class T>
using FmtFn = void (*)(T* w, int n, const FmtCtx&);

// The format codes with a stage of their own; the copies have none, and TNC_FC_SWAP_4 runs
// the TNC_FC_SWAP_3 stage (the fourth channel stays where it is).
#define TNC_FORMAT_STAGES(X) \
  X(1)                       \
  X(2)                       \
  X(3)                       \
  X(4)                       \
  X(5) X(6) X(7) X(8) X(9) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25)

// Stage pickers: null means the stage leaves the values as they are.
AlphaFn<int32_t> pick_alpha_int(int alpha_conv, WorkKind kind);
AlphaFn<float> pick_alpha_float(int alpha_conv);
FmtFn<int32_t> pick_format_int(int format_conv, WorkKind kind);
FmtFn<float> pick_format_float(int format_conv);

// Fills the format context from the call's records: only the members the code reads.
void fill_format_ctx(FmtCtx& fc, int format_conv, const tav_ucr_t* ucr, const float* weights, bool float_work);

// A fused stage of 8-bit work: converts the n whole pixels from `first` on of a row
// straight from source to target bytes, the format and alpha codes fixed by the stage.
// The pixels are read whole before any target byte is written; `back` says the walk
// runs backwards, which the order of calls out of the stage follows.
using FusedFn = void (*)(const uint8_t* srow, uint8_t* drow, int64_t first, int n, bool stream, bool back,
                         const FmtCtx& fc);
// The same for planes: `srows` and `drows` hold each plane's row (colour planes, then
// the alpha), `sstep` and `dstep` each side's byte step.
using PlaFusedFn = void (*)(const uint8_t* const* srows, uint8_t* const* drows, int64_t sstep, int64_t dstep,
                            int64_t first, int n, bool back, const FmtCtx& fc);

// The vector paths of 8-bit work, where the processor has them: a fused stage for the
// format and alpha codes, or null. set_vector_paths(false) leaves every kernel on its
// scalar twin (tests and benchmarks compare the two).
FusedFn vector_fused8(int format_conv, int alpha_conv);
void set_vector_paths(bool on);
bool vector_paths();

template <class T>
struct Plan {
  int ns = 1, nd = 1;           // colour channels
  bool src_alpha = false;       // the source pixel carries an alpha sample
  bool need_src_alpha = false;  // the conversion reads it
  bool dst_alpha = false;
  int alpha_row = kAlphaRow;
  int sbits = 8, dbits = 8;    // sample bits of each side (float 32)
  int64_t src_pixel_bits = 8;  // interleaved pixel sizes (the walk test)
  int64_t dst_pixel_bits = 8;
  int units_per_pixel = 1;  // > 1: whole pixels move as a run of single samples
  bool flat = false;
  DirectFn direct = nullptr;  // set when no alpha or format stage runs on byte-class sides
  FusedFn fused = nullptr;    // set when one fused stage does the whole pixel
  PlaFusedFn pfused = nullptr;
  PixLoadFn<T> pload = nullptr;
  PixStoreFn<T> pstore = nullptr;
  PlaLoadFn<T> lload = nullptr;
  PlaStoreFn<T> lstore = nullptr;
  AlphaFn<T> alpha = nullptr;
  FmtFn<T> fmt = nullptr;
  IoCtx src, dst;
  AlphaCtx ac;
  FmtCtx fc;
};

struct PixArgs {
  uint8_t *src, *dst;
  int64_t src_row_bytes, dst_row_bytes;
  int32_t src_bit_offset, dst_bit_offset;
  int32_t width, height;
};

struct PlaArgs {
  uint8_t* const* src_planes;
  uint8_t* const* dst_planes;
  int64_t src_row_bytes, dst_row_bytes;
  const int32_t *src_bit_offsets, *dst_bit_offsets;
  int64_t src_step_bits, dst_step_bits;
  int32_t width, height;
};

template <class T>
void run_pix(const PixArgs& a, const Plan<T>& p);
template <class T>
void run_pla(const PlaArgs& a, const Plan<T>& p);

// The common head of every plan: channel counts and alpha presence from the codes, the
// alpha and format stages for the working depth.
template <class T>
void plan_codes(Plan<T>& p, int format_conv, int alpha_conv, const tav_ucr_t* ucr, const float* weights,
                int work_bits) {
  p.ns = tnc_num_format_chans_from_conv[format_conv][0];
  p.nd = tnc_num_format_chans_from_conv[format_conv][1];
  p.src_alpha = tnc_has_alpha_from_conv[alpha_conv][0] != 0;
  p.dst_alpha = tnc_has_alpha_from_conv[alpha_conv][1] != 0;
  p.need_src_alpha = p.src_alpha && alpha_conv != TNC_AC_DROP;
  if constexpr (std::is_floating_point_v<T>) {
    p.alpha = pick_alpha_float(alpha_conv);
    p.fmt = pick_format_float(format_conv);
    fill_format_ctx(p.fc, format_conv, ucr, weights, true);
  } else {
    const WorkKind kind = work_bits == 8 ? kW8 : work_bits == 16 ? kW16 : kWSub;
    p.ac.max = (1 << work_bits) - 1;
    p.ac.widx = tnc_depth_index_from_value[work_bits];
    p.fc.max = p.ac.max;
    p.fc.widx = p.ac.widx;
    p.fc.wbits = work_bits;
    p.alpha = pick_alpha_int(alpha_conv, kind);
    p.fmt = pick_format_int(format_conv, kind);
    fill_format_ctx(p.fc, format_conv, ucr, weights, false);
  }
  // Copies with the alpha absent or carried unchanged move whole pixels as samples.
  p.flat = (format_conv == TNC_FC_COPY_1 || format_conv == TNC_FC_COPY_3 || format_conv == TNC_FC_COPY_4) &&
           (alpha_conv == TNC_AC_NONE || alpha_conv == TNC_AC_COPY);
}

}  // namespace tnc

#endif
