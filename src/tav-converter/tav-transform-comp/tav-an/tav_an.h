/* Analytical conversion: colours and bitmaps between analytical colour spaces (XYZ, Lab,
 * Adobe RGB, linear sRGB, sRGB, scRGB, scRGB16, QLX RGB) and device formats, by gamma tables,
 * 3x3 matrices and Bradford adaptation with black point compensation; no engine call.
 *
 * Matrices are nine floats in column order, applied as
 *   out_j = m[j] * in_0 + m[3 + j] * in_1 + m[6 + j] * in_2.
 * Every table here is constant data and never changes at run time. */
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_AN_TAV_AN_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_AN_TAV_AN_H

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
typedef struct gamma_table gamma_table;

/* Format types: the rows and columns of the conversion-type table. */
enum {
  TAV_AN_FMT_XYZ = 0,
  TAV_AN_FMT_LAB = 1,
  TAV_AN_FMT_SRGB = 2, /* R, G, B with the sRGB tables and primaries; device RGB */
  TAV_AN_FMT_RGB = 3,  /* R, G, B with another table: Adobe RGB, linear sRGB, QLX RGB */
  TAV_AN_FMT_SCRGB = 4,
  TAV_AN_FMT_SCRGB16 = 5,
  TAV_AN_FMT_CMYK = 6,
  TAV_AN_FMT_GRAY = 7,
  TAV_AN_FMT_K = 8,
  TAV_AN_FMT_YMCK = 9,
  TAV_AN_FMT_BGR = 10,
  TAV_AN_FMT_NONE = 11,
  TAV_AN_NUM_FORMATS = 12
};

/* Conversion types 0..79; -1 marks a pair without an analytical conversion.  79 leaves the
 * colour untouched and has no target channels. */
enum { TAV_AN_CONV_NONE = -1, TAV_AN_CONV_TO_NONE = 79, TAV_AN_NUM_CONV = 80 };

/* A gamma table: 256 8-bit entries for an 8-bit index, then 4096 16-bit entries for a 12-bit
 * index, entry i being 255 f(i / 255) and 65535 f(i / 4095).  A colour ticket's gamma table
 * record begins with this layout, so a ticket's table can stand in for a constant one. */
typedef struct tav_an_gamma_lut {
  uint8_t lut8[256];
  uint16_t lut16[4096];
} tav_an_gamma_lut;

/* [source format type][target format type] -> conversion type or -1. */
TAV_EXPORT extern const int32_t tav_an_get_format_conv_type[TAV_AN_NUM_FORMATS][TAV_AN_NUM_FORMATS];
/* [conversion type] -> (source channels, target channels). */
TAV_EXPORT extern const int32_t tav_num_format_chans_from_conv[TAV_AN_NUM_CONV][2];
/* [conversion type] -> (source is scRGB16-coded, target is scRGB16-coded). */
TAV_EXPORT extern const uint8_t tav_is_scrgb16_from_conv[TAV_AN_NUM_CONV][2];

TAV_EXPORT extern const tav_an_gamma_lut unity_gamma_lut;
TAV_EXPORT extern const tav_an_gamma_lut tav_an_srgb_gamma_lut;         /* sRGB encoding */
TAV_EXPORT extern const tav_an_gamma_lut tav_an_inverse_srgb_gamma_lut; /* sRGB decoding */
TAV_EXPORT extern const tav_an_gamma_lut tav_an_adobe_rgb_gamma_lut;    /* x^(256/563) */
TAV_EXPORT extern const tav_an_gamma_lut tav_an_inverse_adobe_rgb_gamma_lut;
TAV_EXPORT extern const tav_an_gamma_lut tav_an_qlx_rgb_gamma_lut; /* x^0.6 */
TAV_EXPORT extern const tav_an_gamma_lut tav_an_inverse_qlx_rgb_gamma_lut;

