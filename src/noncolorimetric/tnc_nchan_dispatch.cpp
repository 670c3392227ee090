// The two n-channel dispatch tables: slot B x 8 + C holds the kernel named for B and C.
#include "noncolorimetric/tnc.h"

#define TNC_NCHAN_PIX_SLOT(B, C) tnc_pix_n_##B##_##C,
#define TNC_NCHAN_PLA_SLOT(B, C) tnc_pla_n_##B##_##C,
extern "C" {
constexpr tnc_nchan_pixseq_fn tnc_pixseq_nchan_lut[TNC_NCHAN_LUT_SIZE] = {TNC_NCHAN_KERNELS(TNC_NCHAN_PIX_SLOT)};
constexpr tnc_nchan_planar_fn tnc_planar_nchan_lut[TNC_NCHAN_LUT_SIZE] = {TNC_NCHAN_KERNELS(TNC_NCHAN_PLA_SLOT)};
}  // extern "C"
#undef TNC_NCHAN_PIX_SLOT
#undef TNC_NCHAN_PLA_SLOT

static_assert(tnc_pixseq_nchan_lut[0] == tnc_pix_n_0_0);
static_assert(tnc_pixseq_nchan_lut[12 * 8 + 5] == tnc_pix_n_12_5);
static_assert(tnc_planar_nchan_lut[TNC_NCHAN_LUT_SIZE - 1] == tnc_pla_n_15_7);
