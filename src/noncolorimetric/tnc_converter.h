/* The converter record and its set-up, single-colour conversion and the colour tests.
 *
 * A tnc_converter chooses, once, the pixel kernels for one pair of sample layouts (depth,
 * alpha mode, colour format and 16-bit byte order on each side); its owner then calls the
 * stored kernels for every bitmap. The record owns nothing and is read-only once filled.
 *
 * Common rules of the functions below:
 * - boolean arguments are 8-bit values; any value but 0 counts as true;
 * - formats are TNC formats 0..6, depth indices 0..5, bit counts 1..16 or 32; a value
 *   outside these is refused: the function answers false and writes nothing;
 * - a pair with exactly one TNC_NONE side, or two TNC_NONE sides that do not both carry
 *   alpha, converts the alpha alone: colour samples are neither read nor written, and the
 *   alpha is converted in depth, added, dropped or copied as the four alpha flags ask
 *   (with no colour, premultiplied and straight alpha are the same value);
 * - a null under-colour removal record stands for the library's own, tav_ucr. */
#ifndef NONCOLORIMETRIC_TNC_CONVERTER_H
#define NONCOLORIMETRIC_TNC_CONVERTER_H

#include <stdbool.h>
#include <stdint.h>

#include "noncolorimetric/tnc.h"
#include "tav/tav_export.h"
#include "tuvo/tbc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The standard form converts between TNC formats through tnc_pixseq_lut and
 * tnc_planar_lut; the n-channel form keeps channel_count colour channels through the
 * n-channel tables. `kind` says which member of the union is filled. */
typedef struct tnc_converter {
  uint8_t kind; /* TNC_KIND_STANDARD or TNC_KIND_NCHAN */
  int32_t src_depth;
  int32_t dst_depth;
  int32_t alpha_conv;
  union {
    struct {
      const tav_ucr_t* ucr; /* borrowed; null from TNC_converter_init_rgb_to_mono */
      float weights[3];     /* red, green and blue weights of format codes 6 and 7 */
      int32_t src_byte_swap;
      int32_t format_conv;
      int32_t dst_byte_swap;
      tnc_pixseq_fn pixseq_kernel;
      tnc_planar_fn planar_kernel;
    };
    struct {
      int32_t channel_count; /* colour channels a pixel, alpha not counted */
      tnc_nchan_pixseq_fn nchan_pixseq_kernel;
      tnc_nchan_planar_fn nchan_planar_kernel;
    };
  };
} tnc_converter;

/* A standard converter. A byte order of 1 means host order, any other value swapped.
 * Both TNC_NONE with alpha on both sides: the alpha samples travel as one gray channel
 * (format code TNC_FC_COPY_1, alpha code TNC_AC_NONE). Other pairs with TNC_NONE convert
 * the alpha alone (format code TNC_FC_COPY_1 and kernels of their own, outside the
 * tables); the kernels then take the alpha sample of an interleaved pixel after that
 * side's colour samples, and the alpha plane at the index of that side's colour count. */
TAV_EXPORT bool TNC_converter_init(int32_t src_format, uint8_t src_alpha, uint8_t src_premul, int32_t src_depth,
                                   int32_t src_byte_order, int32_t dst_format, uint8_t dst_alpha, uint8_t dst_premul,
                                   int32_t dst_depth, int32_t dst_byte_order, const tav_ucr_t* ucr, tnc_converter* out);

/* A standard converter from RGB to GRAY with the caller's three weights (copied) and no
 * under-colour removal record. Null weights are refused. */
TAV_EXPORT bool TNC_converter_init_rgb_to_mono(uint8_t src_alpha, uint8_t src_premul, int32_t src_depth,
                                               int32_t src_byte_order, uint8_t dst_alpha, uint8_t dst_premul,
                                               int32_t dst_depth, int32_t dst_byte_order, const float* weights,
                                               tnc_converter* out);

/* An n-channel converter for `channel_count` colour channels. A count below 0, or one
 * that with an alpha on either side exceeds TNC_MAX_VALUES values a pixel, is refused. */
TAV_EXPORT bool TNC_converter_init_nchan(int32_t channel_count, uint8_t src_alpha, uint8_t src_premul,
                                         int32_t src_depth, uint8_t dst_alpha, uint8_t dst_premul, int32_t dst_depth,
                                         tnc_converter* out);

/* True for a record that the set-up could have produced: codes in range, both kernels
 * set, an under-colour removal record for format codes 12..19, and for the n-channel form
 * a pixel of at most TNC_MAX_VALUES values with alpha on both sides when it has no
 * colour channel. */
TAV_EXPORT bool TNC_converter_is_valid(const tnc_converter* converter);

/* Converts one colour between TNC formats, alpha modes and bit counts; the source has
 * alpha when the colour's has-alpha flag is set. `out` null converts `color` in place.
 * Values above the colour's bit count are taken as its maximum. Odd bit counts are first
 * widened by bit replication; the conversion runs at 8 or 16 bits (float for dst_bits 32)
 * and is narrowed by a right shift to dst_bits. The result holds the target's channels
 * and alpha; every slot beyond them is 0. Colour bits or dst_bits outside 1..16 and 32,
 * or formats outside 0..6, are refused and nothing is written. */
TAV_EXPORT bool TNC_convert_color(tbc_color* color, tbc_color* out, int32_t src_format, int32_t dst_format,
                                  uint8_t src_premul, uint8_t dst_premul, uint8_t dst_alpha, int32_t dst_bits,
                                  const tav_ucr_t* ucr);

/* The same from RGB to GRAY with the caller's three weights (null is refused). */
TAV_EXPORT bool TNC_convert_color_rgb_to_mono(tbc_color* color, tbc_color* out, uint8_t src_premul, uint8_t dst_premul,
                                              uint8_t dst_alpha, int32_t dst_bits, const float* weights);

/* Colour tests in a TNC format (channels are values 1..4 in the format's order; the alpha
 * is not looked at). Integer values compare exactly; float values (bits 32) within
 * 1.53e-5 where a test asks for equality. A null colour, bits outside 1..16 and 32, or a
 * format outside 0..5 answer false; for the gray tests GRAY and K answer true. The gray
 * threshold is on the 16-bit scale: integer values are widened to 16 bits by bit
 * replication, floats compare against threshold / 65535. */
TAV_EXPORT bool TNC_is_color_pure_black(const tbc_color* color, int32_t format);
TAV_EXPORT bool TNC_is_color_pure_gray(const tbc_color* color, int32_t format);
TAV_EXPORT bool TNC_is_color_black(const tbc_color* color, int32_t format);
TAV_EXPORT bool TNC_is_color_white(const tbc_color* color, int32_t format);
TAV_EXPORT bool TNC_is_color_gray(const tbc_color* color, int32_t format, uint16_t threshold);

#ifdef __cplusplus
}
#endif

#endif
