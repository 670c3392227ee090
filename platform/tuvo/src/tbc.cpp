// Colour values.

#include "tuvo/tbc.h"

#include <cmath>
#include <cstddef>
#include <cstring>

// Converts and combines colours held in one 32-byte record, either as integer codes of 1 to 16
// bits or as floats; bits decides which side of the union is read. Slot 0 is kept for alpha even
// in a colour without one, so the channels begin at slot 1. Apart from the plain copy, the
// operations validate their records first and answer 0 with nothing changed, or 1. Addition brings
// its first operand to the second's depth through the same conversion that callers use.
static_assert(sizeof(tbc_color) == 32, "tbc_color is 32 bytes");
static_assert(offsetof(tbc_color, v) == 8, "values follow the zero word");

namespace {

bool is_float(const tbc_color* c) { return c->bits == TBC_FLOAT_BITS; }

bool valid(const tbc_color* c) {
  if (!c) return false;
  if (!(c->bits >= 1 && c->bits <= 16) && !is_float(c)) return false;
  if (c->has_alpha > 1) return false;
  unsigned slots = is_float(c) ? TBC_MAX_FLOATS : TBC_MAX_CODES;
  // count counts the alpha when there is one; slot 0 is the alpha either way.
  unsigned channels = c->count >= c->has_alpha ? c->count - c->has_alpha : 0;
  return c->count >= c->has_alpha && channels + 1 <= slots;
}

unsigned channels_of(const tbc_color* c) { return c->count - c->has_alpha; }

uint32_t max_of(unsigned bits) { return (1u << bits) - 1u; }

uint32_t clamp_code(uint32_t v, unsigned bits) {
  uint32_t m = max_of(bits);
  return v > m ? m : v;
}

// Repeats the bit pattern downwards so that full scale stays full scale: 5 to 8 bits turns 31 into
// 248 | 7 = 255, and 16 into 128 | 4 = 132. Needs v within from bits and to > from.
uint32_t widen(uint32_t v, unsigned from, unsigned to) {
  uint32_t x = v << (to - from);
  for (unsigned s = from; s < to; s *= 2) x |= x >> s;
  return x & max_of(to);
}

uint16_t code_from_float(float x, unsigned bits) {
  if (std::isnan(x)) return 0;
  // The factor lies just under 2^bits, giving the codes nearly equal shares of 0..1: at 8 bits it
  // is 255.9921875, so 0.5 becomes 127 and 1.0 becomes 255.
  float factor = static_cast<float>(max_of(bits)) + 1.0f - 0.0078125f;
  float p = x * factor;
  if (!(p > 0.0f)) return 0;
  if (p >= static_cast<float>(max_of(bits))) return static_cast<uint16_t>(max_of(bits));
  return static_cast<uint16_t>(p);  // truncation toward zero
}

uint32_t unpremul_code(uint32_t v, uint32_t a, unsigned bits) {
  uint32_t m = max_of(bits);
  // Also catches a == 0, so the divisions below never see a zero alpha.
  if (v >= a) return m;
  if (bits == 8) return tbc_alpha_div_8[a * 256 + v];
  if (bits == 16) return (v * tbc_inverse[a] + ((v * tbc_inverse_frac[a]) >> 16) + 32768u) >> 16;
  // Rounds to nearest, halves up: with 4 bits, v = 3 and a = 6 give (90 + 6) / 12 = 8.
  return static_cast<uint32_t>((2ull * v * m + a) / (2ull * a));
}

}  // namespace

