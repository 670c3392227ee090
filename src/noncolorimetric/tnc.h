/* Non-colorimetric core: conversion codes, the under-colour removal record, the pixel
 * kernel signatures and the constant tables that turn formats, depths and alpha flags
 * into codes. C interface; every name here is plain data or a plain function. */
#ifndef NONCOLORIMETRIC_TNC_H
#define NONCOLORIMETRIC_TNC_H

#include <stdint.h>

#include "tav/tav_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Colour formats (also the subtypes of a non-colorimetric CSD). RGB and GRAY are
 * additive (0 = black); CMYK, YMCK and K are ink amounts (0 = no ink). BGR and YMCK
 * are RGB and CMYK with channels 0 and 2 exchanged. NONE has no colour channels. */
enum { TNC_RGB = 0, TNC_BGR = 1, TNC_GRAY = 2, TNC_CMYK = 3, TNC_YMCK = 4, TNC_K = 5, TNC_NONE = 6 };

/* Depth index: 0..5 for 1, 2, 4, 8, 16 bits per sample and 32-bit float. */
enum {
  TNC_DEPTH_INDEX_1 = 0,
  TNC_DEPTH_INDEX_2 = 1,
  TNC_DEPTH_INDEX_4 = 2,
  TNC_DEPTH_INDEX_8 = 3,
  TNC_DEPTH_INDEX_16 = 4,
  TNC_DEPTH_INDEX_FLOAT = 5,
  TNC_NUM_DEPTHS = 6
};

/* Depth classes. The bit-depth conversion code is 4 x source class + target class. */
enum {
  TNC_DEPTH_SUB = 0, /* 1, 2 and 4 bits, packed most significant bit first */
  TNC_DEPTH_8 = 1,
  TNC_DEPTH_16 = 2,
  TNC_DEPTH_FLOAT = 3,
  TNC_NUM_BIT_DEPTH_CONV = 16
};

/* Alpha conversion codes. */
enum {
  TNC_AC_NONE = 0,          /* no alpha on either side */
  TNC_AC_ADD = 1,           /* add an opaque alpha */
  TNC_AC_DROP = 2,          /* drop the alpha */
  TNC_AC_COPY = 3,          /* keep the alpha */
  TNC_AC_PREMUL_DROP = 4,   /* premultiply the colour, then drop the alpha */
  TNC_AC_PREMUL = 5,        /* premultiply, keep the alpha */
  TNC_AC_UNPREMUL_DROP = 6, /* unpremultiply, then drop */
  TNC_AC_UNPREMUL = 7,      /* unpremultiply, keep */
  TNC_NUM_ALPHA_CONV = 8
};

/* Format conversion codes. Of the pairs 6/7, 8/9, 20/21 and 22/23 the odd code reads
 * the source with channels 0 and 2 exchanged; of 12/13 .. 18/19 and 24/25 the odd code
 * writes the target with channels 0 and 2 exchanged. */
enum {
  TNC_FC_COPY_1 = 0,
  TNC_FC_INVERT_1 = 1,
  TNC_FC_GRAY_TO_3 = 2,
  TNC_FC_K_TO_3 = 3,
  TNC_FC_K_TO_4 = 4,
  TNC_FC_GRAY_TO_4 = 5,
  TNC_FC_RGB_TO_GRAY = 6,
  TNC_FC_BGR_TO_GRAY = 7,
  TNC_FC_RGB_TO_K = 8,
  TNC_FC_BGR_TO_K = 9,
  TNC_FC_COPY_3 = 10,
  TNC_FC_SWAP_3 = 11,
  TNC_FC_RGB_TO_CMYK = 12,
  TNC_FC_RGB_TO_YMCK = 13,
  TNC_FC_RGB_TO_CMYK_TABLE8 = 14,
  TNC_FC_RGB_TO_YMCK_TABLE8 = 15,
  TNC_FC_RGB_TO_CMYK_TABLE16 = 16,
  TNC_FC_RGB_TO_YMCK_TABLE16 = 17,
  TNC_FC_RGB_TO_CMYK_FUNC = 18,
  TNC_FC_RGB_TO_YMCK_FUNC = 19,
  TNC_FC_CMYK_TO_K = 20,
  TNC_FC_YMCK_TO_K = 21,
  TNC_FC_CMYK_TO_GRAY = 22,
  TNC_FC_YMCK_TO_GRAY = 23,
  TNC_FC_CMYK_TO_RGB = 24,
  TNC_FC_CMYK_TO_BGR = 25,
  TNC_FC_COPY_4 = 26,
  TNC_FC_SWAP_4 = 27,
  TNC_NUM_FORMAT_CONV = 28
};

/* Under-colour removal methods (values of tav_ucr_t.ucr_method); any other value acts
 * as TNC_UCR_LEVEL. */
enum { TNC_UCR_LEVEL = 0, TNC_UCR_TABLE8 = 1, TNC_UCR_TABLE16 = 2, TNC_UCR_FUNC = 3 };

