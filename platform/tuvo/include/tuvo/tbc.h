/* TBC: colour values and the unpremultiply tables.
 *
 * A tbc_color is 32 bytes: the number of values (alpha included), the bits
 * per value (1 to 16 for integer codes, 32 for floats), the has-alpha flag, a
 * word that is always 0, then the values. Slot 0 holds the alpha (present in
 * the layout even without alpha), slots 1 onwards the channels: at most 11
 * channels as 16-bit codes (v) or 5 as floats (f).
 *
 * Conventions of the operations below:
 * - max is 2^bits - 1 for codes and 1.0 for floats;
 * - an integer code above max is taken as max;
 * - a colour with more values than its slots hold, or bits other than
 *   1..16 and 32, is refused: the operation answers 0 and changes nothing;
 * - floats outside 0..1 are carried, not clamped, except where stated.
 */
#ifndef TUVO_TBC_H
#define TUVO_TBC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TBC_MAX_CODES 12 /* slots of 16-bit codes, alpha included */
#define TBC_MAX_FLOATS 6 /* slots of floats, alpha included */
#define TBC_FLOAT_BITS 32

typedef struct tbc_color {
  uint16_t count;    /* values, alpha included */
  uint8_t bits;      /* 1..16 codes, 32 floats */
  uint8_t has_alpha; /* 0 or 1 */
  uint32_t reserved; /* always 0 */
  union {
    uint16_t v[TBC_MAX_CODES];
    float f[TBC_MAX_FLOATS];
  };
} tbc_color;

/* Copies the whole record (the two may be the same). */
void TBC_color_copy(tbc_color* dst, const tbc_color* src);

/* out = a + b, channel by channel (slots 1 to the channel count of b), at
 * the depth of b: a is first brought to b's depth. Codes saturate at max;
 * float sums are not clamped. count, bits, has_alpha and alpha come from b.
 * out may be a or b. Answers 1, or 0 (out untouched) when refused. */
int TBC_color_add(const tbc_color* a, const tbc_color* b, tbc_color* out);

/* Multiplies every channel (not the alpha) by `factor`, clamped to 0..1
 * (NaN leaves the colour unchanged). Codes: round(v * factor), halves up. */
int TBC_color_scale_intensity(tbc_color* color, float factor);

/* Brings every value, the alpha slot included, to `bits` (1..16 or 32):
 * codes widen by bit replication (4-bit 0xA becomes 8-bit 0xAA) and narrow
 * by a right shift; a code becomes the float code / max; a float becomes the
 * code trunc(x * (max + 1 - 1/128)) clamped to 0..max, NaN giving 0. Going to
 * floats needs count <= 6. Answers 1, or 0 when refused. */
int TBC_color_scale_bit_depth(tbc_color* color, int bits);

/* Premultiplies the channels by the alpha; a colour without alpha is left as
 * it is. Codes: round(v * a / max), halves up (the kernels' formulas at 8 and
 * 16 bits give the same values). Floats: v * a. */
int TBC_color_premultiply(tbc_color* color);

/* Divides the alpha out of the channels; a colour without alpha is left as
 * it is. Codes: max when v >= a (alpha 0 included); otherwise at 8 bits the
 * entry of tbc_alpha_div_8, at 16 bits the reciprocal formula of the
 * kernels, at other depths round(v * max / a). Floats: v / a when a > 1e-30,
 * else every channel 1.0. */
int TBC_color_unpremultiply(tbc_color* color);

/* tbc_alpha_div_8[a * 256 + v]: the 8-bit value v unpremultiplied by the
 * 8-bit alpha a: 255 when v >= a (a = 0 included), else round(v * 255 / a),
 * halves up. */
extern const uint8_t tbc_alpha_div_8[65536];

/* For a = 1..65535, (tbc_inverse[a], tbc_inverse_frac[a]) is the integer
 * part and the 16-bit fraction of 65535 * 65536 / a, both truncated:
 * I = floor(65535 * 2^16 / a), F = floor(65535 * 2^32 / a) mod 2^16.
 * a = 65535 gives (65536, 0). Index 0 holds (0, 0) and is not meant to be
 * read. The 16-bit unpremultiply of c < a is
 * (c * I + ((c * F) >> 16) + 32768) >> 16 in unsigned 32-bit arithmetic. */
extern const uint32_t tbc_inverse[65536];
extern const uint16_t tbc_inverse_frac[65536];

#ifdef __cplusplus
}
#endif

#endif
