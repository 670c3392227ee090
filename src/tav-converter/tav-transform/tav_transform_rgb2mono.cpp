// RGB-to-gray conversion by weights.
#include "tav-converter/tav-transform/tav_transform_rgb2mono.h"

#include <cstring>

#include "noncolorimetric/tnc_kernel.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_memory.h"

#define RGB2MONO_PATH "tav-kv/tav-converter/tav-transform/tav-transform-rgb2mono"

using tav_sample::Sample;
using tav_sample::Walk;
using tav_sample::with_depth;

namespace {

// Weights by mode, each the float nearest to its decimal value.
// clang-format off
constexpr float kWeights[TAV_RGB2MONO_MODES][3] = {
    /*   red       green     blue  */
    {0.21f,     0.72f,    0.07f},
    {0.3125f,   0.5625f,  0.125f},
    {0.33333f,  0.33334f, 0.33333f},
};
// clang-format on

// The weighted sum in single precision, in the order red, green, blue.
inline float weighted(const float* w, float r, float g, float b) {
  float sum = r * w[0];
  sum = sum + g * w[1];
  sum = sum + b * w[2];
  return sum;
}

// Gray of one pixel at depth D: codes rounded half up and saturated to the depth's codes (the
// weights of the defined modes keep full scale at full scale, and the bound makes sure of it);
// floats as summed.
template <int D>
uint32_t gray(const float* w, uint32_t r, uint32_t g, uint32_t b) {
  const float sum = weighted(w, static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
  return static_cast<uint32_t>(tnc::sat_d2i(static_cast<double>(sum) + 0.5, (1 << D) - 1));
}
inline float gray_f(const float* w, float r, float g, float b) { return weighted(w, r, g, b); }

// Gray (and alpha) of pixel j from its red, green and blue (and alpha) samples.
template <int D>
[[gnu::always_inline]] inline void pixel(const float* w, const uint8_t* const src[4], const int64_t s[4],
                                         uint8_t* const dst[2], const int64_t d[2], bool alpha) {
  using S = Sample<D>;
  const auto r = S::read(src[0], s[0]);
  const auto g = S::read(src[1], s[1]);
  const auto b = S::read(src[2], s[2]);
  const auto a = alpha ? S::read(src[3], s[3]) : decltype(r){};
  if constexpr (D == 32)
    S::write(dst[0], d[0], gray_f(w, r, g, b));
  else
    S::write(dst[0], d[0], gray<D>(w, r, g, b));
  if (alpha) S::write(dst[1], d[1], a);
}

// 8-bit rows of many pixels: the products by code are made once, the same single-precision
// products as each pixel's own, so the same sums.
void row8_by_products(const float w[3], const uint8_t* sp[4], const int64_t ss[4], uint8_t* dp[2], const int64_t ds[2],
                      bool alpha, int32_t pixels) {
  float prod[3][256];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) prod[c][v] = static_cast<float>(v) * w[c];
  for (int64_t j = 0; j < pixels; ++j) {
    float sum = prod[0][*sp[0]];
    sum = sum + prod[1][*sp[1]];
    sum = sum + prod[2][*sp[2]];
    const uint8_t a = alpha ? *sp[3] : 0;
    *dp[0] = static_cast<uint8_t>(tnc::sat_d2i(static_cast<double>(sum) + 0.5, 255));
    if (alpha) *dp[1] = a;
    for (int c = 0; c < 4; ++c) sp[c] += ss[c];
    for (int c = 0; c < 2; ++c) dp[c] += ds[c];
  }
}

// One row: pixel j's red, green and blue (and alpha) are read before its gray (and alpha) are
// written, so a target row inside the source row, at or before it, is safe.  Whole-byte
// samples that start on bytes move by byte pointers.
template <int D>
void row(const float* weights, const uint8_t* const src[4], const Walk s[4], uint8_t* const dst[2], const Walk d[2],
         bool alpha, int32_t pixels) {
  // A local copy: the stores of gray samples could otherwise alias the weights.
  const float w[3] = {weights[0], weights[1], weights[2]};
  int64_t bits = 0;
  for (int c = 0; c < 4; ++c) bits |= s[c].first | s[c].step;
  for (int c = 0; c < 2; ++c) bits |= d[c].first | d[c].step;
  if (D >= 8 && (bits & 7) == 0) {
    const uint8_t* sp[4];
    uint8_t* dp[2];
    int64_t ss[4], ds[2];
    for (int c = 0; c < 4; ++c) sp[c] = src[c] + s[c].first / 8, ss[c] = s[c].step / 8;
    for (int c = 0; c < 2; ++c) dp[c] = dst[c] + d[c].first / 8, ds[c] = d[c].step / 8;
    static constexpr int64_t zero[4] = {};
    if constexpr (D == 8) {
      if (pixels >= 256) return row8_by_products(w, sp, ss, dp, ds, alpha, pixels);
    }
    for (int64_t j = 0; j < pixels; ++j) {
      pixel<D>(w, sp, zero, dp, zero, alpha);
      for (int c = 0; c < 4; ++c) sp[c] += ss[c];
      for (int c = 0; c < 2; ++c) dp[c] += ds[c];
    }
    return;
  }
  for (int64_t j = 0; j < pixels; ++j) {
    const int64_t sj[4] = {s[0].at(j), s[1].at(j), s[2].at(j), s[3].at(j)};
    const int64_t dj[2] = {d[0].at(j), d[1].at(j)};
    pixel<D>(w, src, sj, dst, dj, alpha);
  }
}

bool run_row(int32_t depth, const float* w, const uint8_t* const src[4], const Walk s[4], uint8_t* const dst[2],
             const Walk d[2], bool alpha, int32_t pixels) {
  return with_depth(depth, [&](auto D) { row<D()>(w, src, s, dst, d, alpha, pixels); });
}

}  // namespace

