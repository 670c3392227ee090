/* CIE LUT interpolation: the arithmetic of the CIE LUT component
 * (tav_transform_comp_cieluts.h) for one colour, a pixel-interleaved bitmap and a planar
 * bitmap.
 *
 * Per colour: the first curves of the LUT mode from the input samples; by mode a 3x3 matrix,
 * or a 3-D tetrahedral or 4-D simplex interpolation in the byte grid followed by curves; the
 * second curves and matrix; then the set's black is subtracted, the adaptation matrix applied
 * and the target black added; last the output coding.  Everything is 32-bit float in one
 * fixed order of operations: the vector kernels keep that order (and use no fused
 * multiply-add), so every build gives the same bits.
 *
 * A curve of 2^k floats is read at a value v by x = v * N (N = 2^k - 1): index i = 0 for
 * x <= 0 (or not a number), N for x >= N, else x truncated; fraction f = x - i, not clamped;
 * (1 - f) c[i] + f c[min(i + 1, N)].  Values above the range give the last entry, values
 * below 0 extrapolate from the first two.  Grid coordinates follow the same rule along each
 * grid input, with the grid points - 1 in place of N. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_CL_TAV_CL_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_CL_TAV_CL_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-transform-comp/tav_transform_comp_cieluts.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tbc_color;

/* Fills comp->derived from comp->luts, lut_mode, src_depth and index_shift (which must be set,
 * and the set checked, before). */
TAV_EXPORT void tav_cl_prepare(tav_transform_comp_cieluts* comp);

/* Converts one colour at the component's depths; `out` null overwrites `in`.  Every input
 * value is read before the output is written, so the two may be the same colour. */
TAV_EXPORT void tav_cl_color_conv(const tav_transform_comp_cieluts* comp, const struct tbc_color* in,
                                  struct tbc_color* out);
/* The same at working depths given by the call (the colour operation works at 8 or 16 bits
 * for odd depths); the component is not changed. */
TAV_EXPORT void tav_cl_color_conv_depths(const tav_transform_comp_cieluts* comp, const struct tbc_color* in,
                                         struct tbc_color* out, int32_t src_depth, int32_t dst_depth,
                                         int32_t index_shift);

/* Bitmap kernels for sample depths 1, 2, 4, 8, 16 and 32 (float) on both sides.
 *
 * Interleaved: the input channels then, with in_alpha, the alpha in each pixel; the output
 * X, Y, Z then the alpha.  Bit offsets place the first pixel of each row for samples of fewer
 * than 8 bits (0..7 from the most significant bit; a sample may run on into the next byte)
 * and are ignored otherwise; row strides in bytes.  `dst` null or equal to `src` converts in
 * place: when the output pixel is wider than the input pixel the walk runs backwards from the
 * last pixel of the last row, so no input is overwritten before it is read.
 *
 * Planar: input planes in channel order then the alpha plane; output planes X, Y, Z then the
 * alpha plane (index 3).  Each plane has its own start bit offset (arrays may be null: all 0)
 * and its own pixel stride in bits (arrays may be null: packed at the sample depth).  `dst`
 * null or equal to `src` converts in place, backwards when the input stride of plane 0 is
 * below the output's.
 *
 * Both refuse (false, nothing written) a null plane or buffer the call needs, a negative bit
 * offset of a packed side, and a planar conversion in place of one-channel input with alpha,
 * which would write Y over the input's alpha plane.  Width or height of 0 or less: true. */
TAV_EXPORT bool tav_cl_pixseq(const tav_transform_comp_cieluts* comp, uint8_t* src, int32_t src_bit_offset,
                              uint8_t* dst, int32_t dst_bit_offset, int32_t src_row_stride, int32_t dst_row_stride,
                              int32_t width, int32_t height);
TAV_EXPORT bool tav_cl_planar(const tav_transform_comp_cieluts* comp, uint8_t* const* src_planes,
                              uint8_t* const* dst_planes, const int32_t* src_bit_offsets,
                              const int32_t* dst_bit_offsets, int32_t src_row_stride, int32_t dst_row_stride,
                              const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides, int32_t width,
                              int32_t height);

/* 4-D simplex interpolation of three byte values in a grid of grid_dims[0] x .. x [3] nodes
 * (every dimension at least 1), the last input fastest; out in 0..1 for inputs in 0..1. */
TAV_EXPORT void tav_4d_interp(const uint8_t* grid, const uint8_t grid_dims[4], const float in[4], float out[3]);

#ifdef __cplusplus
}
#endif

#endif
