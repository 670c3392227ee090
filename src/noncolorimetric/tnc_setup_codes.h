// The codes that converter set-up and single-colour conversion derive alike from their
// arguments: argument checks, the alpha code of the four flags and the format code of two
// formats with its under-colour removal method.
#ifndef NONCOLORIMETRIC_TNC_SETUP_CODES_H
#define NONCOLORIMETRIC_TNC_SETUP_CODES_H

#include "noncolorimetric/tnc.h"

namespace tnc {

inline bool flag(uint8_t b) { return b != 0; }
inline bool depth_index_ok(int32_t d) { return d >= 0 && d < TNC_NUM_DEPTHS; }
inline bool format_ok(int32_t f) { return f >= TNC_RGB && f <= TNC_NONE; }
inline bool color_bits_ok(int32_t bits) { return (bits >= 1 && bits <= 16) || bits == 32; }

// Colour channels of each TNC format, TNC_NONE included.
inline constexpr int kFormatChannels[7] = {3, 3, 1, 4, 4, 1, 0};

inline int alpha_code(bool src_alpha, bool src_premul, bool dst_alpha, bool dst_premul) {
  return tnc_alpha_conv[(src_alpha ? 0 : 8) | (src_premul ? 0 : 4) | (dst_alpha ? 0 : 2) | (dst_premul ? 0 : 1)];
}

// The format code of two formats 0..5. RGB to CMYK or YMCK follows the method of `ucr`
// (null stands for tav_ucr); any method but the table and function ones keeps the level.
inline int format_code(int32_t src_format, int32_t dst_format, const tav_ucr_t* ucr) {
  const int d = tnc_format_conv[src_format][dst_format];
  if (d != TNC_FC_RGB_TO_CMYK && d != TNC_FC_RGB_TO_YMCK) return d;
  const int odd = d - TNC_FC_RGB_TO_CMYK;
  switch ((ucr ? ucr : &tav_ucr)->ucr_method) {
    case TNC_UCR_TABLE8:
      return TNC_FC_RGB_TO_CMYK_TABLE8 + odd;
    case TNC_UCR_TABLE16:
      return TNC_FC_RGB_TO_CMYK_TABLE16 + odd;
    case TNC_UCR_FUNC:
      return TNC_FC_RGB_TO_CMYK_FUNC + odd;
    default:
      return d;
  }
}

// Format codes 12..19 read the under-colour removal record.
inline bool reads_ucr(int format_conv) {
  return format_conv >= TNC_FC_RGB_TO_CMYK && format_conv <= TNC_FC_RGB_TO_YMCK_FUNC;
}

}  // namespace tnc

#endif
