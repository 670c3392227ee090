// The list of kernels built here; see tnc_catalogue.h.
#include "noncolorimetric/tnc_catalogue.h"

#include "noncolorimetric/tnc_kernel.h"
#include "noncolorimetric/tnc_spec8.h"

namespace {
// Builds one constant table of kernel records by expanding the kernel lists through a row macro
// per family, each expansion adding a pixel-sequential row and then a planar row. A row pairs the
// codes its kernel fixes with the kernel's address in the one pointer slot that suits its layout.
// Depths come from the bit-depth code: B = 9 splits into classes 2 and 1, giving depth indices 4
// and 3, so 16-bit to 8-bit.
constexpr int ANY = TNC_CAT_ANY;
// Depth index of a side of depth class c; packed sides read theirs.
constexpr int depth_of(int cls) { return cls == TNC_DEPTH_SUB ? ANY : cls + 2; }
}  // namespace

// clang-format off
#define TNC_CAT_GENERIC(B)                                                                            \
  {"tnc_pix_x_" #B "_x_x_x", TNC_CAT_PIXSEQ, B, depth_of(B / 4), depth_of(B % 4), ANY, ANY, ANY, ANY, \
   tnc_pix_x_##B##_x_x_x, nullptr, nullptr, nullptr},                                                 \
  {"tnc_pla_x_" #B "_x_x_x", TNC_CAT_PLANAR, B, depth_of(B / 4), depth_of(B % 4), ANY, ANY, ANY, ANY, \
   nullptr, tnc_pla_x_##B##_x_x_x, nullptr, nullptr},
// Code 5 is 4 x 1 + 1, 8-bit on both sides, hence depth index 3 twice.
#define TNC_CAT_GENERIC8(C)                                                                           \
  {"tnc_pix_x_5_" #C "_x_x", TNC_CAT_PIXSEQ, 5, 3, 3, C, ANY, ANY, ANY, tnc_pix_x_5_##C##_x_x, nullptr, \
   nullptr, nullptr},                                                                                 \
  {"tnc_pla_x_5_" #C "_x_x", TNC_CAT_PLANAR, 5, 3, 3, C, ANY, ANY, ANY, nullptr, tnc_pla_x_5_##C##_x_x, \
   nullptr, nullptr},
// TNC_FC_COPY_1 stands for unchanged channels here; the channel count comes from the kernel's
// count argument, not from this code.
#define TNC_CAT_NCHAN(B, C)                                                                                  \
  {"tnc_pix_n_" #B "_" #C, TNC_CAT_NCHAN_PIXSEQ, B, depth_of(B / 4), depth_of(B % 4), C, TNC_FC_COPY_1, 0, 0, \
   nullptr, nullptr, tnc_pix_n_##B##_##C, nullptr},                                                          \
  {"tnc_pla_n_" #B "_" #C, TNC_CAT_NCHAN_PLANAR, B, depth_of(B / 4), depth_of(B % 4), C, TNC_FC_COPY_1, 0, 0, \
   nullptr, nullptr, nullptr, tnc_pla_n_##B##_##C},

// The specialised 8-bit kernels fix every code; their byte-swap flags have no effect.
#define TNC_CAT_SPEC8(A, C, D, E)                                                                       \
  {"tnc_pix_" #A "_5_" #C "_" #D "_" #E, TNC_CAT_PIXSEQ, 5, 3, 3, C, D, A, E,                           \
   tnc_pix_##A##_5_##C##_##D##_##E, nullptr, nullptr, nullptr},                                         \
  {"tnc_pla_" #A "_5_" #C "_" #D "_" #E, TNC_CAT_PLANAR, 5, 3, 3, C, D, A, E, nullptr,                  \
   tnc_pla_##A##_5_##C##_##D##_##E, nullptr, nullptr},

extern "C" {

// Rows are positional, so a change to the member order of tnc_catalogue_entry must be repeated in
// every row macro.
const tnc_catalogue_entry tnc_catalogue[] = {
    TNC_GENERIC_KERNELS(TNC_CAT_GENERIC)
    TNC_GENERIC8_KERNELS(TNC_CAT_GENERIC8)
    TNC_NCHAN_KERNELS(TNC_CAT_NCHAN)
    TNC_SPEC8_KERNELS(TNC_CAT_SPEC8)
};
// Computed here because the header declares the array without a size, so sizeof cannot be applied
// there.
const int32_t tnc_catalogue_count = static_cast<int32_t>(sizeof tnc_catalogue / sizeof tnc_catalogue[0]);
// clang-format on
}  // extern "C"