/* Converter record kinds. */
enum { TNC_KIND_STANDARD = 0, TNC_KIND_NCHAN = 1 };

/* Size of the two large dispatch tables, [2][16][8][28][2], and of the n-channel ones. */
enum { TNC_LUT_SIZE = 14336, TNC_NCHAN_LUT_SIZE = 128 };

typedef float (*tnc_ucr_fn)(float);

/* The under-colour removal record. The second member is one of level, byte table,
 * word table or removal function, by method. Both spellings of each member name the
 * same storage. Tables hold pairs (removed amount, black) in host byte order: 256 pairs
 * of bytes, or 65,536 pairs of 16-bit values. */
typedef struct tav_ucr_t {
  int32_t ucr_method;
  union {
    float level;
    float ucr_level;
    const uint8_t* byte_table;
    const uint8_t* ucr_table8;
    const uint16_t* word_table;
    const uint16_t* ucr_table16;
    tnc_ucr_fn ucr_fn;
    tnc_ucr_fn ucr_func;
  };
  union {
    tnc_ucr_fn black_fn;
    tnc_ucr_fn black_func;
  };
} tav_ucr_t;

/* The library's record: all zero (level method, level 0). Nothing in the library
 * writes it; a host may fill it before it sets up converters. */
TAV_EXPORT extern tav_ucr_t tav_ucr;

/* Pixel kernels. `dst` (or `dst_planes`) null converts in place. Rows are addressed by
 * byte stride, bit offsets (0..7, from the most significant bit) matter only on a packed
 * side. Planar sides hold the colour planes in channel order and the alpha plane at the
 * index equal to that side's colour channel count; a kernel reads only the plane, offset
 * and step entries its conversion needs. Width or height 0 touches no memory. */
/* The parameter lists of the two kernel layouts. */
#define TNC_PIX_PARAMS                                                                                         \
  uint8_t *src, uint8_t *dst, int32_t src_row_bytes, int32_t dst_row_bytes, int32_t src_bit_offset,            \
      int32_t dst_bit_offset, int32_t src_depth, int32_t dst_depth, int32_t format_conv, int32_t alpha_conv,   \
      int32_t src_byte_swap, int32_t dst_byte_swap, const tav_ucr_t *ucr, const float *weights, int32_t width, \
      int32_t height
#define TNC_PLA_PARAMS                                                                                              \
  uint8_t *const *src_planes, uint8_t *const *dst_planes, int32_t src_row_bytes, int32_t dst_row_bytes,             \
      const int32_t *src_bit_offsets, const int32_t *dst_bit_offsets, int32_t src_step_bits, int32_t dst_step_bits, \
      int32_t src_depth, int32_t dst_depth, int32_t format_conv, int32_t alpha_conv, int32_t src_byte_swap,         \
      int32_t dst_byte_swap, const tav_ucr_t *ucr, const float *weights, int32_t width, int32_t height

typedef void (*tnc_pixseq_fn)(TNC_PIX_PARAMS);
typedef void (*tnc_planar_fn)(TNC_PLA_PARAMS);

/* N-channel kernels keep `count` colour channels in number and order on both sides (no
 * format conversion, no byte swap: 16-bit samples are in host order); the alpha follows
 * the colour samples, or lies in plane `count`. They read `alpha_conv` never: the code of
 * their name applies. A pixel holds at most TNC_MAX_VALUES values, alpha included; a
 * call beyond that converts nothing. */
#define TNC_NCHAN_PIX_PARAMS                                                                                       \
  int32_t count, uint8_t *src, uint8_t *dst, int32_t src_row_bytes, int32_t dst_row_bytes, int32_t src_bit_offset, \
      int32_t dst_bit_offset, int32_t src_depth, int32_t dst_depth, int32_t alpha_conv, int32_t width, int32_t height
#define TNC_NCHAN_PLA_PARAMS                                                                                           \
  int32_t count, uint8_t *const *src_planes, uint8_t *const *dst_planes, int32_t src_row_bytes, int32_t dst_row_bytes, \
      const int32_t *src_bit_offsets, const int32_t *dst_bit_offsets, int32_t src_step_bits, int32_t dst_step_bits,    \
      int32_t src_depth, int32_t dst_depth, int32_t alpha_conv, int32_t width, int32_t height

typedef void (*tnc_nchan_pixseq_fn)(TNC_NCHAN_PIX_PARAMS);
typedef void (*tnc_nchan_planar_fn)(TNC_NCHAN_PLA_PARAMS);