extern "C" {

void TBC_color_copy(tbc_color* dst, const tbc_color* src) {
  if (dst && src && dst != src) std::memmove(dst, src, sizeof *dst);
}

int TBC_color_scale_bit_depth(tbc_color* c, int bits) {
  if (!valid(c) || !((bits >= 1 && bits <= 16) || bits == TBC_FLOAT_BITS)) return 0;
  unsigned n = channels_of(c) + 1;  // slot 0 (alpha) and the channels
  if (bits == TBC_FLOAT_BITS && n > TBC_MAX_FLOATS) return 0;
  unsigned from = c->bits;
  unsigned to = static_cast<unsigned>(bits);
  if (from == to) return 1;
  tbc_color r = *c;  // c is only read, r only written: the union never aliases a value in use
  for (unsigned i = 0; i < n; ++i) {
    if (is_float(c)) {
      r.v[i] = code_from_float(c->f[i], to);
    } else {
      uint32_t v = clamp_code(c->v[i], from);
      if (to == TBC_FLOAT_BITS)
        r.f[i] = static_cast<float>(v) / static_cast<float>(max_of(from));
      else
        r.v[i] = static_cast<uint16_t>(to > from ? widen(v, from, to) : v >> (from - to));
    }
  }
  // Slots past the last channel still hold bytes of the other representation, so they are cleared.
  if (to == TBC_FLOAT_BITS)
    for (unsigned i = n; i < TBC_MAX_FLOATS; ++i) r.f[i] = 0.0f;
  else if (from == TBC_FLOAT_BITS)
    for (unsigned i = n; i < TBC_MAX_CODES; ++i) r.v[i] = 0;
  r.bits = static_cast<uint8_t>(to);
  *c = r;
  return 1;
}

int TBC_color_add(const tbc_color* a, const tbc_color* b, tbc_color* out) {
  if (!valid(a) || !valid(b) || !out) return 0;
  tbc_color x = *a;
  if (x.bits != b->bits && !TBC_color_scale_bit_depth(&x, b->bits)) return 0;
  // The result takes its depth, count and alpha from b; only the channels are summed. Working in a
  // local lets out be a or b.
  tbc_color r = *b;
  unsigned n = channels_of(b);
  for (unsigned i = 1; i <= n; ++i) {
    if (is_float(b)) {
      r.f[i] = (i < TBC_MAX_FLOATS ? x.f[i] : 0.0f) + b->f[i];
    } else {
      // Codes saturate, so 200 + 100 at 8 bits gives 255; float sums are not limited.
      uint32_t s = clamp_code(x.v[i], b->bits) + clamp_code(b->v[i], b->bits);
      r.v[i] = static_cast<uint16_t>(clamp_code(s, b->bits));
    }
  }
  *out = r;
  return 1;
}

int TBC_color_scale_intensity(tbc_color* c, float factor) {
  if (!valid(c)) return 0;
  if (std::isnan(factor)) return 1;
  // The factor is held to 0..1, so codes can only get darker; alpha is left alone.
  double t = factor < 0.0f ? 0.0 : factor > 1.0f ? 1.0 : static_cast<double>(factor);
  unsigned n = channels_of(c);
  for (unsigned i = 1; i <= n; ++i) {
    if (is_float(c))
      c->f[i] = static_cast<float>(static_cast<double>(c->f[i]) * t);
    else
      c->v[i] = static_cast<uint16_t>(std::floor(clamp_code(c->v[i], c->bits) * t + 0.5));
  }
  return 1;
}

int TBC_color_premultiply(tbc_color* c) {
  if (!valid(c)) return 0;
  if (!c->has_alpha) return 1;
  unsigned n = channels_of(c);
  if (is_float(c)) {
    for (unsigned i = 1; i <= n; ++i) c->f[i] = c->f[i] * c->f[0];
    return 1;
  }
  uint32_t m = max_of(c->bits), a = clamp_code(c->v[0], c->bits);
  for (unsigned i = 1; i <= n; ++i) {
    uint32_t v = clamp_code(c->v[i], c->bits);
    // At 16 bits the largest sum, 65535 * 65535 + 32767, still fits 32 bits.
    c->v[i] = static_cast<uint16_t>((v * a + (m >> 1)) / m);  // m is odd: halves round up
  }
  return 1;
}

int TBC_color_unpremultiply(tbc_color* c) {
  if (!valid(c)) return 0;
  if (!c->has_alpha) return 1;
  unsigned n = channels_of(c);
  if (is_float(c)) {
    double a = c->f[0];
    // An alpha of practically zero gives full intensity, as the integer path does.
    for (unsigned i = 1; i <= n; ++i) c->f[i] = a > 1e-30 ? c->f[i] / c->f[0] : 1.0f;
    return 1;
  }
  uint32_t a = clamp_code(c->v[0], c->bits);
  for (unsigned i = 1; i <= n; ++i)
    c->v[i] = static_cast<uint16_t>(unpremul_code(clamp_code(c->v[i], c->bits), a, c->bits));
  return 1;
}

}  // extern "C"