TAV_EXPORT extern const float tav_an_matrix_unity[9];
TAV_EXPORT extern const float tav_an_matrix_srgb_to_xyz[9];
TAV_EXPORT extern const float tav_an_matrix_xyz_to_srgb[9];
TAV_EXPORT extern const float tav_an_matrix_adobe_rgb_to_xyz[9];
TAV_EXPORT extern const float tav_an_matrix_xyz_to_adobe_rgb[9];
TAV_EXPORT extern const float tav_an_matrix_qlx_rgb_to_xyz[9];
TAV_EXPORT extern const float tav_an_matrix_xyz_to_qlx_rgb[9];
TAV_EXPORT extern const float tav_an_matrix_d50_to_d65[9];
TAV_EXPORT extern const float tav_an_matrix_d65_to_d50[9];
TAV_EXPORT extern const float bradford_matrix[9];
TAV_EXPORT extern const float inv_bradford_matrix[9];

/* The whites the set-up counts with, as 32-bit floats. */
TAV_EXPORT extern const float tav_an_white_d50[3];
TAV_EXPORT extern const float tav_an_white_d65[3];

/* Classifies one side: its format type and its decoding (`inverse` true) or encoding table.
 * Without a body the device format (TNC_RGB .. TNC_NONE) picks the format type and the sRGB
 * tables; a device format above 6, or a body type above 7, leaves `out_format` unwritten and
 * gives the unity table. */
TAV_EXPORT void tav_an_set_cs_type_and_gamma(const tav_an_cs* cs, int32_t device_format, uint8_t inverse,
                                             int32_t* out_format, const tav_an_gamma_lut** out_lut);

/* Fills both halves of a bare table with the sRGB decoding of (i / max)^power (the ticket's
 * record is filled by tav_build_pre_gamma_srgb_table, tav_an_gamma_build.h).  A power that makes
 * an entry not a number gives entry 0. */
TAV_EXPORT void tav_an_fill_pre_gamma_srgb_table(tav_an_gamma_lut* table, float power);

/* Bradford adaptation with black point compensation from (source white, source black) to
 * (target white, target black), applied as X' = M (X - Ks) + Kt; D50 to D65 and back with zero
 * blacks give the stored published matrices.  Returns `out`.  A cone whose source white and
 * black responses are equal (see tav_an_adaption_defined) takes scale 1. */
TAV_EXPORT float* tav_calculate_chromatic_adaption_bpc_matrix(const float ws[3], const float wt[3], const float ks[3],
                                                              const float kt[3], float out[9]);
/* True when the pair can be adapted from: every white component finite and above 0, every
 * black component finite, and in each cone the white's response clearly above the black's. */
TAV_EXPORT bool tav_an_adaption_defined(const float white[3], const float black[3]);

/* Fills the matrices of an analytical component from its two sides (bodies or none for a
 * device side); the flags are set to 1 when the matching matrix is written. */
TAV_EXPORT void tav_an_set_matrix(const tav_an_cs* src, const tav_an_cs* dst, float rgb_matrix[9],
                                  float adapt_matrix[9], float xyz_matrix[9], uint8_t* adapt_valid, uint8_t* xyz_valid);

/* The matrix-shaper profile of an RGB body whose values stay within 0..1 (sRGB, linear sRGB,
 * Adobe RGB, QLX RGB) as a validated buffer CSD with its profile id: an ICC version 4 display
 * profile in memory, written once per process from the body's RGB to XYZ matrix adapted to D50
 * by the stored D65 to D50 matrix and its decoding as one parametric curve.  The engine matches
 * it as it matches a tagged image.  NULL for every other body (XYZ, Lab, scRGB, scRGB16).  The
 * CSD and its bytes are never written and never freed. */
TAV_EXPORT CsdPointer* tav_an_matrix_shaper_csd(const tav_an_cs* body);

/* ------------------------------------------------------------------------- */
/* The analytical transform component (kind TAV_TCT_ANALYTICAL).             */
/* ------------------------------------------------------------------------- */

typedef struct tav_transform_comp_analytical tav_transform_comp_analytical;

/* Bitmap kernels.  A null target converts in place; when source and target overlap the walk
 * runs backwards from the last pixel of the last row, so no source sample is overwritten
 * before it is read.  Kernels cannot fail and take no lock. */
