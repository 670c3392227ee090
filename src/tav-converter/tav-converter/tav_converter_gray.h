/* Gray detection and gray adjustment of single pixels, for the bitmap roads of a converter.
 *
 * A converter can tell its caller whether a converted bitmap is gray (gray detection) and can
 * force pixels whose source is neutral to come out exactly neutral (gray preservation).  The
 * bitmap roads run these routines over the destination pixels of each run.
 *
 * Pixels: the colour samples of the format first (1 for gray and K, 3 for RGB, CMY and Lab, 4
 * for CMYK and CMY-as-CMYK), then the extra (named) channels; the alpha sample is never looked
 * at.  Depths 1, 2, 4 (packed from the most significant bit of a byte), 8, 16 (host order) and
 * 32 (float).  Any other format or depth is not tested and not adjusted.
 *
 * Gray results: 0 not tested, 1 gray, 2 colour found.  The tests only ever write 2; they never
 * lower the result.  A pixel is colour when (T the threshold on the depth's code scale,
 * trunc(threshold x (2^bits - 1)) saturated to the codes; floats use the threshold itself):
 *   gray, K        an extra sample is not zero (floats: above 1.53e-5);
 *   RGB, CMY       a pairwise difference of the three samples is above T, or an extra is set;
 *   CMYK           cyan, magenta or yellow is above T (black is not examined), or an extra;
 *   Lab            a* or b* lies more than T from neutral, or an extra is set.
 * Neutral a* and b* are the library's own Lab encoding of 0, (a* + 128) / 255: 128 at 8 bits,
 * 0x8080 at 16, 128/255 in float, and the 8-bit code shifted right at 4, 2 and 1 bits (8, 2
 * and 1).  XYZ and other formats are never tested. */
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_GRAY_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_GRAY_H

#include <stdint.h>

#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Neutral a* and b* of a sub-byte Lab pixel, by bits a sample: 1 at 1 bit, 2 at 2, 8 at 4, 0
 * elsewhere. */
TAV_EXPORT extern const int32_t half_limit_lut[12];

/* Tests one pixel-interleaved pixel whose first sample starts at bit `bit_offset` (0..7) of
 * `pixel`; sets *gray_result to 2 when the pixel is colour, else leaves it. */
TAV_EXPORT void tav_pixseq_pixel_gray_detect(const uint8_t* pixel, int32_t bit_offset, int32_t extra_chans,
                                             int32_t format, int32_t bits, int32_t* gray_result, float threshold);
/* The planar form: planes[c] points at the pixel's sample of channel c (colour channels, then
 * extra channels), at bit bit_offsets[c] of that byte. */
TAV_EXPORT void tav_planar_pixel_gray_detect(const uint8_t* const* planes, const int32_t* bit_offsets,
                                             int32_t extra_chans, int32_t format, int32_t bits, int32_t* gray_result,
                                             float threshold);
/* Rewrites one pixel-interleaved pixel in place as the neutral colour nearest to it: RGB and
 * CMY take the mean of their three samples (integers: the sum divided by 3, truncated), CMYK
 * clears cyan, magenta and yellow, Lab takes the neutral a* and b*.  Gray, K, XYZ and other
 * formats, extra channels and alpha are left as they are; packed samples keep the other bits
 * of their bytes. */
TAV_EXPORT void tav_pixseq_pixel_gray_adj(uint8_t* pixel, int32_t bit_offset, int32_t format, int32_t bits);
/* Tests `count` packed (1, 2 or 4-bit) extra samples that start `skip_chans` samples after the
 * pixel's first sample: the first sample that is not zero sets *gray_result to 2. */
TAV_EXPORT void tav_gray_detect_pixseq_pixel_named_chans_sub_byte(const uint8_t* pixel, int32_t bit_offset,
                                                                  int32_t bits, int32_t skip_chans, int32_t count,
                                                                  int32_t* gray_result);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cmath>
#include <type_traits>

#include "noncolorimetric/tnc_kernel.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tuvo/tbc.h"

/* The per-pixel rules of the roads, over a pixel accessor (get(j), set(j, v) for sample j of
 * the pixel), so that both layouts and the single colours share them; and the colour records
 * that both roads write as black. */