extern "C" {

bool tav_rgb2mono_stage_csd(const CsdPointer* csd) {
  return csd && csd->cp_Csd && (csd->cp_Format & TAV_CS_FORMAT_MASK) == TAV_CS_FORMAT_RGB &&
         csd->cp_Csd->csd_NumBaseChans == 3;
}

void tav_transform_is_rgb2mono(const CsdPointer* src, const CsdPointer* dst, const CsdPointer* rgb2mono_csd,
                               uint8_t* flag) {
  if (!flag) return;
  *flag = tav_rgb2mono_stage_csd(rgb2mono_csd) && src && dst &&
                  (src->cp_Format & TAV_CS_FORMAT_MASK) == TAV_CS_FORMAT_RGB &&
                  (dst->cp_Format & TAV_CS_FORMAT_MASK) == TAV_CS_FORMAT_GRAY
              ? 1
              : 0;
}

bool tav_transform_rgb2mono_get_coef(uint32_t mode, float weights[3]) {
  if (mode >= TAV_RGB2MONO_MODES || !weights) return false;
  std::memcpy(weights, kWeights[mode], sizeof kWeights[mode]);
  return true;
}

bool tav_transform_create_rgb2mono(tav_cticket* ticket, const uint32_t modes[4], int32_t obj_type,
                                   transform_rgb2mono** out) {
  if (!ticket || !modes || !out) return false;
  uint32_t index = 0;
  if (!tav_special::object_index(ticket, obj_type, RGB2MONO_PATH, __LINE__,
                                 "Invalid object type for RGB to gray transform", &index))
    return false;
  // A mode without weights would make every pixel black: refused before anything is made.
  if (modes[index] >= TAV_RGB2MONO_MODES) {
    TAV_ERROR(ticket->err, 1, 3, RGB2MONO_PATH, "Invalid RGB to gray mode");
    return false;
  }
  auto* m = tav_special::new_record<transform_rgb2mono>(ticket, TAV_TRANSFORM_KIND_RGB_TO_GRAY, RGB2MONO_PATH, __LINE__,
                                                        "transform_rgb2mono could not be allocated");
  if (!m) return false;
  tav_transform_rgb2mono_get_coef(modes[index], m->weights);
  *out = m;
  return true;
}

void tav_transform_destroy_rgb2mono(tav_cticket* ticket, transform_rgb2mono* record) {
  tav_special::free_record(ticket, record);
}

bool tav_transform_rgb2mono_pixseq_scanline(const float weights[3], const uint8_t* src, uint8_t* dst, int32_t depth,
                                            int32_t pixels, uint8_t alpha) {
  if (!weights || !src || !dst) return false;
  const bool a = alpha != 0;
  const int64_t in = int64_t(a ? 4 : 3) * depth, out = int64_t(a ? 2 : 1) * depth;
  const uint8_t* const s[4] = {src, src, src, src};
  // Without alpha the alpha walks stand still: they are never read.
  const Walk sw[4] = {{0, in}, {depth, in}, {2 * depth, in}, a ? Walk{3 * depth, in} : Walk{0, 0}};
  uint8_t* const d[2] = {dst, dst};
  const Walk dw[2] = {{0, out}, a ? Walk{depth, out} : Walk{0, 0}};
  return run_row(depth, weights, s, sw, d, dw, a, pixels);
}

bool tav_transform_rgb2mono_pixseq_bitmap(const transform_rgb2mono* record, const uint8_t* src, uint8_t* dst,
                                          int32_t src_row_bytes, int32_t dst_row_bytes, int32_t width, int32_t rows,
                                          int32_t depth, uint8_t alpha) {
  if (!record || !src || !dst) return false;
  for (int64_t r = 0; r < rows; ++r)
    if (!tav_transform_rgb2mono_pixseq_scanline(record->weights, src + r * src_row_bytes, dst + r * dst_row_bytes,
                                                depth, width, alpha))
      return false;
  return true;
}

bool tav_transform_rgb2mono_planar_scanline(const float weights[3], uint8_t* const* src_planes,
                                            uint8_t* const* dst_planes, const int32_t* src_steps,
                                            const int32_t* dst_steps, int32_t depth, int32_t pixels, uint8_t alpha) {
  if (!weights || !src_planes || !dst_planes || !src_steps || !dst_steps) return false;
  const bool a = alpha != 0;
  const uint8_t* s[4] = {};
  Walk sw[4] = {};
  uint8_t* d[2] = {};
  Walk dw[2] = {};
  for (int c = 0; c < 3 + a; ++c) {
    if (!src_planes[c]) return false;
    s[c] = src_planes[c];
    sw[c] = Walk{0, src_steps[c]};
  }
  for (int c = 0; c < 1 + a; ++c) {
    if (!dst_planes[c]) return false;
    d[c] = dst_planes[c];
    dw[c] = Walk{0, dst_steps[c]};
  }
  return run_row(depth, weights, s, sw, d, dw, a, pixels);
}

bool tav_transform_rgb2mono_planar_bitmap(const transform_rgb2mono* record, uint8_t* const* src_planes,
                                          uint8_t* const* dst_planes, int32_t src_row_bytes, int32_t dst_row_bytes,
                                          const int32_t* src_steps, const int32_t* dst_steps, int32_t width,
                                          int32_t rows, int32_t depth, uint8_t alpha) {
  if (!record || !src_planes || !dst_planes) return false;
  const int ns = alpha ? 4 : 3, nd = alpha ? 2 : 1;
  uint8_t* s[4] = {};
  uint8_t* d[2] = {};
  for (int64_t r = 0; r < rows; ++r) {
    for (int c = 0; c < ns; ++c) s[c] = src_planes[c] ? src_planes[c] + r * src_row_bytes : nullptr;
    for (int c = 0; c < nd; ++c) d[c] = dst_planes[c] ? dst_planes[c] + r * dst_row_bytes : nullptr;
    if (!tav_transform_rgb2mono_planar_scanline(record->weights, s, d, src_steps, dst_steps, depth, width, alpha))
      return false;
  }
  return true;
}

}  // extern "C"
