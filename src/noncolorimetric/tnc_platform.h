// The platform's unpremultiply tables, read by the 8-bit and 16-bit alpha stages.
#ifndef TAV_NONCOLORIMETRIC_TNC_PLATFORM_H
#define TAV_NONCOLORIMETRIC_TNC_PLATFORM_H

#if __has_include("tuvo/tbc.h")
#include "tuvo/tbc.h"
#else
#include <cstdint>
extern "C" {
extern const uint8_t tbc_alpha_div_8[65536];
extern const uint32_t tbc_inverse[65536];
extern const uint16_t tbc_inverse_frac[65536];
}
#endif

#endif