namespace tav_gray {

constexpr float kEps = 1.53e-5f;   // float samples this close to zero count as zero
constexpr float kOne = 0.999985f;  // and this close to one as full
constexpr float kNeutralFloat = 128.0f / 255.0f;

template <int D>
using value_t = std::conditional_t<D == 32, float, int32_t>;

// Neutral a* and b* at D bits.
template <int D>
constexpr value_t<D> neutral() {
  if constexpr (D == 32)
    return kNeutralFloat;
  else if constexpr (D >= 8)
    return D == 16 ? 0x8080 : 128;
  else
    return 128 >> (8 - D);
}

// The largest code at a depth of 1 to 16 bits.
inline int32_t max_code(int32_t bits) { return bits >= 16 ? 65535 : (1 << bits) - 1; }

// The threshold on the code scale of a depth (D = 32: the threshold itself).
template <int D>
value_t<D> threshold(float t) {
  if constexpr (D == 32)
    return t;
  else
    return tnc::sat_f2i(t * static_cast<float>(max_code(D)), max_code(D));
}

// Colour samples that the gray rules read in a cs format; 0 for formats they never look at.
inline int colour_samples(int32_t format) {
  switch (format) {
    case 0:
    case 6:
      return 1;
    case 1:
    case 3:
    case 4:
      return 3;
    case 2:
    case 8:
      return 4;
    default:
      return 0;
  }
}

// Sample j of a pixel-interleaved pixel at bit `pos` of p.
template <int D>
struct Interleaved {
  uint8_t* p;
  int64_t pos;
  value_t<D> get(int j) const { return static_cast<value_t<D>>(tav_sample::Sample<D>::read(p, pos + int64_t{j} * D)); }
  void set(int j, value_t<D> v) const {
    if constexpr (D == 32)
      tav_sample::Sample<D>::write(p, pos + int64_t{j} * D, v);
    else
      tav_sample::Sample<D>::write(p, pos + int64_t{j} * D, static_cast<uint32_t>(v));
  }
};

// Sample j of a planar pixel: planes[j] at bit offsets[j].
template <int D>
struct Planar {
  const uint8_t* const* planes;
  const int32_t* offsets;
  value_t<D> get(int j) const { return static_cast<value_t<D>>(tav_sample::Sample<D>::read(planes[j], offsets[j])); }
};

// Sample j of pixel i of a planar side: planes[j] from bit offsets[j], steps[j] bits a pixel.
template <int D>
struct Planes {
  uint8_t* const* planes;
  const int32_t* offsets;
  const int32_t* steps;
  int64_t i;
  int64_t at(int j) const { return offsets[j] + i * steps[j]; }
  value_t<D> get(int j) const { return static_cast<value_t<D>>(tav_sample::Sample<D>::read(planes[j], at(j))); }
  void set(int j, value_t<D> v) const {
    if constexpr (D == 32)
      tav_sample::Sample<D>::write(planes[j], at(j), v);
    else
      tav_sample::Sample<D>::write(planes[j], at(j), static_cast<uint32_t>(v));
  }
};

template <typename V>
V distance(V a, V b) {
  if constexpr (std::is_floating_point_v<V>)
    return std::fabs(a - b);
  else
    return a > b ? a - b : b - a;
}

template <int D, typename P>
bool extras_set(const P& px, int first, int count) {
  for (int k = 0; k < count; ++k) {
    const value_t<D> v = px.get(first + k);
    if constexpr (D == 32) {
      if (v > kEps) return true;
    } else if (v != 0) {
      return true;
    }
  }
  return false;
}

// The gray test of one pixel: true when it is colour.
template <int D, typename P>
bool is_colour(const P& px, int32_t format, int32_t extra, value_t<D> t) {
  switch (format) {
    case 0:
    case 6:
      return extras_set<D>(px, 1, extra);
    case 1:
    case 3: {
      const value_t<D> a = px.get(0), b = px.get(1), c = px.get(2);
      if (distance(a, b) > t || distance(a, c) > t || distance(b, c) > t) return true;
      return extras_set<D>(px, 3, extra);
    }
    case 2:
    case 8:
      if (px.get(0) > t || px.get(1) > t || px.get(2) > t) return true;
      return extras_set<D>(px, 4, extra);
    case 4:
      if (distance(px.get(1), neutral<D>()) > t || distance(px.get(2), neutral<D>()) > t) return true;
      return extras_set<D>(px, 3, extra);
    default:
      return false;
  }
}

// The gray adjustment of one pixel in place.
template <int D, typename P>
void adjust(const P& px, int32_t format) {
  switch (format) {
    case 1:
    case 3:
      if constexpr (D == 32) {
        const float m = (((0.0f + px.get(0)) + px.get(1)) + px.get(2)) / 3.0f;
        for (int j = 0; j < 3; ++j) px.set(j, m);
      } else {
        const uint32_t s = uint32_t(px.get(0)) + uint32_t(px.get(1)) + uint32_t(px.get(2));
        for (int j = 0; j < 3; ++j) px.set(j, static_cast<int32_t>(s / 3u));
      }
      return;
    case 2:
    case 8:
      for (int j = 0; j < 3; ++j) px.set(j, value_t<D>{});
      return;
    case 4:
      px.set(1, neutral<D>());
      px.set(2, neutral<D>());
      return;
    default:
      return;
  }
}

// Whether a source pixel is neutral (its converted pixel is then made neutral under gray
// preservation): integer samples exactly, float samples within kEps; XYZ and other formats
// always are.
template <int D, typename P>
bool source_neutral(const P& px, int32_t format, int32_t extra) {
  const int n = colour_samples(format);
  if (n == 0) return true;
  bool neutral_colour = true;
  if constexpr (D == 32) {
    switch (format) {
      case 1:
      case 3:
        neutral_colour = std::fabs(px.get(0) - px.get(1)) <= kEps && std::fabs(px.get(1) - px.get(2)) <= kEps;
        break;
      case 2:
      case 8:
        neutral_colour = px.get(0) <= kEps && px.get(1) <= kEps && px.get(2) <= kEps;
        break;
      case 4:
        neutral_colour = std::fabs(px.get(1) - kNeutralFloat) <= kEps && std::fabs(px.get(2) - kNeutralFloat) <= kEps;
        break;
      default:
        break;
    }
  } else {
    switch (format) {
      case 1:
      case 3:
        neutral_colour = px.get(0) == px.get(1) && px.get(1) == px.get(2);
        break;
      case 2:
      case 8:
        neutral_colour = px.get(0) == 0 && px.get(1) == 0 && px.get(2) == 0;
        break;
      case 4:
        neutral_colour = px.get(1) == neutral<D>() && px.get(2) == neutral<D>();
        break;
      default:
        break;
    }
  }
  return neutral_colour && !extras_set<D>(px, n, extra);
}

// Pure black of a source colour, one rule for single colours and bitmaps: samples as values
// from 0 to 1 (codes divided by their maximum).  Gray and RGB: every sample at most kEps;
// CMYK: no ink but full black; CMY and K: full ink; any other format is never pure black.
inline bool pure_black(int32_t format, const float* s) {
  switch (format) {
    case 0:
      return s[0] <= kEps;
    case 1:
      return s[0] <= kEps && s[1] <= kEps && s[2] <= kEps;
    case 2:
    case 8:
      return s[0] <= kEps && s[1] <= kEps && s[2] <= kEps && s[3] >= kOne;
    case 3:
      return s[0] >= kOne && s[1] >= kOne && s[2] >= kOne;
    case 6:
      return s[0] >= kOne;
    default:
      return false;
  }
}

// A sample as a value from 0 to 1.
template <int D>
float unit(value_t<D> v) {
  if constexpr (D == 32)
    return v;
  else
    return static_cast<float>(v) / static_cast<float>(max_code(D));
}

// ---- single colours ------------------------------------------------------------------------

// Colour channels a colour record holds besides its alpha slot.
inline int capacity(int32_t bits) { return bits == TBC_FLOAT_BITS ? TBC_MAX_FLOATS - 1 : TBC_MAX_CODES - 1; }

// Codes widen by bit replication (a 4-bit 0xA becomes the 8-bit 0xAA) and narrow by a right
// shift.
inline uint32_t rescale(uint32_t v, int from, int to) {
  if (to <= from) return v >> (from - to);
  uint32_t r = 0;
  for (int shift = to - from; shift > -from; shift -= from) r |= shift >= 0 ? v << shift : v >> -shift;
  return r & ((1u << to) - 1u);
}

// The alpha of `src` at a depth, into out's alpha slot; a source without alpha is opaque.
inline void set_alpha(const tbc_color* src, int32_t bits, tbc_color* out) {
  const bool src_float = src->bits == TBC_FLOAT_BITS;
  if (bits == TBC_FLOAT_BITS) {
    out->f[0] = !src->has_alpha ? 1.0f
                : src_float     ? src->f[0]
                                : static_cast<float>(src->v[0]) / static_cast<float>(max_code(src->bits));
    return;
  }
  const int32_t max = max_code(bits);
  if (src_float) {
    out->v[0] = static_cast<uint16_t>(src->has_alpha ? tnc::sat_f2i(src->f[0] * static_cast<float>(max), max) : max);
    return;
  }
  const uint32_t a = src->has_alpha ? src->v[0] : static_cast<uint32_t>(max_code(src->bits));
  out->v[0] = static_cast<uint16_t>(rescale(a, src->bits, bits));
}

// The black of a cs format at a depth, as a colour: the format's channels (format 7 and any
// format without channels of its own: `other` zero channels), then `extra` zero channels,
// with the alpha of `src` when `alpha` is set.  Lab black has the neutral a* and b*.
inline tbc_color black_colour(int32_t format, int32_t bits, uint8_t alpha, int other, int extra, const tbc_color* src) {
  tbc_color c{};
  c.bits = static_cast<uint8_t>(bits);
  c.has_alpha = alpha ? 1 : 0;
  const bool fl = bits == TBC_FLOAT_BITS;
  const uint32_t max = fl ? 0u : static_cast<uint32_t>(max_code(bits));
  const uint32_t half = fl ? 0u : rescale(128u, 8, bits);
  auto put = [&](int j, float f, uint32_t v) {
    if (fl)
      c.f[1 + j] = f;
    else
      c.v[1 + j] = static_cast<uint16_t>(v);
  };
  int n = other;
  switch (format) {
    case 0:
      n = 1;
      break;
    case 1:
    case 5:
      n = 3;
      break;
    case 3:
      n = 3;
      for (int j = 0; j < 3; ++j) put(j, 1.0f, max);
      break;
    case 4:
      n = 3;
      put(1, kNeutralFloat, half);
      put(2, kNeutralFloat, half);
      break;
    case 6:
      n = 1;
      put(0, 1.0f, max);
      break;
    case 2:
    case 8:
      n = 4;
      put(3, 1.0f, max);
      break;
    default:
      break;
  }
  n += extra;
  if (n > capacity(bits)) n = capacity(bits);
  c.count = static_cast<uint16_t>(n + c.has_alpha);
  if (alpha && src) set_alpha(src, bits, &c);
  return c;
}

// The first n channels of a colour as the samples of one pixel-interleaved pixel at bit pos of
// p, the alpha after them when `alpha` is set; and back.  Codes above the depth's maximum are
// written as the maximum.
template <int D>
void pack(const tbc_color& c, int n, bool alpha, uint8_t* p, int64_t pos) {
  for (int j = 0; j < n + (alpha ? 1 : 0); ++j) {
    const int slot = j == n ? 0 : 1 + j;
    if constexpr (D == 32)
      tav_sample::Sample<D>::write(p, pos + int64_t{j} * D, c.f[slot]);
    else
      tav_sample::Sample<D>::write(p, pos + int64_t{j} * D,
                                   c.v[slot] < max_code(D) ? c.v[slot] : static_cast<uint32_t>(max_code(D)));
  }
}
template <int D>
void unpack(const uint8_t* p, int64_t pos, int n, bool alpha, tbc_color* c) {
  for (int j = 0; j < n + (alpha ? 1 : 0); ++j) {
    const int slot = j == n ? 0 : 1 + j;
    if constexpr (D == 32)
      c->f[slot] = tav_sample::Sample<D>::read(p, pos + int64_t{j} * D);
    else
      c->v[slot] = static_cast<uint16_t>(tav_sample::Sample<D>::read(p, pos + int64_t{j} * D));
  }
}

}  // namespace tav_gray
#endif

#endif
