// Colour tests: black, white and gray in a TNC format, on integer codes or floats.
#include "noncolorimetric/tnc_converter.h"
#include "noncolorimetric/tnc_setup_codes.h"

namespace {

constexpr float kEps = 1.53e-5f;

enum class Kind { kRgb, kGray, kCmyk, kK, kOther };

Kind kind_of(int32_t format) {
  switch (format) {
    case TNC_RGB:
    case TNC_BGR:
      return Kind::kRgb;
    case TNC_GRAY:
      return Kind::kGray;
    case TNC_CMYK:
    case TNC_YMCK:
      return Kind::kCmyk;
    case TNC_K:
      return Kind::kK;
    default:
      return Kind::kOther;
  }
}

// A colour the tests can look at: channels c0..c3 as integer codes, clamped to the
// colour's maximum, or as floats; `n` is the format's channel count.
struct Chans {
  Kind kind;
  int n;
  bool is_float;
  int32_t bits, max;
  int32_t c[4];
  float f[4];

  bool additive() const { return kind == Kind::kRgb || kind == Kind::kGray; }
  // Every one of the n channels empty: code 0, float at or below 0 (a NaN is not).
  bool all_zero() const {
    for (int j = 0; j < n; ++j)
      if (is_float ? !(f[j] <= 0.0f) : c[j] != 0) return false;
    return true;
  }
  // Every one of the n channels full: the maximum code, float at or above 1.
  bool all_full() const {
    for (int j = 0; j < n; ++j)
      if (is_float ? !(f[j] >= 1.0f) : c[j] != max) return false;
    return true;
  }
};

bool read(const tbc_color* color, int32_t format, Chans& x) {
  x.kind = kind_of(format);
  if (!color || !tnc::color_bits_ok(color->bits) || x.kind == Kind::kOther) return false;
  x.n = tnc::kFormatChannels[format];
  x.bits = color->bits;
  x.is_float = color->bits == 32;
  x.max = x.is_float ? 0 : static_cast<int32_t>((1u << color->bits) - 1u);
  for (int j = 0; j < 4; ++j) {
    x.f[j] = x.is_float ? color->f[1 + j] : 0.0f;
    x.c[j] = x.is_float ? 0 : (color->v[1 + j] > x.max ? x.max : color->v[1 + j]);
  }
  return true;
}

// c within [x - eps, x + eps].
bool near(float c, float x) { return c >= x - kEps && c <= x + kEps; }
// x within [c - eps, c + eps], as the tests against 0 and 1 are written.
bool covers(float c, float x) { return c - kEps <= x && x <= c + kEps; }

// A b-bit code on the 16-bit scale by bit replication: an 8-bit 1 is 257, a 1-bit 1 65535.
int32_t to16(int32_t v, int b) {
  if (b >= 16) return v;
  int32_t x = v << (16 - b);
  for (int k = b; k < 16; k *= 2) x |= x >> k;
  return x;
}

// The three values the gray tests look at, in the order they are tested: for RGB the
// differences c0 - c1, c0 - c2 and c1 - c2, for CMYK the three inks.
template <class T>
void gray_terms(bool rgb, const T* c, T v[3]) {
  v[0] = rgb ? c[0] - c[1] : c[0];
  v[1] = rgb ? c[0] - c[2] : c[1];
  v[2] = rgb ? c[1] - c[2] : c[2];
}

}  // namespace

extern "C" {

bool TNC_is_color_pure_black(const tbc_color* color, int32_t format) {
  Chans x;
  if (!read(color, format, x)) return false;
  if (x.additive()) return x.all_zero();  // no light at all, as for black
  if (x.kind == Kind::kK) return x.is_float ? covers(x.f[0], 1.0f) : x.c[0] == x.max;
  // CMYK: three equal inks, either none with full K or all full.
  if (!x.is_float) {
    const int32_t* c = x.c;
    return c[0] == c[1] && c[0] == c[2] && ((c[0] == 0 && c[3] == x.max) || c[0] == x.max);
  }
  const float* f = x.f;
  if (!near(f[1], f[0]) || !near(f[2], f[0])) return false;
  return (covers(f[0], 0.0f) && covers(f[3], 1.0f)) || covers(f[0], 1.0f);
}

bool TNC_is_color_pure_gray(const tbc_color* color, int32_t format) {
  Chans x;
  if (!read(color, format, x)) return false;
  if (x.kind == Kind::kGray || x.kind == Kind::kK) return true;
  if (!x.is_float) {
    const int32_t* c = x.c;
    return x.kind == Kind::kRgb ? c[0] == c[1] && c[0] == c[2] : c[0] == 0 && c[1] == 0 && c[2] == 0;
  }
  float v[3];
  gray_terms(x.kind == Kind::kRgb, x.f, v);
  for (float e : v)
    if (!(e + kEps >= 0.0f && e - kEps <= 0.0f)) return false;
  return true;
}

bool TNC_is_color_black(const tbc_color* color, int32_t format) {
  Chans x;
  if (!read(color, format, x)) return false;
  if (x.additive()) return x.all_zero();
  if (x.kind == Kind::kK) return x.is_float ? x.f[0] >= 1.0f : x.c[0] >= x.max;
  // CMYK: each ink with K at least full.
  if (x.is_float) return x.f[3] + x.f[0] >= 1.0f && x.f[3] + x.f[1] >= 1.0f && x.f[3] + x.f[2] >= 1.0f;
  return x.c[0] + x.c[3] >= x.max && x.c[1] + x.c[3] >= x.max && x.c[2] + x.c[3] >= x.max;
}

bool TNC_is_color_white(const tbc_color* color, int32_t format) {
  Chans x;
  if (!read(color, format, x)) return false;
  // Full light, or no ink (CMYK: all four channels).
  return x.additive() ? x.all_full() : x.all_zero();
}

bool TNC_is_color_gray(const tbc_color* color, int32_t format, uint16_t threshold) {
  Chans x;
  if (!read(color, format, x)) return false;
  if (x.kind == Kind::kGray || x.kind == Kind::kK) return true;
  const bool rgb = x.kind == Kind::kRgb;
  if (x.is_float) {
    const float t = static_cast<float>(threshold) / 65535.0f;
    float v[3];
    gray_terms(rgb, x.f, v);
    for (float e : v)
      if (!((rgb && e < 0.0f ? -e : e) <= t)) return false;
    return true;
  }
  int32_t v[3];
  gray_terms(rgb, x.c, v);
  for (int32_t e : v)
    if (to16(rgb && e < 0 ? -e : e, x.bits) > threshold) return false;
  return true;
}

}  // extern "C"
