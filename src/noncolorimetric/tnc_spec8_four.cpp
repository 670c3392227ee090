// The specialised 8-bit kernels of four-channel sources (format codes 20 to 27).
#include "noncolorimetric/tnc_spec8_kernel.h"

TNC_SPEC8_FAMILY(TNC_SPEC8_D_FOUR, TNC_STAMP_SPEC8)
