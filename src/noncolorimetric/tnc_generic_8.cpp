// 8-bit to 8-bit kernels, one per alpha code that involves an alpha.
#include "noncolorimetric/tnc_io.h"

TNC_GENERIC8_KERNELS(TNC_STAMP_GENERIC8)