typedef void (*tav_an_pixseq_kernel)(const tav_transform_comp_analytical* comp, uint8_t* src, int32_t src_bit_offset,
                                     uint8_t* dst, int32_t dst_bit_offset, int32_t src_row_stride,
                                     int32_t dst_row_stride, int32_t width, int32_t height);
/* Planar kernels: colour planes in channel order, the alpha plane at the index equal to the
 * side's channel count; one pixel stride in bits for every plane of a side. */
typedef void (*tav_an_planar_kernel)(const tav_transform_comp_analytical* comp, uint8_t* const* src_planes,
                                     uint8_t* const* dst_planes, const int32_t* src_bit_offsets,
                                     const int32_t* dst_bit_offsets, int32_t src_row_stride, int32_t dst_row_stride,
                                     int32_t src_pixel_stride, int32_t dst_pixel_stride, int32_t width, int32_t height);

/* Tables derived from the component's gamma tables at creation, so the kernels read a decoded
 * value or a finished code with one index.  `dec_for` is the source table they were made from:
 * when src_lut has been replaced since, the kernels read src_lut itself. */
typedef struct tav_an_derived {
  const tav_an_gamma_lut* dec_for;
  float dec8[256];     /* dec(code / 255) of the source table */
  float decf[4096];    /* source table entries / 65535 */
  float encf[4096];    /* target table entries / 65535 */
  uint16_t code[4096]; /* integer target code of each target entry, at dst_depth */
  uint8_t rgb_unity;   /* rgb_matrix is the unity matrix: the RGB step is skipped */
  uint8_t identity;    /* decoding and encoding cancel: samples are copied or reordered */
} tav_an_derived;

struct tav_transform_comp_analytical {
  tav_transform_comp head;
  int32_t src_format;              /* TAV_AN_FMT_* */
  const tav_an_gamma_lut* src_lut; /* decoding table; never owned */
  int32_t src_depth;               /* 1, 2, 4, 8, 16, 32 (float) */
  uint8_t src_xyz_half_scale;      /* XYZ at 8 or 16 bits with 1.0 at half scale */
  float rgb_matrix[9];             /* RGB to RGB; Lab source white in 0..2, 1 / Lab target white in 3..5 */
  int32_t dst_format;
  const tav_an_gamma_lut* dst_lut; /* encoding table; never owned */
  int32_t dst_depth;
  uint8_t dst_xyz_half_scale;
  int32_t conv_type;
  int32_t alpha_conv; /* TNC_AC_* */
  tav_an_pixseq_kernel pixseq_kernel;
  tav_an_planar_kernel planar_kernel;
  int32_t src_cs_type;   /* TAV_AN_CS_*, -1 for a device source */
  float src_ab_range[4]; /* a_min, a_max, b_min, b_max */
  float src_white[3];
  float src_black[3];
  float dst_white[3];
  float dst_black[3];
  float adapt_matrix[9];
  uint8_t adapt_valid;
  float xyz_matrix[9];
  uint8_t xyz_valid;
  tav_an_derived derived;
};

/* Creates an analytical component between two sides, each an analytical body or none (a
 * device side with a TNC format).  Depths 1, 2, 4, 8, 16 or 32.  True with the component in
 * `out`; false with an error in `err` (and `out` untouched) when a side is refused (codes 1,3)
 * or the record cannot be allocated (codes 1,1). */
TAV_EXPORT bool tav_transform_comp_analytical_create(struct tav_instance* inst, const tav_an_cs* src_cs,
                                                     int32_t src_device_format, int32_t src_depth,
                                                     uint8_t src_half_scale, uint8_t src_alpha, uint8_t src_premul,
                                                     const tav_an_cs* dst_cs, int32_t dst_device_format,
                                                     int32_t dst_depth, uint8_t dst_half_scale, uint8_t dst_alpha,
                                                     uint8_t dst_premul, struct TER_Instance* err,
                                                     tav_transform_comp_analytical** out);
TAV_EXPORT void tav_transform_comp_analytical_destroy(struct tav_instance* inst, tav_transform_comp* comp);

