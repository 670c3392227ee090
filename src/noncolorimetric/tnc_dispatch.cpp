// The two large dispatch tables, filled at compile time from the fill rule: the generic
// kernel of each bit-depth code, the 8-bit kernel of each alpha code, and for 8 to 8 bits
// without alpha or with the alpha copied the specialised kernel of the slot.
#include "noncolorimetric/tnc.h"
#include "noncolorimetric/tnc_repeat.h"
#include "noncolorimetric/tnc_spec8.h"

namespace {

// clang-format off
constexpr tnc_pixseq_fn kPixGeneric[16] = {
    tnc_pix_x_0_x_x_x, tnc_pix_x_1_x_x_x, tnc_pix_x_2_x_x_x,   tnc_pix_x_3_x_x_x,
    tnc_pix_x_4_x_x_x, nullptr,           tnc_pix_x_6_x_x_x,   tnc_pix_x_7_x_x_x,
    tnc_pix_x_8_x_x_x, tnc_pix_x_9_x_x_x, tnc_pix_x_10_x_x_x,  tnc_pix_x_11_x_x_x,
    tnc_pix_x_12_x_x_x, tnc_pix_x_13_x_x_x, tnc_pix_x_14_x_x_x, tnc_pix_x_15_x_x_x,
};
constexpr tnc_planar_fn kPlaGeneric[16] = {
    tnc_pla_x_0_x_x_x, tnc_pla_x_1_x_x_x, tnc_pla_x_2_x_x_x,   tnc_pla_x_3_x_x_x,
    tnc_pla_x_4_x_x_x, nullptr,           tnc_pla_x_6_x_x_x,   tnc_pla_x_7_x_x_x,
    tnc_pla_x_8_x_x_x, tnc_pla_x_9_x_x_x, tnc_pla_x_10_x_x_x,  tnc_pla_x_11_x_x_x,
    tnc_pla_x_12_x_x_x, tnc_pla_x_13_x_x_x, tnc_pla_x_14_x_x_x, tnc_pla_x_15_x_x_x,
};
// Alpha codes 0 and 3 have a kernel per slot (below).
constexpr tnc_pixseq_fn kPix8[8] = {
    nullptr,            tnc_pix_x_5_1_x_x, tnc_pix_x_5_2_x_x, nullptr,
    tnc_pix_x_5_4_x_x,  tnc_pix_x_5_5_x_x, tnc_pix_x_5_6_x_x, tnc_pix_x_5_7_x_x,
};
constexpr tnc_planar_fn kPla8[8] = {
    nullptr,            tnc_pla_x_5_1_x_x, tnc_pla_x_5_2_x_x, nullptr,
    tnc_pla_x_5_4_x_x,  tnc_pla_x_5_5_x_x, tnc_pla_x_5_6_x_x, tnc_pla_x_5_7_x_x,
};
// clang-format on

// The specialised kernels in the order of their list: entry ((A x 2 + C / 3) x 28 + D) x 2 + E.
#define TNC_SPEC8_PIX(A, C, D, E) tnc_pix_##A##_5_##C##_##D##_##E,
#define TNC_SPEC8_PLA(A, C, D, E) tnc_pla_##A##_5_##C##_##D##_##E,
constexpr tnc_pixseq_fn kPixSpec8[224] = {TNC_SPEC8_KERNELS(TNC_SPEC8_PIX)};
constexpr tnc_planar_fn kPlaSpec8[224] = {TNC_SPEC8_KERNELS(TNC_SPEC8_PLA)};
#undef TNC_SPEC8_PIX
#undef TNC_SPEC8_PLA

// Slot i = A x 7168 + B x 448 + C x 56 + D x 2 + E.
constexpr int slot_b(int i) { return (i / 448) % 16; }
constexpr int slot_c(int i) { return (i / 56) % 8; }
constexpr bool spec8_slot(int i) { return slot_b(i) == 5 && (slot_c(i) == 0 || slot_c(i) == 3); }
constexpr int spec8_entry(int i) { return (((i / 7168) * 2 + slot_c(i) / 3) * 28 + (i / 2) % 28) * 2 + i % 2; }
constexpr tnc_pixseq_fn pix_slot(int i) {
  return spec8_slot(i) ? kPixSpec8[spec8_entry(i)] : slot_b(i) == 5 ? kPix8[slot_c(i)] : kPixGeneric[slot_b(i)];
}
constexpr tnc_planar_fn pla_slot(int i) {
  return spec8_slot(i) ? kPlaSpec8[spec8_entry(i)] : slot_b(i) == 5 ? kPla8[slot_c(i)] : kPlaGeneric[slot_b(i)];
}

}  // namespace

extern "C" {
#define TNC_PIX_SLOT(i) pix_slot(i)
#define TNC_PLA_SLOT(i) pla_slot(i)
constexpr tnc_pixseq_fn tnc_pixseq_lut[TNC_LUT_SIZE] = {TNC_REP8192(TNC_PIX_SLOT, 0), TNC_REP4096(TNC_PIX_SLOT, 8192),
                                                        TNC_REP2048(TNC_PIX_SLOT, 12288)};
constexpr tnc_planar_fn tnc_planar_lut[TNC_LUT_SIZE] = {TNC_REP8192(TNC_PLA_SLOT, 0), TNC_REP4096(TNC_PLA_SLOT, 8192),
                                                        TNC_REP2048(TNC_PLA_SLOT, 12288)};
#undef TNC_PIX_SLOT
#undef TNC_PLA_SLOT
}  // extern "C"

static_assert(tnc_pixseq_lut[1 * 7168 + 6 * 448 + 3 * 56 + 10 * 2 + 1] == tnc_pix_x_6_x_x_x);
static_assert(tnc_planar_lut[5 * 448 + 4 * 56 + 12 * 2] == tnc_pla_x_5_4_x_x);
static_assert(tnc_pixseq_lut[TNC_LUT_SIZE - 1] == tnc_pix_x_15_x_x_x);
static_assert(tnc_pixseq_lut[5 * 448 + 12 * 2] == tnc_pix_0_5_0_12_0);
static_assert(tnc_planar_lut[7168 + 5 * 448 + 3 * 56 + 27 * 2 + 1] == tnc_pla_1_5_3_27_1);
static_assert(tnc_pixseq_lut[5 * 448 + 3 * 56 + 6 * 2 + 1] == tnc_pix_0_5_3_6_1);
