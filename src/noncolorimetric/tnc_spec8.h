/* The specialised 8-bit kernels: 8-bit samples on both sides, no alpha (C = 0) or the
 * alpha copied (C = 3), one fixed format conversion D each, named tnc_pix_A_5_C_D_E and
 * tnc_pla_A_5_C_D_E after their slot in the dispatch tables. A and E, the byte-swap
 * flags, concern 16-bit samples only: the four kernels of one (C, D) behave alike. The
 * kernels read `weights` only for D 6 and 7 and `ucr` only for D 12 to 19; the bit
 * offsets, depth indices, codes and byte-swap flags have no effect. */
#ifndef NONCOLORIMETRIC_TNC_SPEC8_H
#define NONCOLORIMETRIC_TNC_SPEC8_H

#include "noncolorimetric/tnc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The format codes by family: one and three channels (0..11), RGB to CMYK with
 * under-colour removal (12..19), four-channel sources (20..27). X(A, C, D, E). */
#define TNC_SPEC8_E(X, A, C, D) X(A, C, D, 0) X(A, C, D, 1)
#define TNC_SPEC8_D4(X, A, C, D0, D1, D2, D3) \
  TNC_SPEC8_E(X, A, C, D0) TNC_SPEC8_E(X, A, C, D1) TNC_SPEC8_E(X, A, C, D2) TNC_SPEC8_E(X, A, C, D3)
#define TNC_SPEC8_D_ONE3(X, A, C) \
  TNC_SPEC8_D4(X, A, C, 0, 1, 2, 3) TNC_SPEC8_D4(X, A, C, 4, 5, 6, 7) TNC_SPEC8_D4(X, A, C, 8, 9, 10, 11)
#define TNC_SPEC8_D_UCR(X, A, C) TNC_SPEC8_D4(X, A, C, 12, 13, 14, 15) TNC_SPEC8_D4(X, A, C, 16, 17, 18, 19)
#define TNC_SPEC8_D_FOUR(X, A, C) TNC_SPEC8_D4(X, A, C, 20, 21, 22, 23) TNC_SPEC8_D4(X, A, C, 24, 25, 26, 27)
#define TNC_SPEC8_D_ALL(X, A, C) TNC_SPEC8_D_ONE3(X, A, C) TNC_SPEC8_D_UCR(X, A, C) TNC_SPEC8_D_FOUR(X, A, C)

/* The kernels of one family (FAMILY one of the TNC_SPEC8_D_ lists) over A and C, in the
 * order A, C, D, E from the outermost. */
#define TNC_SPEC8_FAMILY(FAMILY, X) FAMILY(X, 0, 0) FAMILY(X, 0, 3) FAMILY(X, 1, 0) FAMILY(X, 1, 3)
/* All 224 of one layout, in that order: entry ((A x 2 + C / 3) x 28 + D) x 2 + E. */
#define TNC_SPEC8_KERNELS(X) TNC_SPEC8_FAMILY(TNC_SPEC8_D_ALL, X)

#define TNC_DECLARE_SPEC8(A, C, D, E)                              \
  TAV_EXPORT void tnc_pix_##A##_5_##C##_##D##_##E(TNC_PIX_PARAMS); \
  TAV_EXPORT void tnc_pla_##A##_5_##C##_##D##_##E(TNC_PLA_PARAMS);

TNC_SPEC8_KERNELS(TNC_DECLARE_SPEC8)

#ifdef __cplusplus
}
#endif

#endif