/* The component's bitmap operations: they ignore the alpha buffer and always answer true. */
TAV_EXPORT bool tav_transform_analytical_pixseq_bitmap(tav_transform_comp* comp, uint8_t* src, int32_t src_bit_offset,
                                                       uint8_t* dst, int32_t dst_bit_offset, uint8_t* alpha_buffer,
                                                       int32_t src_row_stride, int32_t dst_row_stride, int32_t width,
                                                       int32_t height);
TAV_EXPORT bool tav_transform_analytical_planar_bitmap(tav_transform_comp* comp, uint8_t** src_planes,
                                                       uint8_t** dst_planes, uint8_t* alpha_buffer,
                                                       const int32_t* src_bit_offsets, const int32_t* dst_bit_offsets,
                                                       int32_t src_row_stride, int32_t dst_row_stride,
                                                       const int32_t* src_pixel_strides,
                                                       const int32_t* dst_pixel_strides, int32_t width, int32_t height);

/* Single colours: codes of odd depths are widened to 8 or 16 bits for the conversion and
 * narrowed back.  `out` null converts in place.  Always true. */
TAV_EXPORT bool tav_transform_analytical_color(tav_transform_comp* comp, struct tbc_color* in, struct tbc_color* out);
/* Converts one colour at the component's depths (the colour's own bits field is read only for
 * its default alpha). */
TAV_EXPORT void tav_an_color_conv_float(const tav_transform_comp_analytical* comp, const struct tbc_color* in,
                                        struct tbc_color* out);

/* The per-pixel conversion of working values c0..c3 for one conversion type; returns c3. */
TAV_EXPORT float tav_an_format_conversion(const tav_transform_comp_analytical* comp, int32_t conv_type,
                                          const float src_black[3], const float dst_black[3], float* c0, float* c1,
                                          float* c2, float* c3);

/* Lends a gamma table (a ticket's pre-gamma sRGB table) to the first component of a transform:
 * when `first` is analytical with an sRGB source body its src_lut becomes `table` and
 * `attached` is set, otherwise nothing changes and `attached` is cleared.  The component
 * borrows the table; its holder keeps it alive.  Called before the component converts. */
TAV_EXPORT void tav_an_attach_pre_gamma_srgb_table(tav_transform_comp* first, const tav_an_gamma_lut* table,
                                                   uint8_t* attached);

/* The fourteen kernels (layout, bit-depth code, alpha code, half-scale flags, conversion type;
 * the generic ones end with the depth class they serve). */
#define TAV_AN_KERNEL_PARAMS_PIX                                                                 \
  const tav_transform_comp_analytical *comp, uint8_t *src, int32_t src_bit_offset, uint8_t *dst, \
      int32_t dst_bit_offset, int32_t src_row_stride, int32_t dst_row_stride, int32_t width, int32_t height
#define TAV_AN_KERNEL_PARAMS_PLA                                                                                      \
  const tav_transform_comp_analytical *comp, uint8_t *const *src_planes, uint8_t *const *dst_planes,                  \
      const int32_t *src_bit_offsets, const int32_t *dst_bit_offsets, int32_t src_row_stride, int32_t dst_row_stride, \
      int32_t src_pixel_stride, int32_t dst_pixel_stride, int32_t width, int32_t height
#define TAV_AN_KERNELS(X) \
  X(x_x_x_x_x_sub) X(x_x_x_x_x_byte) X(x_x_x_x_x_float) X(5_0_0_0_x) X(5_3_0_0_x) X(10_0_0_0_x) X(10_3_0_0_x)
#define TAV_AN_DECLARE_KERNEL(N)                            \
  TAV_EXPORT void tav_an_pix_##N(TAV_AN_KERNEL_PARAMS_PIX); \
  TAV_EXPORT void tav_an_pla_##N(TAV_AN_KERNEL_PARAMS_PLA);
TAV_AN_KERNELS(TAV_AN_DECLARE_KERNEL)
#undef TAV_AN_DECLARE_KERNEL

#ifdef __cplusplus
}
#endif

#endif
