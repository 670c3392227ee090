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

// A colour the tests can look at: its channels c0..c3 as integer codes, clamped to the
// colour's maximum, or as floats.
struct Chans {
  bool is_float;
  int32_t bits, max;
  int32_t c[4];
  float f[4];
};

bool read(const tbc_color* color, Chans& x) {
  if (!color || !tnc::color_bits_ok(color->bits)) return false;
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

int32_t absdiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

}  // namespace

extern "C" {

bool TNC_is_color_pure_black(const tbc_color* color, int32_t format) {
  Chans x;
  if (!read(color, x)) return false;
  const Kind kind = kind_of(format);
  if (x.is_float) {
    const float* f = x.f;
    switch (kind) {
      case Kind::kRgb:
        return !(f[0] > 0.0f) && !(f[1] > 0.0f) && !(f[2] > 0.0f);
      case Kind::kGray:
        return f[0] <= 0.0f;
      case Kind::kCmyk:
        if (!near(f[1], f[0]) || !near(f[2], f[0])) return false;
        return (covers(f[0], 0.0f) && covers(f[3], 1.0f)) || covers(f[0], 1.0f);
      case Kind::kK:
        return covers(f[0], 1.0f);
      default:
        return false;
    }
  }
  const int32_t* c = x.c;
  switch (kind) {
    case Kind::kRgb:
      return c[0] == 0 && c[1] == 0 && c[2] == 0;
    case Kind::kGray:
      return c[0] == 0;
    case Kind::kCmyk:
      return c[0] == c[1] && c[0] == c[2] && ((c[0] == 0 && c[3] == x.max) || c[0] == x.max);
    case Kind::kK:
      return c[0] == x.max;
    default:
      return false;
  }
}

bool TNC_is_color_pure_gray(const tbc_color* color, int32_t format) {
  Chans x;
  if (!read(color, x)) return false;
  const Kind kind = kind_of(format);
  if (kind == Kind::kGray || kind == Kind::kK) return true;
  if (x.is_float) {
    const float* f = x.f;
    if (kind == Kind::kRgb) {
      const float d[3] = {f[0] - f[1], f[0] - f[2], f[1] - f[2]};
      for (float v : d)
        if (!(v + kEps >= 0.0f && v - kEps <= 0.0f)) return false;
      return true;
    }
    if (kind == Kind::kCmyk) {
      for (int j = 0; j < 3; ++j)
        if (!(f[j] + kEps >= 0.0f && f[j] - kEps <= 0.0f)) return false;
      return true;
    }
    return false;
  }
  const int32_t* c = x.c;
  if (kind == Kind::kRgb) return c[0] == c[1] && c[0] == c[2];
  if (kind == Kind::kCmyk) return c[0] == 0 && c[1] == 0 && c[2] == 0;
  return false;
}

bool TNC_is_color_black(const tbc_color* color, int32_t format) {
  Chans x;
  if (!read(color, x)) return false;
  const Kind kind = kind_of(format);
  if (x.is_float) {
    const float* f = x.f;
    switch (kind) {
      case Kind::kRgb:
        return !(f[0] > 0.0f) && !(f[1] > 0.0f) && !(f[2] > 0.0f);
      case Kind::kGray:
        return f[0] <= 0.0f;
      case Kind::kCmyk:
        return f[3] + f[0] >= 1.0f && f[3] + f[1] >= 1.0f && f[3] + f[2] >= 1.0f;
      case Kind::kK:
        return f[0] >= 1.0f;
      default:
        return false;
    }
  }
  const int32_t* c = x.c;
  switch (kind) {
    case Kind::kRgb:
      return c[0] == 0 && c[1] == 0 && c[2] == 0;
    case Kind::kGray:
      return c[0] == 0;
    case Kind::kCmyk:
      return c[0] + c[3] >= x.max && c[1] + c[3] >= x.max && c[2] + c[3] >= x.max;
    case Kind::kK:
      return c[0] >= x.max;
    default:
      return false;
  }
}

bool TNC_is_color_white(const tbc_color* color, int32_t format) {
  Chans x;
  if (!read(color, x)) return false;
  const Kind kind = kind_of(format);
  if (x.is_float) {
    const float* f = x.f;
    switch (kind) {
      case Kind::kRgb:
        return f[0] >= 1.0f && f[1] >= 1.0f && f[2] >= 1.0f;
      case Kind::kGray:
        return f[0] >= 1.0f;
      case Kind::kCmyk:
        return f[0] <= 0.0f && f[1] <= 0.0f && f[2] <= 0.0f && f[3] <= 0.0f;
      case Kind::kK:
        return f[0] <= 0.0f;
      default:
        return false;
    }
  }
  const int32_t* c = x.c;
  switch (kind) {
    case Kind::kRgb:
      return c[0] == x.max && c[1] == x.max && c[2] == x.max;
    case Kind::kGray:
      return c[0] == x.max;
    case Kind::kCmyk:
      return c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0;
    case Kind::kK:
      return c[0] == 0;
    default:
      return false;
  }
}

bool TNC_is_color_gray(const tbc_color* color, int32_t format, uint16_t threshold) {
  Chans x;
  if (!read(color, x)) return false;
  const Kind kind = kind_of(format);
  if (kind == Kind::kGray || kind == Kind::kK) return true;
  if (kind != Kind::kRgb && kind != Kind::kCmyk) return false;
  if (x.is_float) {
    const float t = static_cast<float>(threshold) / 65535.0f;
    const float* f = x.f;
    if (kind == Kind::kRgb) {
      const float d[3] = {f[0] - f[1], f[0] - f[2], f[1] - f[2]};
      for (float v : d)
        if (!((v < 0.0f ? -v : v) <= t)) return false;
      return true;
    }
    return f[0] <= t && f[1] <= t && f[2] <= t;
  }
  const int32_t* c = x.c;
  // The pairs in the order (c0, c1), (c0, c2), (c1, c2).
  if (kind == Kind::kRgb) {
    const int32_t d[3] = {absdiff(c[0], c[1]), absdiff(c[0], c[2]), absdiff(c[1], c[2])};
    for (int32_t e : d)
      if (to16(e, x.bits) > threshold) return false;
    return true;
  }
  for (int j = 0; j < 3; ++j)
    if (to16(c[j], x.bits) > threshold) return false;
  return true;
}

}  // extern "C"
