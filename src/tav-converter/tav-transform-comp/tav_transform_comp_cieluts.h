/* The CIE LUT transform component (kind TAV_TCT_CIELUT): colours and bitmaps of a CIE LUT
 * colour space (a CSD of type TAV_CSD_TYPE_CIELUTS) to XYZ.  The set's curves, matrices and
 * grid are evaluated locally (tav-cl/tav_cl.h), then a Bradford adaptation with black point
 * compensation carries the result from the set's white and black to the target white and a
 * zero black, and the result is written as XYZ at the target depth, optionally in the 16-bit
 * PCS coding (1.0 at 0x8000, colours near the target white snapped to 0xFFFF).
 *
 * The output is always X, Y and Z, then the alpha when the input has one; the alpha passes
 * through unchanged (rescaled to the target depth).  A premultiplied input is unpremultiplied
 * before the set's curves (which are not linear) see it, with the platform's formulas, and the
 * output alpha is straight: out_premul is always 0.
 *
 * Ownership: the component owns its record and, unless it borrowed it, its copy of the set.
 * A borrowed set belongs to its CSD and must outlive the component.  The component is
 * read-only once created: one component may convert on several threads at once. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_TRANSFORM_COMP_CIELUTS_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_TRANSFORM_COMP_CIELUTS_H

#include <stdbool.h>
#include <stdint.h>

#include "tav-converter/tav-transform-comp/tav_transform_comp.h"
#include "tav/tav_csd.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tav_instance;
struct TER_Instance;
struct tbc_color;

typedef struct tav_transform_comp_cieluts tav_transform_comp_cieluts;

/* Bitmap kernels (tav_cl_pixseq and tav_cl_planar).  False, with nothing written, for a call
 * whose planes cannot hold the conversion (see tav_cl_planar); kernels take no lock. */
typedef bool (*tav_cl_pixseq_kernel)(const tav_transform_comp_cieluts* comp, uint8_t* src, int32_t src_bit_offset,
                                     uint8_t* dst, int32_t dst_bit_offset, int32_t src_row_stride,
                                     int32_t dst_row_stride, int32_t width, int32_t height);
typedef bool (*tav_cl_planar_kernel)(const tav_transform_comp_cieluts* comp, uint8_t* const* src_planes,
                                     uint8_t* const* dst_planes, const int32_t* src_bit_offsets,
                                     const int32_t* dst_bit_offsets, int32_t src_row_stride, int32_t dst_row_stride,
                                     const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides, int32_t width,
                                     int32_t height);

/* What creation works out once from the set, so that no conversion reads the header again. */
typedef struct tav_cl_derived {
  const float* curve[10]; /* the set's curves by table number: A1..A3, B1..B3, C1..C4 */
  const uint8_t* grid;    /* 3 bytes a node, last grid input fastest */
  int64_t grid_bytes;     /* 0 for the families without a grid */
  int32_t curve_max;      /* N = 2^curve_bits - 1, the last index of every curve */
  int32_t inputs;         /* input channels of the mode: 1, 3 or 4 */
  int32_t grid_max[4];    /* grid points - 1 along each grid input */
  int32_t grid_stride[4]; /* bytes from one node to the next along each grid input */
  /* First-stage value of every code of a bitmap source of 8 bits or fewer, per input
   * channel (first_codes entries; 0 for other source depths). */
  int32_t first_codes;
  float first[4][256];
} tav_cl_derived;

struct tav_transform_comp_cieluts {
  tav_transform_comp head;
  int32_t src_depth; /* bits per input sample: 1..16, or 32 for float */
  uint8_t pcs_encoding;
  int32_t dst_depth; /* bits per output sample: 1..16, or 32 for float */
  int32_t lut_mode;  /* the CSD's CIE LUT family, 0..5 */
  tav_cielut_data* luts;
  uint8_t luts_borrowed;
  int32_t index_shift; /* src_depth - curve_bits */
  /* Null for a depth the bitmap kernels do not read or write (other than 1, 2, 4, 8, 16 and
   * 32): such a component converts single colours only. */
  tav_cl_pixseq_kernel pixseq_kernel;
  tav_cl_planar_kernel planar_kernel;
  float target_white[3];
  float target_black[3]; /* (0, 0, 0) */
  float adapt_matrix[9]; /* column order, applied as X' = M (X - black) + target_black */
  tav_cl_derived derived;
};

/* Creates a component for a CIE LUT set of the given family (the LUT mode).  Depths are bits a
 * sample: 1 to 16, or 32 for float; bitmaps need 1, 2, 4, 8, 16 or 32.  The PCS coding is
 * taken only for a 16-bit target.  With `borrow` the component points at the caller's set,
 * which must outlive it; otherwise it converts from a private copy.
 *
 * The set is checked first (tav_cielut_data_problem), and so are the depths and the white and
 * black points the adaptation divides by.  True with the component in `out`; false with the
 * reason in `err` and `out` untouched: codes 1,3 for a refused set, depth or point, 1,1 when
 * the record or the copy cannot be allocated (nothing is then left allocated). */
TAV_EXPORT bool tav_transform_comp_cieluts_create(struct tav_instance* inst, int32_t lut_mode, tav_cielut_data* luts,
                                                  int32_t src_depth, uint8_t in_alpha, uint8_t in_premul, float white_x,
                                                  float white_y, float white_z, int32_t dst_depth, uint8_t pcs_encoding,
                                                  uint8_t borrow, struct TER_Instance* err,
                                                  tav_transform_comp_cieluts** out);
/* Frees the private copy of the set (never a borrowed one), then the record. */
TAV_EXPORT void tav_transform_comp_cieluts_destroy(struct tav_instance* inst, tav_transform_comp* comp);

/* One colour; `out` null converts in place.  Colours of odd depths work at 8 or 16 bits in a
 * local copy (the input colour is never changed unless it is also the output).  Always 1. */
TAV_EXPORT bool tav_transform_cieluts_color(tav_transform_comp* comp, struct tbc_color* in, struct tbc_color* out);
/* The bitmap operations: they ignore the alpha buffer (the alpha travels with the pixel or
 * in a plane of its own).  False, with nothing written, for a component that has no bitmap
 * kernels or a call its kernel refuses. */
TAV_EXPORT bool tav_transform_cieluts_pixseq_bitmap(tav_transform_comp* comp, uint8_t* src, int32_t src_bit_offset,
                                                    uint8_t* dst, int32_t dst_bit_offset, uint8_t* alpha_buffer,
                                                    int32_t src_row_stride, int32_t dst_row_stride, int32_t width,
                                                    int32_t height);
TAV_EXPORT bool tav_transform_cieluts_planar_bitmap(tav_transform_comp* comp, uint8_t** src_planes,
                                                    uint8_t** dst_planes, uint8_t* alpha_buffer,
                                                    const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets,
                                                    int32_t src_row_stride, int32_t dst_row_stride,
                                                    const int32_t* src_pixel_strides, const int32_t* dst_pixel_strides,
                                                    int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
