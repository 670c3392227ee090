// 8-bit to 8-bit kernels, one per alpha code that involves an alpha.
#include "noncolorimetric/tnc_io.h"

TNC_GENERIC8_KERNELS(TNC_STAMP_GENERIC8)

namespace tnc {

// The slots of no alpha and copied alpha belong to one kernel per format code; until
// those stand, the table slots hold these, which read both codes from their arguments.
void interim_pix_5(TNC_PIX_PARAMS) {
  kernel_pix<5>(src, dst, src_row_bytes, dst_row_bytes, src_bit_offset, dst_bit_offset, src_depth, dst_depth,
                format_conv, alpha_conv, src_byte_swap, dst_byte_swap, ucr, weights, width, height);
}
void interim_pla_5(TNC_PLA_PARAMS) {
  kernel_pla<5>(src_planes, dst_planes, src_row_bytes, dst_row_bytes, src_bit_offsets, dst_bit_offsets, src_step_bits,
                dst_step_bits, src_depth, dst_depth, format_conv, alpha_conv, src_byte_swap, dst_byte_swap, ucr,
                weights, width, height);
}

}  // namespace tnc