/* Code tables. */
TAV_EXPORT extern const int32_t tnc_alpha_conv[16];
TAV_EXPORT extern const int32_t tnc_bit_depth_conv[6][6];
TAV_EXPORT extern const int32_t tnc_format_conv[6][6];
TAV_EXPORT extern const int32_t tnc_num_format_chans_from_conv[28][2];
TAV_EXPORT extern const uint8_t tnc_has_alpha_from_conv[8][2];
TAV_EXPORT extern const int32_t tnc_depth_value_from_index[6];
TAV_EXPORT extern const int32_t tnc_depth_index_from_value[33];
/* [sample bits 0..8][bit position 0..7 from the most significant bit] */
TAV_EXPORT extern const int32_t tnc_bitmasks[9][8];
TAV_EXPORT extern const int32_t tnc_inv_bitmasks[9][8];
/* [source depth index 0..2][target depth index 0..4][value 0..15]; -1 above the source max */
TAV_EXPORT extern const int32_t tnc_bit_scale[3][5][16];
/* [depth index 0..2][alpha][value]; -1 where alpha or value exceed the max */
TAV_EXPORT extern const int32_t tnc_bit_premul[3][16][16];
TAV_EXPORT extern const int32_t tnc_bit_unpremul[3][16][16];
/* [cs format 0..8]; entry 8 (CMY handled as CMYK) is TNC_CMYK. */
TAV_EXPORT extern const int32_t tav_cs_format_to_tnc_format[9];

/* Dispatch tables, indexed src_byte_swap x 7168 + B x 448 + alpha_conv x 56 +
 * format_conv x 2 + dst_byte_swap; every slot holds a kernel. */
TAV_EXPORT extern const tnc_pixseq_fn tnc_pixseq_lut[TNC_LUT_SIZE];
TAV_EXPORT extern const tnc_planar_fn tnc_planar_lut[TNC_LUT_SIZE];

/* Generic kernels. tnc_*_x_B_x_x_x read the alpha, format and byte-swap codes from their
 * arguments; tnc_*_x_5_C_x_x fix the alpha code C and read the format code. */
#define TNC_GENERIC_KERNELS(X) X(0) X(1) X(2) X(3) X(4) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15)
#define TNC_GENERIC8_KERNELS(X) X(1) X(2) X(4) X(5) X(6) X(7)

#define TNC_DECLARE_GENERIC(B)                           \
  TAV_EXPORT void tnc_pix_x_##B##_x_x_x(TNC_PIX_PARAMS); \
  TAV_EXPORT void tnc_pla_x_##B##_x_x_x(TNC_PLA_PARAMS);
#define TNC_DECLARE_GENERIC8(C)                          \
  TAV_EXPORT void tnc_pix_x_5_##C##_x_x(TNC_PIX_PARAMS); \
  TAV_EXPORT void tnc_pla_x_5_##C##_x_x(TNC_PLA_PARAMS);

TNC_GENERIC_KERNELS(TNC_DECLARE_GENERIC)
TNC_GENERIC8_KERNELS(TNC_DECLARE_GENERIC8)

/* N-channel kernels tnc_pix_n_B_C and tnc_pla_n_B_C, one per bit-depth code B and alpha
 * code C, and their dispatch tables, indexed B x 8 + C. */
enum { TNC_MAX_VALUES = 16 }; /* values a pixel, alpha included: 15 colourants and an alpha */

TAV_EXPORT extern const tnc_nchan_pixseq_fn tnc_pixseq_nchan_lut[TNC_NCHAN_LUT_SIZE];
TAV_EXPORT extern const tnc_nchan_planar_fn tnc_planar_nchan_lut[TNC_NCHAN_LUT_SIZE];

#define TNC_NCHAN_ALPHA_CODES(X, B) X(B, 0) X(B, 1) X(B, 2) X(B, 3) X(B, 4) X(B, 5) X(B, 6) X(B, 7)
/* clang-format off */
#define TNC_NCHAN_KERNELS(X)                                                                                    \
  TNC_NCHAN_ALPHA_CODES(X, 0)  TNC_NCHAN_ALPHA_CODES(X, 1)  TNC_NCHAN_ALPHA_CODES(X, 2)  TNC_NCHAN_ALPHA_CODES(X, 3)  \
  TNC_NCHAN_ALPHA_CODES(X, 4)  TNC_NCHAN_ALPHA_CODES(X, 5)  TNC_NCHAN_ALPHA_CODES(X, 6)  TNC_NCHAN_ALPHA_CODES(X, 7)  \
  TNC_NCHAN_ALPHA_CODES(X, 8)  TNC_NCHAN_ALPHA_CODES(X, 9)  TNC_NCHAN_ALPHA_CODES(X, 10) TNC_NCHAN_ALPHA_CODES(X, 11) \
  TNC_NCHAN_ALPHA_CODES(X, 12) TNC_NCHAN_ALPHA_CODES(X, 13) TNC_NCHAN_ALPHA_CODES(X, 14) TNC_NCHAN_ALPHA_CODES(X, 15)
/* clang-format on */

#define TNC_DECLARE_NCHAN(B, C)                              \
  TAV_EXPORT void tnc_pix_n_##B##_##C(TNC_NCHAN_PIX_PARAMS); \
  TAV_EXPORT void tnc_pla_n_##B##_##C(TNC_NCHAN_PLA_PARAMS);

TNC_NCHAN_KERNELS(TNC_DECLARE_NCHAN)

#ifdef __cplusplus
}
#endif

#endif
